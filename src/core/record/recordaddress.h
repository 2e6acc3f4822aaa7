#pragma once

#include <QString>

// Where a line's shared record lives, read from a PostgreSQL URL:
//   postgresql://[user[:password]@][host][:port]/database[?host=/socket/folder]
// ("postgres://" too). A host given in the query names the folder of the
// server's Unix socket.
namespace record {

struct SharedAddress
{
    QString host; // empty: libpq's default socket
    int port = 5432;
    QString user;
    QString password;
    QString database;

    // The URL without its password, fit for a log or a title.
    QString shown() const;
};

// Empty error when the URL is read; otherwise what is wrong with it.
SharedAddress parseSharedAddress(const QString &url, QString *error);

} // namespace record
