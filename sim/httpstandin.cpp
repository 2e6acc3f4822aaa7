/*
 * Runs a minimal HTTP/1.1 server on the loopback address and records each request it gets. Bytes
 * from each socket collect in a per-socket buffer in m_pending until takeRequest can split off a
 * whole request. Each request is appended to m_requests and announced through requestReceived,
 * then answered with the Response that respond() returns. That answer can be sent at once and the
 * connection closed, sent after a delay, cut short partway through the body, or never sent. A
 * socket's buffer is dropped when the peer disconnects.
 */
#include "httpstandin.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Splits one complete request off the front of buffer; false while it is not
// all there yet.
bool takeRequest(QByteArray &buffer, HttpStandIn::Request &request)
{
    // Nothing is taken until the blank line that ends the headers has arrived.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Lines are split on '\n' only; trimming removes the '\r' left at each line's end. A request
    // line with fewer than two words leaves the buffer untouched.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    request.method = requestLine.at(0);
    request.path = requestLine.at(1);
    request.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Header names are lowercased, so lookups such as content-length ignore the sender's case.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as no body, and so does a value that is not a number.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // Example: with the blank line starting at offset 100 and Content-Length 5, the request is
    // complete only once the buffer holds 109 bytes.
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    return true;
}

// Any status not listed, such as 500, is sent with the reason "Not Found".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    default:
        return "Not Found";
    }
}

} // namespace

HttpStandIn::HttpStandIn(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpStandIn::onNewConnection);
}

bool HttpStandIn::start()
{
    // Port 0 lets the system choose a free port; port() and baseUrl() report it once listening has
    // begun.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpStandIn::port() const
{
    return m_server->serverPort();
}

QString HttpStandIn::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString HttpStandIn::urlFor(const QString &path) const
{
    return baseUrl() + path;
}

void HttpStandIn::onNewConnection()
{
    // Takes every connection that is waiting, since one signal can stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpStandIn::onReadable(QTcpSocket *socket)
{
    // The first read on a socket creates its empty buffer.
    QByteArray &buffer = m_pending[socket];
    buffer.append(socket->readAll());
    Request request;
    while (takeRequest(buffer, request)) {
        m_requests.append(request);
        emit requestReceived(request);
        const Response response = respond(request, socket->peerAddress().toString());
        if (response.silent)
            continue;
        // A delayed answer is queued and parsing goes on. The QPointer skips the send if the
        // socket has been deleted after a disconnect in the meantime.
        if (response.delayMs >= 0) {
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(response.delayMs, this, [this, guarded, response] {
                if (guarded)
                    send(guarded, response);
            });
            continue;
        }
        send(socket, response);
        // The answer says Connection: close; nothing more is read from here.
        return;
    }
}

void HttpStandIn::send(QTcpSocket *socket, const Response &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reason(response.status) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (response.withLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // The Content-Length header, if present, already counts the whole body.
    if (response.stallAt >= 0) {
        // The length promises the whole body; the rest never comes and the
        // connection stays open.
        socket->write(head + response.body.left(response.stallAt));
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}
