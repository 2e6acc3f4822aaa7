#include "core/update/updatecontroller.h"

#include <QCoreApplication>

UpdateController::UpdateController(QObject *parent)
    : QObject(parent)
    , m_provider(new GitHubUpdateProvider(this))
{
    connect(m_provider, &UpdateProvider::checkFinished, this, &UpdateController::onCheckFinished);
}

void UpdateController::checkForUpdate()
{
    m_provider->checkForUpdate();
}

// A check that ends without a package address but with a text has failed,
// and the text says why; it is not reported as being up to date.
void UpdateController::onCheckFinished(bool hasUpdate, QString version, QString url, QString desc)
{
    if (hasUpdate)
        emit updateAvailable(version, desc, url);
    else if (url.isEmpty() && !desc.isEmpty())
        emit checkFailed(desc);
    else
        emit noUpdateAvailable(QCoreApplication::applicationVersion());
}

// The provider's reports carry no transfer of their own: whichever download
// ends first ends the forwarding.
void UpdateController::startDownload(const QString &url, const QString &)
{
    cancelDownload();
    m_progressConnection = connect(m_provider, &UpdateProvider::downloadProgress, this,
                                   &UpdateController::downloadProgress);
    m_finishedConnection =
        connect(m_provider, &UpdateProvider::downloadFinished, this, [this](const QString &path) {
            cancelDownload();
            emit downloadFinished(path);
        });
    m_errorConnection =
        connect(m_provider, &UpdateProvider::downloadError, this, [this](const QString &error) {
            cancelDownload();
            emit downloadError(error);
        });
    m_provider->downloadUpdate(url);
}

void UpdateController::cancelDownload()
{
    disconnect(m_progressConnection);
    disconnect(m_finishedConnection);
    disconnect(m_errorConnection);
}

UpdateProvider::Applied UpdateController::applyUpdate()
{
    return m_provider->applyUpdate();
}
