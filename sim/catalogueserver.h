#pragma once

#include "httpstandin.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// A stand-in for the maker's firmware catalogue over real HTTP on loopback:
// it answers the catalogue query with a configurable record and serves image
// files by path. Knobs make it fail the ways a real server can.
class CatalogueServer : public HttpStandIn
{
    Q_OBJECT

public:
    static constexpr char QueryPath[] = "/api/v1/tolva_config_file_new_controller/query";

    using Request = HttpStandIn::Request;

    enum class Behaviour {
        Normal,
        Silent,      // accepts the connection and never answers
        Slow,        // answers after delayMs
        UnknownSize, // images go without Content-Length, the end marked by closing
    };

    explicit CatalogueServer(QObject *parent = nullptr);

    // The query address on this server, for DeviceService::setCatalogueUrl.
    QString queryUrl() const;

    // The answer to the next queries: a record, or an error code, or raw text.
    void setRecord(const QString &version, const QString &url, const QString &descEn,
                   const QString &descCn);
    void setNoRecord();
    void setError(int code, const QString &msg);
    // Served as is, status 200, whatever it holds: for garbled answers.
    void setRawAnswer(const QByteArray &body);

    // Served to a GET of path under the given Content-Type; another type
    // stands for a server that hands out a page instead of the file.
    void setImage(const QString &path, const QByteArray &bytes,
                  const QByteArray &contentType = QByteArrayLiteral("application/octet-stream"));
    void setBehaviour(Behaviour behaviour, int delayMs = 0);

protected:
    Response respond(const Request &request, const QString &client) const override;

private:
    struct Image
    {
        QByteArray bytes;
        QByteArray contentType;
    };

    QByteArray m_answer;
    QHash<QString, Image> m_images;
    Behaviour m_behaviour = Behaviour::Normal;
    int m_delayMs = 0;
};
