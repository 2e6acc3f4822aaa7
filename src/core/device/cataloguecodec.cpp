/*
 * Builds the catalogue query body, reads the server's reply to it, and checks downloaded bytes
 * before they are treated as a firmware image. requestBody and parseAnswer work as a pair around
 * one POST. description picks the release notes from the record that parseAnswer returns.
 * imageRefusal separately checks the result of a download. None of the functions keeps state.
 */
#include "core/device/cataloguecodec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace catalogue {

QByteArray requestBody(const QString &fileName)
{
    // QJsonObject keeps its keys sorted, which is the order the server expects.
    const QJsonObject body{{QStringLiteral("fileName"), QJsonArray{fileName}},
                           {QStringLiteral("isList"), true},
                           {QStringLiteral("limit"), true}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

Answer parseAnswer(const QByteArray &body, const QString &fileName)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    Answer result;
    if (!document.isObject()) {
        result.code = LocalFailure;
        result.message = QStringLiteral("Firmware catalogue answer is not JSON");
        return result;
    }
    const QJsonObject answer = document.object();
    // A missing or non-numeric code reads as 0, which is not SuccessCode, so such an answer is
    // reported as a failure carrying whatever "msg" holds, possibly empty.
    result.code = answer.value(QLatin1String("code")).toInt(0);
    if (result.code != SuccessCode) {
        result.message = answer.value(QLatin1String("msg")).toString();
        return result;
    }
    const QJsonArray records = answer.value(QLatin1String("data")).toArray();
    if (records.isEmpty()) {
        result.code = LocalFailure;
        result.message = QStringLiteral("No firmware found for: ") + fileName;
        return result;
    }
    result.found = true;
    // Success is reported as 0, not the server's 1000. Only the first record is kept, and any
    // others are ignored.
    result.code = 0;
    result.record = records.first().toObject();
    return result;
}

QString description(const QJsonObject &record, bool chinese)
{
    const QString chineseText = record.value(QLatin1String("descCn")).toString();
    const QString text = chinese ? chineseText : record.value(QLatin1String("descEn")).toString();
    // With chinese false and descEn empty, descCn is returned. With chinese true the result is
    // descCn even when it is empty.
    return text.isEmpty() ? chineseText : text;
}

QString imageRefusal(const QByteArray &bytes, const QString &contentType)
{
    if (bytes.isEmpty())
        return QStringLiteral("Downloaded file is empty");
    // A server that fails often says so in a page of its own, with status 200.
    const QString type = contentType.trimmed().toLower();
    // Example: "Text/HTML; charset=utf-8" is lowered to "text/html; charset=utf-8" and refused,
    // while "application/octet-stream" goes on to the size test.
    if (type.startsWith(QLatin1String("text/")) || type.contains(QLatin1String("json")))
        return QStringLiteral("Downloaded file is not a firmware image (%1)").arg(contentType);
    // Example: 200 bytes are refused as too small, and 256 bytes pass.
    if (bytes.size() < MinImageSize)
        return QStringLiteral("Downloaded file is too small for a firmware image (%1 bytes)").arg(bytes.size());
    return {};
}

} // namespace catalogue
