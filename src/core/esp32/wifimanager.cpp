/*
 * Drives the WiFi side of the module over the serial link. Public calls send command frames,
 * handleFrame takes the replies, and single-shot timers sequence the steps of each workflow. Each
 * write queues a PendingOp, so every acknowledgement, taken in order, tells which operation it
 * confirms. m_unanswered counts requests per command so m_answerTimer can end a stalled exchange
 * through abandon. A connect writes a station, reboots, then polls the IP and stored SSID until an
 * address shows with the target SSID, trying further authentication modes after lost reports. A
 * disconnect writes the placeholder station and reboots. Saved lists build up across replies and
 * may set off a pending delete.
 */
#include "core/esp32/wifimanager.h"

#include "core/crypto/aes.h"
#include "core/esp32/esp32frames.h"
#include "core/esp32/wificodec.h"
#include "core/serial/serialmanager.h"

#include <QTimer>

#include <algorithm>
#include <iterator>

using namespace wificodec;

namespace {

// Delays from a confirming acknowledgement to the list refresh that followUp schedules.
constexpr int kTurnOnListDelayMs = 1000;
constexpr int kDeleteListDelayMs = 500;
constexpr int kDisconnectListDelayMs = 1000;
constexpr int kConnectedFollowUpMs = 2000;
// While disconnecting, this many address reports count as disconnected.
constexpr int kAddressesWhileDisconnecting = 4;
// The authentication modes tried after the first (4), in order.
constexpr int kRetryModes[] = {7, 2, 6};
constexpr int kFirstMode = 4;

// Written by disconnectWifi. Its SSID is the placeholder that handleCurrentSsid keeps from being
// reported.
const QByteArray kPlaceholderStation = QByteArrayLiteral("default;default;4");
// Written into a slot to delete it; with an empty name, savedNetwork then skips that slot.
const QByteArray kClearedSlot = QByteArrayLiteral(";;4");
// Saved networks with this SSID are left out of every saved list emitted.
const QString kTemporarySsid = QStringLiteral("tempWifiName");

QTimer *singleShotTimer(QObject *parent, const char *name)
{
    // The parent owns the timer, so it is destroyed with the manager.
    auto *timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(true);
    return timer;
}

} // namespace

WifiManager::WifiManager(SerialManager *serial, QObject *parent)
    : QObject(parent)
    , m_serial(serial)
    , m_textKey(QString::fromLatin1(esp32::kTextKey))
    , m_pollTimer(new QTimer(this))
    , m_rebootTimer(singleShotTimer(this, "rebootTimer"))
    , m_settleTimer(singleShotTimer(this, "settleTimer"))
    , m_savedListTimer(singleShotTimer(this, "savedListTimer"))
    , m_followUpTimer(singleShotTimer(this, "followUpTimer"))
    , m_answerTimer(singleShotTimer(this, "answerTimer"))
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setInterval(PollIntervalMs);
    // Each poll tick asks for the IP status and, unless a disconnect is pending, the stored SSID.
    connect(m_pollTimer, &QTimer::timeout, this, &WifiManager::onRetryConnectTimer);
    connect(m_rebootTimer, &QTimer::timeout, this, &WifiManager::onRebootTimer);
    connect(m_savedListTimer, &QTimer::timeout, this, &WifiManager::onSavedListTimeout);
    // The settle wait after a reboot ends by starting the poll; a poll already running restarts
    // its interval.
    connect(m_settleTimer, &QTimer::timeout, this, [this] {
        m_pollTimer->start();
        emit wifiStatusUpdate(QStringLiteral("Waiting for connection..."));
    });
    // On a timeout every workflow is cleared before the failure is reported, so no timer or queued
    // op from it acts later.
    connect(m_answerTimer, &QTimer::timeout, this, [this] {
        abandon();
        emit wifiStatusUpdate(tr("The WiFi module did not answer"));
        emit wifiRequestFailed();
    });
    // Reads m_followUpSsid before clearing it, so a follow-up merged by followUp still queries the
    // SSID if any caller asked for it.
    connect(m_followUpTimer, &QTimer::timeout, this, [this] {
        requestSavedList();
        if (m_followUpSsid)
            queryCurrentSsid();
        m_followUpSsid = false;
    });
}

void WifiManager::abandon()
{
    for (QTimer *timer : {m_pollTimer, m_rebootTimer, m_settleTimer, m_savedListTimer,
                          m_followUpTimer, m_answerTimer})
        timer->stop();
    // With the queue emptied, a late acknowledgement maps to None and changes nothing.
    m_pendingOps.clear();
    m_unanswered.clear();
    m_disconnectPending = false;
    m_deletePending = false;
    m_deleteSsid.clear();
    m_followUpSsid = false;
    m_lostCount = 0;
    m_retryIndex = 0;
    m_lastSlot = -1;
    m_savedAccumulator.clear();
}

// ---------------------------------------------------------------- requests

// Every request is answered by the module. The oldest unanswered one bounds
// the wait, so that a poll repeated into a silent module cannot extend it;
// it is armed before the write, for the reason rebootModule() gives.
void WifiManager::send(quint8 command, const QByteArray &body)
{
    // Counted per command byte: two scans before any reply count 2 under ReadLive.
    ++m_unanswered[command];
    // Started only when idle, so repeated sends do not push the deadline out.
    if (!m_answerTimer->isActive())
        m_answerTimer->start(AnswerTimeoutMs);
    m_serial->writeData(esp32::wrappedCommandFrame(command, body));
}

void WifiManager::write(PendingOp op, const QByteArray &entry)
{
    // Queued before the write so the acknowledgement, taken first in first out by handleWriteAck,
    // finds its op.
    m_pendingOps.append(op);
    send(Write, entry);
}

// An answer: the wait goes on, afresh, while other requests are unanswered.
// (A list may come in several replies: only the first counts.)
void WifiManager::answered(quint8 command)
{
    // A reply to a command never sent finds no count. Erasing at zero keeps isEmpty true exactly
    // when nothing is outstanding.
    if (const auto it = m_unanswered.find(command); it != m_unanswered.end() && --*it <= 0)
        m_unanswered.erase(it);
    if (m_unanswered.isEmpty())
        m_answerTimer->stop();
    else
        m_answerTimer->start(AnswerTimeoutMs);
}

void WifiManager::openWifi()
{
    write(PendingOp::TurnOn, writeEntry(Power, "2"));
    emit wifiStatusUpdate(tr("Turning on WiFi..."));
}

void WifiManager::closeWifi()
{
    // A connect under way ends here: no later rewrite of the station, no
    // reboot, no verdict on a module the operator switched off. What was
    // written before is still acknowledged, but confirms nothing now.
    for (QTimer *timer : {m_pollTimer, m_rebootTimer, m_settleTimer})
        timer->stop();
    // Ops are set to None in place rather than removed, so the queue still lines up with the
    // acknowledgements yet to come.
    std::fill(m_pendingOps.begin(), m_pendingOps.end(), PendingOp::None);
    m_retryIndex = 0;
    m_lostCount = 0;
    write(PendingOp::TurnOff, writeEntry(Power, "1"));
    emit wifiStatusUpdate(tr("Turning off WiFi..."));
}

void WifiManager::scanNearby()
{
    // Asks for all sixteen slots at once; the reply is handled by handleScanList.
    send(ReadLive, slotKeys());
    emit wifiStatusUpdate(tr("Scanning WiFi..."));
}

void WifiManager::requestSavedList()
{
    // Clears any earlier partial read so this list starts empty.
    m_savedAccumulator.clear();
    m_lastSlot = -1;
    send(ReadStored, slotKeys());
}

void WifiManager::queryIpStatus()
{
    send(ReadLive, QByteArray(1, char(Station)));
}

void WifiManager::queryCurrentSsid()
{
    send(ReadStored, QByteArray(1, char(Station)));
}

void WifiManager::querySignal()
{
    send(ReadLive, QByteArray(1, char(Signal)));
}

bool WifiManager::connectToWifi(const QString &ssid, const QString &password)
{
    // A ";" would move the module's split, and the length byte holds 255 at
    // most: such a station would reach the module corrupt.
    if (checkStation(ssid, password) != StationCheck::Ok)
        return false;
    m_targetSsid = ssid;
    m_targetPassword = password;
    // Resets the retry state so this connect starts from the first mode, 4.
    m_lostCount = 0;
    m_retryIndex = 0;
    // The acknowledgement of this write triggers the reboot in handleWriteAck.
    write(PendingOp::Connect, writeEntry(Station, stationText(ssid, password, kFirstMode)));
    emit wifiStatusUpdate(tr("Connecting to %1...").arg(ssid));
    return true;
}

void WifiManager::disconnectWifi()
{
    write(PendingOp::Disconnect, writeEntry(Station, kPlaceholderStation));
    emit wifiStatusUpdate(tr("Disconnecting..."));
}

void WifiManager::deleteSavedWifi(const QString &ssid)
{
    // The delete waits for a fresh saved list: finishSavedList finds the slot to clear by its
    // SSID.
    m_deleteSsid = ssid;
    m_deletePending = true;
    requestSavedList();
}

// Each wait is armed before its write: a device lost during the write is
// reported from inside it, the workflow is abandoned there, and that must
// stop the wait too rather than be followed by it.
// The module restarts rather than answer: the settling time is the wait.
void WifiManager::rebootModule()
{
    m_settleTimer->start(RebootSettleMs);
    m_answerTimer->stop();
    m_serial->writeData(esp32::wrappedCommandFrame(Write, writeEntry(Reboot, "3")));
}

void WifiManager::setHeartbeatEnabled(bool enabled)
{
    // Sent as raw text, without the command frame, prefix or CR LF, and without arming the answer
    // wait.
    m_serial->writeData(enabled ? QByteArrayLiteral("VK_wifi_hb:on")
                                : QByteArrayLiteral("VK_wifi_hb:off"));
}

QByteArray WifiManager::decryptText(const QString &text) const
{
    // Empty text returns empty bytes without calling the decryptor; the key is the UTF-8 of
    // m_textKey.
    if (text.isEmpty())
        return {};
    return aesDecryptBase64(m_textKey.toUtf8(), text);
}

// ---------------------------------------------------------------- timers

void WifiManager::onRetryConnectTimer()
{
    queryIpStatus();
    // While disconnecting only the IP is asked for, because handleIpStatus then decides on address
    // and "ip_lost" reports alone.
    if (!m_disconnectPending)
        queryCurrentSsid();
}

void WifiManager::onRebootTimer()
{
    rebootModule();
}

void WifiManager::onSavedListTimeout()
{
    // A quiet end with nothing gathered emits no list.
    if (!m_savedAccumulator.isEmpty())
        finishSavedList();
}

void WifiManager::followUp(int delayMs, bool withSsid)
{
    // A pending follow-up's SSID query survives when another follow-up replaces it, and the delay
    // restarts from now. Example: a connected follow-up (with SSID) followed within 2 s by a
    // delete follow-up gives one firing after 500 ms that still queries the SSID.
    m_followUpSsid = withSsid || (m_followUpTimer->isActive() && m_followUpSsid);
    m_followUpTimer->start(delayMs);
}

// ---------------------------------------------------------------- replies

void WifiManager::handleFrame(const QByteArray &frame)
{
    // Frames that fail the length or check byte are dropped silently and count as no answer.
    const std::optional<Reply> reply = parseReply(frame);
    if (!reply)
        return;
    const QByteArray &data = reply->data;
    // Heartbeats skip the marker check and the answer bookkeeping, since no send() asks for them;
    // one shorter than four bytes is ignored.
    if (reply->command == Heartbeat) {
        if (data.size() >= 4) {
            emit heartbeatReceived(quint8(data[0]), quint8(data[1]), quint8(data[2]),
                                   quint8(data[3]));
        }
        return;
    }
    if ((reply->marker != MarkerA && reply->marker != MarkerB) || data.isEmpty())
        return;
    // A write is answered by its acknowledgement only.
    if (reply->command == Write && data.size() == 1) {
        answered(Write);
        handleWriteAck(quint8(data[0]));
        return;
    }
    // A Write reply of any other length answers nothing here and matches no branch of
    // handleKeyValue.
    if (reply->command != Write)
        answered(reply->command);
    const quint8 key = quint8(data[0]);
    // Slot replies pass their whole data, since one reply lists many slots; the handlers walk it
    // with entries().
    if ((reply->command == ReadLive || reply->command == ReadStored) && isSlotKey(key)) {
        handleKeyValue(reply->command, key, data);
        return;
    }
    // Only the first entry of any other reply is read; a value cut short is
    // no value.
    const qsizetype length = data.size() > 1 ? quint8(data[1]) : 0;
    const QByteArray value = data.size() >= 2 + length ? data.mid(2, length) : QByteArray();
    handleKeyValue(reply->command, key, value);
}

void WifiManager::handleKeyValue(quint8 command, quint8 key, const QByteArray &value)
{
    if (command == ReadLive && key == Station)
        handleIpStatus(QString::fromUtf8(value));
    else if (command == ReadLive && key == Signal)
        emit wifiSignalStrengthReceived(QString::fromUtf8(value).toInt());
    else if (command == ReadLive && isSlotKey(key))
        handleScanList(value);
    else if (command == ReadStored && key == Station)
        handleCurrentSsid(QString::fromUtf8(value));
    else if (command == ReadStored && isSlotKey(key))
        handleSavedList(value);
}

void WifiManager::handleWriteAck(quint8 status)
{
    // An acknowledgement with nothing queued maps to None: it is reported if it failed and
    // otherwise ignored.
    const PendingOp op = m_pendingOps.isEmpty() ? PendingOp::None : m_pendingOps.takeFirst();
    // Status 0 and 2 both count as success. On any other status the op taken above is dropped
    // without its follow-up.
    if (status != 0 && status != 2) {
        emit wifiStatusUpdate(tr("Operation failed (status: %1)").arg(status));
        emit wifiRequestFailed();
        return;
    }
    switch (op) {
    case PendingOp::TurnOn:
        emit wifiOpened();
        emit wifiStatusUpdate(tr("WiFi is on"));
        followUp(kTurnOnListDelayMs, false);
        break;
    case PendingOp::TurnOff:
        emit wifiClosed();
        emit wifiStatusUpdate(tr("WiFi is off"));
        // Turning off also stops a connection poll.
        m_pollTimer->stop();
        break;
    case PendingOp::Connect:
        emit wifiStatusUpdate(tr("WiFi config saved, rebooting..."));
        // The reboot makes the new station take effect; polling starts once the settle wait ends.
        rebootModule();
        break;
    case PendingOp::DeleteSaved:
        emit wifiStatusUpdate(tr("WiFi deleted successfully"));
        followUp(kDeleteListDelayMs, false);
        break;
    case PendingOp::Disconnect:
        // Set before the reboot, so the poll that follows judges reports as a disconnect.
        m_disconnectPending = true;
        emit wifiStatusUpdate(tr("Config saved, rebooting to disconnect..."));
        rebootModule();
        break;
    case PendingOp::None:
        break;
    }
}

void WifiManager::handleIpStatus(const QString &status)
{
    if (isAddress(status)) {
        emit wifiIpReceived(status);
        if (m_disconnectPending) {
            // Address reports do not end a disconnect at first, but the fifth one while
            // disconnecting ends it anyway.
            if (++m_lostCount > kAddressesWhileDisconnecting) {
                m_lostCount = 0;
                endDisconnect();
            }
        } else if (m_pollTimer->isActive() && m_targetSsid == m_currentSsid) {
            m_pollTimer->stop();
            m_lostCount = 0;
            // Cleared so a stale SSID cannot confirm a later connect before a fresh read.
            m_currentSsid.clear();
            emit wifiConnected(m_targetSsid, status);
            emit wifiStatusUpdate(tr("Connected: %1").arg(m_targetSsid));
            querySignal();
            followUp(kConnectedFollowUpMs, true);
        }
        return;
    }
    // Any other text that is not an address is ignored.
    if (status != QLatin1String("ip_lost"))
        return;
    if (m_disconnectPending) {
        endDisconnect();
    } else if (m_pollTimer->isActive()) {
        // Each mode is given LostReportsPerMode lost reports. Address reports with the wrong SSID
        // do not reset the count.
        if (++m_lostCount < LostReportsPerMode)
            return;
        m_lostCount = 0;
        // m_retryIndex 1 to 3 selects modes 7, 2 and 6. Reaching 4 means all four modes have
        // failed.
        if (++m_retryIndex > int(std::size(kRetryModes))) {
            m_pollTimer->stop();
            m_retryIndex = 0;
            emit wifiConnectFailed();
            emit wifiStatusUpdate(QStringLiteral("Connect failed"));
        } else {
            retryNextAuthType();
        }
    } else {
        // An "ip_lost" outside any workflow reports a plain disconnect.
        emit wifiDisconnected();
    }
}

void WifiManager::endDisconnect()
{
    m_disconnectPending = false;
    m_pollTimer->stop();
    emit wifiDisconnected();
    emit wifiStatusUpdate(QStringLiteral("Disconnected"));
    // Refreshes the saved list after a short wait.
    followUp(kDisconnectListDelayMs, false);
}

// This write's acknowledgement confirms nothing: the reboot follows by the
// timer.
void WifiManager::retryNextAuthType()
{
    m_lostCount = 0;
    // m_retryIndex was already incremented, so 1 selects kRetryModes[0], mode 7, and the status
    // shows attempt 2. The poll keeps running meanwhile.
    const int mode = kRetryModes[m_retryIndex - 1];
    m_rebootTimer->start(RetryRebootDelayMs);
    write(PendingOp::None, writeEntry(Station, stationText(m_targetSsid, m_targetPassword, mode)));
    emit wifiStatusUpdate(QStringLiteral("Retrying with auth type %1...").arg(m_retryIndex + 1));
}

void WifiManager::handleCurrentSsid(const QString &station)
{
    // The stored station reads "SSID;password;mode" and only the name is kept. Empty and
    // placeholder names still go into m_currentSsid but are not emitted.
    const QString ssid = station.split(QLatin1Char(';')).constFirst();
    m_currentSsid = ssid;
    if (!ssid.isEmpty() && ssid != QLatin1String(wificodec::PlaceholderSsid))
        emit wifiCurrentSsidReceived(ssid);
}

void WifiManager::handleScanList(const QByteArray &data)
{
    QList<WifiInfo> list;
    for (const Entry &entry : entries(data)) {
        const std::optional<WifiInfo> info =
            isSlotKey(entry.key) ? scanResult(entry.key, entry.value) : std::nullopt;
        // Results with an empty name are skipped, and a repeated slot keeps its last entry.
        if (info && !info->ssid.isEmpty())
            putBySlot(list, *info);
    }
    if (list.isEmpty())
        return;
    emit wifiNearListReceived(list);
    emit wifiStatusUpdate(tr("Found %1 WiFi networks").arg(list.size()));
}

// A list may come in several replies: each adds to what requestSavedList
// started, and the list ends at the last slot or after a quiet while.
void WifiManager::handleSavedList(const QByteArray &data)
{
    // Set before the loop, so a reply without slot entries leaves m_lastSlot below every slot and
    // the list stays open.
    m_lastSlot = FirstSlot - 1;
    const QList<Entry> list = entries(data);
    for (const Entry &entry : list) {
        // Only slots are listed: a delete writes to the listed key.
        if (!isSlotKey(entry.key))
            continue;
        const std::optional<WifiInfo> info = savedNetwork(entry.key, entry.value);
        if (info && info->ssid != kTemporarySsid)
            putBySlot(m_savedAccumulator, *info);
        // Recorded even when the network is skipped, so an empty or temporary last slot still ends
        // the list.
        m_lastSlot = entry.key;
    }
    // Each reply restarts the quiet wait.
    m_savedListTimer->start(SavedListQuietMs);
    const bool firstIsLast = !list.isEmpty() && list.first().key == LastSlot;
    if (m_lastSlot == LastSlot || (firstIsLast && !m_savedAccumulator.isEmpty())) {
        m_savedListTimer->stop();
        finishSavedList();
    }
}

void WifiManager::finishSavedList()
{
    // The list is copied and cleared before the signal, so a read started by a receiver begins
    // empty.
    const QList<WifiInfo> list = m_savedAccumulator;
    m_savedAccumulator.clear();
    m_lastSlot = -1;
    emit wifiSavedListReceived(list);
    if (!m_deletePending)
        return;
    // The delete is tried once: if no saved network has that SSID, nothing is written and no
    // status is given.
    m_deletePending = false;
    for (const WifiInfo &info : list) {
        if (info.ssid == m_deleteSsid) {
            // Only the first slot holding that name is cleared; its acknowledgement refreshes the
            // list.
            write(PendingOp::DeleteSaved, writeEntry(quint8(info.slot), kClearedSlot));
            return;
        }
    }
}
