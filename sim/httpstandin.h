#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The part every loopback HTTP stand-in shares: listening, cutting requests
// off each connection, recording them, and writing whatever answer the
// subclass picks, the broken ones included (none, late, cut short). Every
// answer closes its connection, so one request is answered per connection.
class HttpStandIn : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit HttpStandIn(QObject *parent = nullptr);

    bool start();
    quint16 port() const;
    // http://127.0.0.1:port, the base for clients that take one.
    QString baseUrl() const;
    QString urlFor(const QString &path) const;

    QList<Request> requests() const { return m_requests; }

signals:
    void requestReceived(HttpStandIn::Request request);

protected:
    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool withLength = true; // false: the end is marked by closing
        bool silent = false;    // read and recorded, never answered
        int delayMs = -1;       // sent this many ms later; negative: at once
        qsizetype stallAt = -1; // body bytes sent before going quiet; -1: all
    };

    // The answer to one request; client is the address it came from.
    virtual Response respond(const Request &request, const QString &client) const = 0;

private:
    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void send(QTcpSocket *socket, const Response &response);

    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};
