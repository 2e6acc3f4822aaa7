/*
 * Turns a list of record entries into a nine-column table for Qt views. setEntries() swaps the
 * whole list under a model reset, and data() and headerData() build each cell's text on demand
 * through cellText() and its helpers. Nothing translated is stored, so retranslate() only has to
 * tell the views to ask again.
 */
#include "ui/record/recordmodel.h"

using record::Entry;

RecordModel::RecordModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void RecordModel::setEntries(const QList<Entry> &entries)
{
    // This is a full reset rather than row inserts, so views drop their rows and selection and
    // read everything anew, which fits a list that is replaced wholesale.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

void RecordModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // The guard is needed because with no rows index(rowCount() - 1, ...) would be index(-1, ...),
    // an invalid index, and the range would mean nothing.
    if (!m_entries.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::DisplayRole});
}

int RecordModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invisible root has children, so any valid parent has none.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int RecordModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordModel::data(const QModelIndex &index, int role) const
{
    // Rows past the list and roles other than display and tool tip give an empty QVariant. A
    // column past Reason reaches cellText's fallback and shows empty text.
    if (!index.isValid() || index.row() >= m_entries.size()
        || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    // The tip shows what a narrow column cuts off.
    return cellText(m_entries.at(index.row()), index.column());
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles keep the base class's answers, such as row numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return tr("Time");
    case Station:
        return tr("Station");
    case Account:
        return tr("Account");
    case Device:
        return tr("Device");
    case CpuId:
        return tr("CPU ID");
    case Operation:
        return tr("Operation");
    case Details:
        return tr("Details");
    case Verdict:
        return tr("Verdict");
    case Reason:
        return tr("Reason");
    }
    return QVariant();
}

QString RecordModel::cellText(const Entry &entry, int column) const
{
    switch (column) {
    case Time:
        // Kept in UTC; the operator reads the station's own clock.
        return entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Station:
        return entry.station;
    case Account:
        return entry.account;
    case Device:
        return entry.usbSerial;
    case CpuId:
        return entry.cpuId;
    case Operation:
        return operationText(entry.operation);
    case Details:
        return detailsText(entry);
    case Verdict:
        return verdictText(entry.verdict);
    case Reason:
        return entry.reason;
    }
    return QString();
}

QString RecordModel::operationText(record::Operation operation) const
{
    switch (operation) {
    case record::Operation::Upgrade:
        return tr("Upgrade");
    case record::Operation::CameraWrite:
        return tr("Camera write");
    case record::Operation::WifiStation:
        return tr("WiFi station");
    }
    // A value outside the three known operations shows as an empty cell, and detailsText() does
    // the same.
    return QString();
}

QString RecordModel::detailsText(const Entry &entry) const
{
    switch (entry.operation) {
    case record::Operation::Upgrade:
        // The two version strings are joined by an arrow without translation, so "1.2.0" and
        // "1.3.0" show as "1.2.0 → 1.3.0".
        return QStringLiteral("%1 \u2192 %2").arg(entry.versionBefore, entry.versionAfter);
    case record::Operation::CameraWrite:
        return tr("%1, bind model %2").arg(entry.cameraSerial, entry.bindModel);
    case record::Operation::WifiStation:
        return entry.ssid;
    }
    return QString();
}

// A word this program does not know (a newer one's, in a shared record) is
// shown as stored.
QString RecordModel::verdictText(const QString &verdict) const
{
    if (verdict == QLatin1String(record::verdict::kDone))
        return tr("Done");
    if (verdict == QLatin1String(record::verdict::kFailed))
        return tr("Failed");
    if (verdict == QLatin1String(record::verdict::kDeclined))
        return tr("Declined");
    return verdict;
}
