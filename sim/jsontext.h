#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>

// JSON texts written the way the device's firmware writes them: compact, with
// the members in the firmware's order (QJsonObject would sort them).
namespace jsontext {

// A JSON string literal, escaped by Qt's writer.
inline QByteArray string(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Members as name and ready-made JSON value.
inline QByteArray object(const QList<QPair<QByteArray, QByteArray>> &members)
{
    QByteArray out = "{";
    for (const auto &member : members) {
        if (out.size() > 1)
            out += ',';
        out += '"' + member.first + "\":" + member.second;
    }
    return out + '}';
}

} // namespace jsontext
