#include "catalogueserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Splits one complete HTTP request off the front of buffer; false while it
// is not all there yet.
bool takeRequest(QByteArray &buffer, CatalogueServer::Request &request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    request.method = requestLine.at(0);
    request.path = requestLine.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    return true;
}

} // namespace

CatalogueServer::CatalogueServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &CatalogueServer::onNewConnection);
    setNoRecord();
}

bool CatalogueServer::start()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 CatalogueServer::port() const
{
    return m_server->serverPort();
}

QString CatalogueServer::urlFor(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QString CatalogueServer::queryUrl() const
{
    return urlFor(QLatin1String(QueryPath));
}

void CatalogueServer::setRecord(const QString &version, const QString &url, const QString &descEn,
                                const QString &descCn)
{
    const QJsonObject record{{QStringLiteral("version"), version},
                             {QStringLiteral("url"), url},
                             {QStringLiteral("descEn"), descEn},
                             {QStringLiteral("descCn"), descCn},
                             {QStringLiteral("fileName"), QStringLiteral("K715")}};
    m_answer = QJsonDocument(QJsonObject{{QStringLiteral("code"), 1000},
                                         {QStringLiteral("msg"), QStringLiteral("success")},
                                         {QStringLiteral("data"), QJsonArray{record}}})
                   .toJson(QJsonDocument::Compact);
}

void CatalogueServer::setNoRecord()
{
    m_answer = R"({"code":1000,"msg":"success","data":[]})";
}

void CatalogueServer::setError(int code, const QString &msg)
{
    m_answer = QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}})
                   .toJson(QJsonDocument::Compact);
}

void CatalogueServer::setRawAnswer(const QByteArray &body)
{
    m_answer = body;
}

void CatalogueServer::setImage(const QString &path, const QByteArray &bytes,
                               const QByteArray &contentType)
{
    m_images.insert(path, Image{bytes, contentType});
}

void CatalogueServer::setBehaviour(Behaviour behaviour, int delayMs)
{
    m_behaviour = behaviour;
    m_delayMs = delayMs;
}

void CatalogueServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void CatalogueServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer.append(socket->readAll());
    Request request;
    while (takeRequest(buffer, request)) {
        m_requests.append(request);
        emit requestReceived(request);
        switch (m_behaviour) {
        case Behaviour::Silent:
            break;
        case Behaviour::Slow: {
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(m_delayMs, this, [this, guarded, request] {
                if (guarded)
                    respond(guarded, request);
            });
            break;
        }
        case Behaviour::Normal:
        case Behaviour::UnknownSize:
            respond(socket, request);
            break;
        }
    }
}

void CatalogueServer::respond(QTcpSocket *socket, const Request &request)
{
    if (request.method == "POST" && request.path == QueryPath) {
        reply(socket, 200, "application/json", m_answer, true);
        return;
    }
    const auto image = m_images.constFind(QString::fromUtf8(request.path));
    if (request.method == "GET" && image != m_images.constEnd()) {
        reply(socket, 200, image->contentType, image->bytes,
              m_behaviour != Behaviour::UnknownSize);
        return;
    }
    reply(socket, 404, "text/plain", "not found", true);
}

void CatalogueServer::reply(QTcpSocket *socket, int status, const QByteArray &type,
                            const QByteArray &body, bool withLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status)
                      + (status == 200 ? " OK" : " Not Found") + "\r\nContent-Type: " + type
                      + "\r\nConnection: close\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket->write(head + "\r\n" + body);
    socket->disconnectFromHost();
}
