#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A stand-in for the maker's firmware catalogue over real HTTP on loopback:
// it answers the catalogue query with a configurable record and serves image
// files by path. Knobs make it fail the ways a real server can.
class CatalogueServer : public QObject
{
    Q_OBJECT

public:
    static constexpr char QueryPath[] = "/api/v1/tolva_config_file_new_controller/query";

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    enum class Behaviour {
        Normal,
        Silent,      // accepts the connection and never answers
        Slow,        // answers after delayMs
        UnknownSize, // images go without Content-Length, the end marked by closing
    };

    explicit CatalogueServer(QObject *parent = nullptr);

    bool start();
    quint16 port() const;
    // The query address on this server, for DeviceService::setCatalogueUrl.
    QString queryUrl() const;
    QString urlFor(const QString &path) const;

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

    QList<Request> requests() const { return m_requests; }

signals:
    void requestReceived(CatalogueServer::Request request);

private:
    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    void reply(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body,
               bool withLength);

    struct Image
    {
        QByteArray bytes;
        QByteArray contentType;
    };

    QTcpServer *m_server;
    QByteArray m_answer;
    QHash<QString, Image> m_images;
    Behaviour m_behaviour = Behaviour::Normal;
    int m_delayMs = 0;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};
