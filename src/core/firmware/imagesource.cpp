/*
 * Supplies the image an upgrade sends: a file the operator picks, or one found through the
 * catalogue after asking the device what it is. A catalogue request moves m_state from Idle
 * through AskingIdentity, Checking (for a check only) and Downloading back to Idle. The handlers,
 * except the one for a finished download, drop signals that arrive outside the state they wait
 * for. One single-shot timer, rearmed by enter with each state's limit, ends a stalled step
 * through onDeadline. m_purpose decides whether an identity leads to the catalogue or straight to
 * the stored URL, and what a finished download announces.
 */
#include "core/firmware/imagesource.h"

#include "core/boot/bootprotocol.h"
#include "core/device/deviceservice.h"
#include "core/device/firmwarecatalogue.h"
#include "core/device/versiontext.h"
#include "core/serial/serialmanager.h"

#include <QTimer>

namespace {

// Past the catalogue client's own limits, which end a request first.
constexpr int kMarginMs = 1000;

} // namespace

using Buttons = FirmwareController::ButtonsState;

ImageSource::ImageSource(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_deadline(new QTimer(this))
{
    m_deadline->setObjectName(QStringLiteral("imageSourceDeadline"));
    // One shot per state: enter starts it anew on each change, so a limit never carries over into
    // the next step.
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &ImageSource::onDeadline);
    connect(m_service, &DeviceService::deviceIdentityChanged, this, &ImageSource::onIdentity);
    connect(m_service, &DeviceService::firmwareCheckResult, this,
            [this](int code, const QString &version, const QString &url) {
                onCheckResult(code, version, url);
            });
    connect(m_service, &DeviceService::firmwareDownloadProgress, this, &ImageSource::onProgress);
    // Unlike the other service signals, a finished download is taken in any state, not only while
    // Downloading.
    connect(m_service, &DeviceService::firmwareDownloadFinished, this, &ImageSource::onDownloaded);
    connect(m_service, &DeviceService::firmwareDownloadError, this, &ImageSource::onDownloadError);
    connect(m_service, &DeviceService::bootFirmwareLoaded, this, [this](const FirmwareInfo &info) {
        // Sizes below zero count as 0 before the division to KiB, which rounds down: 1536 bytes
        // give 1, 1023 give 0.
        emit firmwareInfoLoaded(stripVersion(info.version), uint(qMax(0, info.fileSize)) / 1024);
    });
}

// The path is kept even when the file is refused: the operator sees which.
bool ImageSource::load(const QString &path)
{
    m_path = path;
    emit firmwarePathChanged(path);
    // The boot protocol's answer alone decides the status and the buttons emitted next.
    const bool loaded = m_service->bootProtocol()->loadFirmware(path);
    emit statusChanged(loaded ? FirmwareController::FirmwareLoaded : FirmwareController::FirmwareLoadFailed);
    emit buttonsStateChanged(loaded ? Buttons::ready() : Buttons::notLoaded());
    return loaded;
}

void ImageSource::check(bool notifyOnDownload)
{
    // Read only when a check's download finishes; a download request leaves it as it is.
    m_notify = notifyOnDownload;
    ask(Purpose::Check, FirmwareController::tr("Check failed"));
}

void ImageSource::download(const QString &version, const QString &url)
{
    // Kept for onIdentity, which starts the download only once the device has answered; the
    // version goes into the downloading status.
    m_version = version;
    m_url = url;
    ask(Purpose::Upgrade, FirmwareController::tr("Download failed"));
}

// Both requests begin alike: a port must be open and the device must say
// what it is, for the catalogue to know which image it needs.
void ImageSource::ask(Purpose purpose, const QString &title)
{
    // A second request while one runs is dropped without any signal; callers can look at isBusy
    // first.
    if (m_state != State::Idle)
        return;
    // Set before the port check so that refuse reports under this request's title and restores
    // buttons for its purpose.
    m_purpose = purpose;
    m_title = title;
    if (!m_service->serialManager()->isOpen()) {
        refuse(FirmwareController::tr("Please connect device first"));
        return;
    }
    // The state is entered before the question goes out, so an identity that arrives at once
    // already finds AskingIdentity.
    enter(State::AskingIdentity, IdentityTimeoutMs);
    m_service->requestIdentity();
}

// Every change of m_state goes through here, keeping the timer in step with the state; entering
// the state already held restarts its limit, and deadlineMs is ignored for Idle.
void ImageSource::enter(State state, int deadlineMs)
{
    m_state = state;
    if (state == State::Idle)
        m_deadline->stop();
    else
        m_deadline->start(deadlineMs);
}

// Ends a request that could not start or got no identity. The status is CheckFailed for either
// purpose, but buttons are reset only for a check; for an upgrade they stay as the caller set
// them.
void ImageSource::refuse(const QString &text)
{
    enter(State::Idle, 0);
    emit statusChanged(FirmwareController::CheckFailed);
    emit notification(FirmwareController::Warning, m_title, text);
    if (m_purpose == Purpose::Check)
        emit buttonsStateChanged(Buttons::ready());
}

void ImageSource::onIdentity(const QString &identity)
{
    // An empty identity is not an answer: the state stays and the deadline runs on.
    if (m_state != State::AskingIdentity || identity.isEmpty())
        return;
    // An upgrade already holds its URL from download, so it skips the catalogue.
    if (m_purpose == Purpose::Upgrade) {
        emit firmwarePathChanged(QStringLiteral("Downloading..."));
        emit statusChanged(FirmwareController::DownloadingFirmware, m_version);
        emit buttonsStateChanged(Buttons::downloadingForUpgrade());
        startDownload(m_url);
        return;
    }
    // The margin lets the catalogue's own failure arrive before this deadline fires.
    enter(State::Checking, FirmwareCatalogue::CatalogueTimeoutMs + kMarginMs);
    emit statusChanged(FirmwareController::CheckingUpdate);
    emit buttonsStateChanged(Buttons::checking());
    m_service->queryFirmwareCatalogue();
}

void ImageSource::onCheckResult(int code, const QString &version, const QString &url)
{
    if (m_state != State::Checking)
        return;
    // A nonzero code is a failed check; code 0 with no URL shows as already latest. For example
    // (0, "2.1", "") gives AlreadyLatest, (5, "", "") gives CheckFailed.
    if (code != 0 || url.isEmpty()) {
        enter(State::Idle, 0);
        emit statusChanged(code != 0 ? FirmwareController::CheckFailed
                                     : FirmwareController::AlreadyLatest);
        emit buttonsStateChanged(Buttons::ready());
        return;
    }
    emit statusChanged(FirmwareController::Downloading, version);
    // Nothing may start an upgrade before the image it would send is here.
    emit buttonsStateChanged(Buttons::downloadingForUpgrade());
    // m_purpose stays Check, so the download's end notifies instead of starting an upgrade.
    startDownload(url);
}

void ImageSource::startDownload(const QString &url)
{
    // The limit is on silence, not on the whole download: onProgress rearms it.
    enter(State::Downloading, FirmwareCatalogue::DownloadStallTimeoutMs + kMarginMs);
    m_service->downloadFirmware(url);
}

void ImageSource::onProgress(int percent)
{
    if (m_state != State::Downloading)
        return;
    // A download that moves is alive; only a stall runs out its time.
    enter(State::Downloading, FirmwareCatalogue::DownloadStallTimeoutMs + kMarginMs);
    emit downloadProgress(percent);
    // 100 percent shows as complete; any lower value as still downloading.
    emit statusChanged(percent < 100 ? FirmwareController::Downloading
                                     : FirmwareController::DownloadComplete);
}

void ImageSource::onDownloaded(const QString &filePath)
{
    // Also an image kept back during an upgrade and loaded after it.
    enter(State::Idle, 0);
    // The downloaded file replaces any picked path, while the text shown is a label, not the file
    // name.
    m_path = filePath;
    emit firmwarePathChanged(FirmwareController::tr("Downloaded (ready to upgrade)"));
    emit statusChanged(FirmwareController::DownloadComplete);
    emit buttonsStateChanged(Buttons::ready());
    // exchange reads the purpose and resets it to Check in one step, so readyForUpgrade fires once
    // per upgrade request; m_notify is consumed only on the check branch.
    if (std::exchange(m_purpose, Purpose::Check) == Purpose::Upgrade) {
        emit readyForUpgrade();
    } else if (std::exchange(m_notify, false)) {
        emit notification(FirmwareController::Info, FirmwareController::tr("Download Complete"),
                          FirmwareController::tr("Firmware downloaded, click Start Upgrade"));
    }
}

void ImageSource::onDownloadError(const QString &error)
{
    // Errors outside a download, such as one arriving after a deadline already ended it, are
    // ignored.
    if (m_state != State::Downloading)
        return;
    enter(State::Idle, 0);
    // The request that wanted an upgrade has failed; a later download must
    // not start one nobody asked for.
    m_purpose = Purpose::Check;
    m_notify = false;
    emit statusChanged(FirmwareController::Custom, FirmwareController::tr("Download failed: %1").arg(error));
    emit buttonsStateChanged(Buttons::ready());
    // Emitted last, with the state already Idle, so a listener may start a new request from here.
    emit downloadFailed(error);
}

void ImageSource::onDeadline()
{
    // Each step's expiry has its own ending: no identity is refused with a warning, a silent
    // catalogue becomes CheckFailed without one, and a stalled download takes the error path while
    // the state is still Downloading, so that path's state check passes.
    switch (m_state) {
    case State::Idle:
        return;
    case State::AskingIdentity:
        refuse(FirmwareController::tr("Failed to get device identity. Please check device connection."));
        return;
    case State::Checking:
        enter(State::Idle, 0);
        emit statusChanged(FirmwareController::CheckFailed);
        emit buttonsStateChanged(Buttons::ready());
        return;
    case State::Downloading:
        onDownloadError(FirmwareController::tr("No answer from the firmware server"));
        return;
    }
}
