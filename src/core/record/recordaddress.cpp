/*
 * Turns a PostgreSQL URL into the parts a connection needs, and those parts back into a text with
 * no password for showing. Parsing either fills every field or returns an empty address with the
 * reason in `error`.
 */
#include "recordaddress.h"

#include <QUrl>
#include <QUrlQuery>

namespace record {

QString SharedAddress::shown() const
{
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    if (!host.startsWith(QLatin1Char('/')))
        text += host;
    text += QStringLiteral(":%1/%2").arg(port).arg(database);
    if (host.startsWith(QLatin1Char('/')))
        text += QStringLiteral("?host=") + host;
    return text;
}

SharedAddress parseSharedAddress(const QString &url, QString *error)
{
    error->clear();
    SharedAddress address;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("postgresql")
                              && parsed.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("not a PostgreSQL URL (postgresql://user@host:port/database)");
        return {};
    }
    address.host = parsed.host();
    address.port = parsed.port(5432);
    address.user = parsed.userName();
    address.password = parsed.password();
    // The path keeps its leading slash, which mid(1) drops: "/line" gives "line", and "/a/b" gives
    // "a/b", which is refused below.
    address.database = parsed.path().mid(1);
    const QUrlQuery query(parsed);
    // A host in the query replaces the one before the port, read fully decoded so that an escaped
    // slash in it becomes a slash.
    if (query.hasQueryItem(QStringLiteral("host")))
        address.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (address.database.isEmpty() || address.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the URL names no database");
        return {};
    }
    if (address.port <= 0 || address.port > 65535) {
        *error = QStringLiteral("the port is out of range");
        return {};
    }
    return address;
}

} // namespace record
