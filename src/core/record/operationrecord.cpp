/*
 * Keeps every operation entry in this station's SQLite file and, where a valid shared address is
 * set, hands sending to a RecordSender living on its own thread while reads go through a separate
 * connection held here. The sender's attempted signal is what marks the shared record reachable or
 * not, and a failed read here marks it lost until the sender reports again. Readers combine the
 * shared record with this station's owed entries, and fall back to the local file alone with a
 * note saying why.
 */
#include "operationrecord.h"

#include "recordsender.h"

#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

using record::Entry;

namespace {

constexpr char kSharedKey[] = "record/shared";
constexpr char kStationKey[] = "record/station";

} // namespace

OperationRecord::Place OperationRecord::savedPlace()
{
    const QSettings settings;
    Place place;
    // The file always sits in the writable app data folder; only the shared address and the
    // station name come from the settings, the name falling back to the machine's host name.
    place.localPath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                      + QStringLiteral("/record.sqlite");
    place.sharedUrl = settings.value(QLatin1String(kSharedKey)).toString();
    place.station = settings.value(QLatin1String(kStationKey), QSysInfo::machineHostName())
                        .toString();
    return place;
}

void OperationRecord::saveSharedUrl(const QString &url)
{
    QSettings().setValue(QLatin1String(kSharedKey), url.trimmed());
}

OperationRecord::OperationRecord(const Place &place, QObject *parent)
    : QObject(parent)
    , m_place(place)
{
    m_local = RecordStore::openLocal(place.localPath, &m_error);
    // Without a local file, or without an address, no sender is made, so hasShared() stays false
    // and nothing is ever sent.
    if (!m_local || place.sharedUrl.isEmpty())
        return;
    // A wrong address costs the line its record, not the station its own.
    QString wrong;
    m_address = record::parseSharedAddress(place.sharedUrl, &wrong);
    if (!wrong.isEmpty()) {
        m_addressWrong = true;
        m_sharedError = QStringLiteral("The shared record's address is wrong (%1)").arg(wrong);
        return;
    }
    m_thread.setObjectName(QStringLiteral("record sender"));
    m_sender = new RecordSender(place.localPath, m_address);
    m_sender->moveToThread(&m_thread);
    // Deleting on the thread's finished signal lets the sender go on its own thread once the
    // destructor has quit the loop.
    connect(&m_thread, &QThread::finished, m_sender, &QObject::deleteLater);
    connect(m_sender, &RecordSender::attempted, this,
            [this](bool reachable, const QString &error, int owed) {
                m_sharedReachable = reachable;
                m_sharedError = error;
                // Dropping the read connection here means the next read reopens it rather than
                // reusing one the sender found dead.
                if (!reachable)
                    m_shared.reset();
                emit sharedStateChanged(reachable, error, owed);
            });
    m_thread.start();
    // Whatever an earlier session left owed goes first.
    QMetaObject::invokeMethod(m_sender, &RecordSender::sendAll, Qt::QueuedConnection);
}

OperationRecord::~OperationRecord()
{
    m_thread.quit();
    // Waiting keeps this object, and the thread it owns, alive until the sender's loop has
    // stopped.
    m_thread.wait();
}

bool OperationRecord::add(Entry entry, QString *error)
{
    // Starting from m_error means a station without a file reports why nothing was kept.
    QString why = m_error;
    bool kept = false;
    if (m_local) {
        record::stamp(entry, m_place.station);
        kept = m_local->add(entry, hasShared(), &why);
    }
    if (error)
        *error = why;
    // Each kept entry asks for a send, queued so this thread does not wait for the network.
    if (kept && m_sender)
        QMetaObject::invokeMethod(m_sender, &RecordSender::sendAll, Qt::QueuedConnection);
    return kept;
}

void OperationRecord::loseShared(const QString &error)
{
    m_shared.reset();
    m_sharedReachable = false;
    m_sharedError = error;
}

RecordStore *OperationRecord::sharedReader()
{
    if (!m_sender || !m_sharedReachable)
        return nullptr;
    // Opened lazily; a failed open clears m_sharedReachable, and only the sender's next attempted
    // signal sets it again.
    if (!m_shared) {
        m_shared = RecordStore::openShared(m_address, &m_sharedError);
        m_sharedReachable = m_shared != nullptr;
    }
    return m_shared.get();
}

QList<Entry> OperationRecord::entries(const record::Filter &filter, QString *note)
{
    QString error;
    if (RecordStore *shared = sharedReader()) {
        QList<Entry> found = shared->entries(filter, &error);
        if (error.isEmpty() && m_local) {
            // This station's entries still on their way belong to the line too.
            QList<Entry> owed = m_local->owed(std::numeric_limits<int>::max(), &error);
            owed.removeIf([&filter](const Entry &entry) { return !filter.keeps(entry); });
            found += owed;
            // Sorted by time after the merge; stable, so entries with equal times keep the shared
            // record's order ahead of the owed ones.
            std::stable_sort(found.begin(), found.end(), [](const Entry &a, const Entry &b) {
                return a.time < b.time;
            });
            if (note)
                note->clear();
            return found;
        }
        // A failed read from either the shared record or the owed list drops the connection and
        // falls through to the file alone.
        loseShared(error);
    }
    if (note) {
        if (m_addressWrong)
            *note = m_sharedError + QStringLiteral(": this station's entries only");
        else if (m_sender)
            *note = QStringLiteral("The shared record cannot be reached (%1): "
                                   "this station's entries only")
                        .arg(m_sharedError);
        else
            note->clear();
    }
    if (!m_local) {
        if (note)
            *note = m_error;
        return {};
    }
    QList<Entry> found = m_local->entries(filter, &error);
    if (!error.isEmpty() && note)
        *note = error;
    return found;
}

OperationRecord::SerialCheck OperationRecord::checkCameraSerial(const QString &cameraSerial,
                                                                const QString &cpuId)
{
    SerialCheck check;
    if (!m_local) {
        check.result = SerialCheck::Result::Unknown;
        check.why = m_error;
        return check;
    }
    const auto found = [&](RecordStore *store) {
        QString error;
        const std::optional<Entry> earlier = store->cameraSerialElsewhere(cameraSerial, cpuId,
                                                                          &error);
        if (earlier) {
            check.result = SerialCheck::Result::Elsewhere;
            check.earlier = *earlier;
        }
        return error;
    };
    // This station's own writes first: they may not have reached the line yet.
    QString error = found(m_local.get());
    // A hit in this station's own file settles the answer without asking the line.
    if (check.result == SerialCheck::Result::Elsewhere)
        return check;
    if (m_addressWrong) {
        check.result = SerialCheck::Result::Unknown;
        check.why = m_sharedError;
        return check;
    }
    // With no shared record at all, the local check alone decides, so Free is returned.
    if (!m_sender)
        return check;
    RecordStore *shared = sharedReader();
    if (shared)
        error = found(shared);
    if (shared && !error.isEmpty())
        loseShared(error);
    // An error from the shared record overrides any earlier result with Unknown, carrying the
    // reason loseShared stored.
    if (!shared || !error.isEmpty()) {
        check.result = SerialCheck::Result::Unknown;
        check.why = m_sharedError;
    }
    return check;
}

bool OperationRecord::flush()
{
    if (!m_sender)
        return true;
    bool done = false;
    // Blocks until the sender thread has run sendAll, and its return value lands in done.
    QMetaObject::invokeMethod(m_sender, &RecordSender::sendAll, Qt::BlockingQueuedConnection,
                              &done);
    return done;
}

int OperationRecord::owedCount() const
{
    return m_local ? m_local->owedCount() : 0;
}
