#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Request and answer of the maker's firmware catalogue.
namespace catalogue {

inline constexpr int SuccessCode = 1000;
inline constexpr int LocalFailure = -1;

// {"fileName":["<name>"],"isList":true,"limit":true}, compact.
QByteArray requestBody(const QString &fileName);

struct Answer
{
    bool found = false;  // a record came back; code is then 0
    int code = 0;        // otherwise the server's code, or -1 for no record
    QString message;     // the reason when nothing was found
    QJsonObject record;  // the first record
};

// Reads the server's answer to a query for fileName. A body that is not a
// JSON object is a failed query, not an answer.
Answer parseAnswer(const QByteArray &body, const QString &fileName);

// No image is shorter than its header.
inline constexpr qsizetype MinImageSize = 256;

// Why downloaded bytes cannot be an image: none, too few for a header, or a
// page of text the server sent instead; empty when they may be one. Images
// without a valid header are taken: the catalogue may serve such.
QString imageRefusal(const QByteArray &bytes, const QString &contentType);

// The release notes in the interface language, the Chinese ones when the
// English are missing.
QString description(const QJsonObject &record, bool chinese);

} // namespace catalogue
