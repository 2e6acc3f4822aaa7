#pragma once

#include "core/record/recordentry.h"

#include <QAbstractTableModel>
#include <QList>

// The record's entries as the table shows them: one row each, in the order
// given, in the interface language. The entries themselves stay as stored.
class RecordModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Station, Account, Device, CpuId, Operation, Details, Verdict, Reason,
                  ColumnCount };

    explicit RecordModel(QObject *parent = nullptr);

    void setEntries(const QList<record::Entry> &entries);
    const QList<record::Entry> &entries() const { return m_entries; }

    // Headers and the translated words again, after a language switch.
    void retranslate();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QString cellText(const record::Entry &entry, int column) const;
    QString operationText(record::Operation operation) const;
    QString detailsText(const record::Entry &entry) const;
    QString verdictText(const QString &verdict) const;

    QList<record::Entry> m_entries;
};
