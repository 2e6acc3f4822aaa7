#pragma once

#include "core/record/recordentry.h"

#include <QDialog>

class OperationRecord;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class RecordModel;

// The operations record as the operator reads it: the entries, newest
// first, narrowed to a serial number or to the days from a date on, and
// exported as CSV as shown; and the address of the line's shared record,
// saved for the next start.
class RecordDialog : public QDialog
{
    Q_OBJECT

public:
    // How long the filter waits for the operator to stop typing.
    static constexpr int FilterDelayMs = 300;

    explicit RecordDialog(OperationRecord *record, QWidget *parent = nullptr);

    // The entries shown, newest first.
    const QList<record::Entry> &shownEntries() const;

public slots:
    // Reads the record again with the filter as it stands.
    void refresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class SharedNote { InUse, Saved, Refused };

    void retranslate();
    void showSummary();
    void showSharedNote();
    void exportCsv();
    void saveSharedUrl();

    OperationRecord *m_record;
    RecordModel *m_model;
    QLabel *m_serialLabel;
    QLineEdit *m_serial;
    QCheckBox *m_sinceCheck;
    QDateEdit *m_since;
    QPushButton *m_refresh;
    QTableView *m_table;
    QLabel *m_summary;
    QPushButton *m_export;
    QGroupBox *m_sharedBox;
    QLineEdit *m_sharedUrl;
    QPushButton *m_saveShared;
    QLabel *m_sharedNote;
    QPushButton *m_close;
    QTimer *m_filterTimer;
    QString m_readNote;
    SharedNote m_sharedState = SharedNote::InUse;
    QString m_sharedError;
};
