// k715-flash: lists, reads and upgrades K715 devices from the command line,
// one or many at once, on the same core as the window.

#include "flashrun.h"

#include "core/app/application.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    app::setIdentity();
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = flash::run(application.arguments().mid(1), out, err,
                                  isatty(fileno(stdout)) != 0);
    out.flush();
    err.flush();
    return status;
}
