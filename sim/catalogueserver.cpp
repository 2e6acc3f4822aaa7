/*
 * Answers HTTP requests through HttpStandIn. A POST to QueryPath returns the stored catalogue
 * body, a GET of a registered path returns that image, and anything else gets 404. The set methods
 * only change the stored answer, images and behaviour, which respond reads on each request; a new
 * server starts with an empty record list.
 */
#include "catalogueserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

CatalogueServer::CatalogueServer(QObject *parent)
    : HttpStandIn(parent)
{
    setNoRecord();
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
    // A compact body with code 1000, msg "success" and the record as the only element of data.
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
    // An error body has no data key at all.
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
    // A later image for the same path replaces the earlier one.
    m_images.insert(path, Image{bytes, contentType});
}

void CatalogueServer::setBehaviour(Behaviour behaviour, int delayMs)
{
    m_behaviour = behaviour;
    m_delayMs = delayMs;
}

HttpStandIn::Response CatalogueServer::respond(const Request &request, const QString &) const
{
    Response response;
    // Silent comes before everything else, even the 404.
    if (m_behaviour == Behaviour::Silent) {
        response.silent = true;
        return response;
    }
    // Only Slow uses m_delayMs; the other behaviours ignore it.
    if (m_behaviour == Behaviour::Slow)
        response.delayMs = m_delayMs;
    // The query path answers only POST; a GET of it goes on to the image lookup and then to 404.
    if (request.method == "POST" && request.path == QueryPath) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = m_answer;
        return response;
    }
    const auto image = m_images.constFind(QString::fromUtf8(request.path));
    if (request.method == "GET" && image != m_images.constEnd()) {
        response.headers = {{"Content-Type", image->contentType}};
        response.body = image->bytes;
        // UnknownSize affects only image responses; query answers do not look at it.
        response.withLength = m_behaviour != Behaviour::UnknownSize;
        return response;
    }
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body = "not found";
    return response;
}
