/*
 * Lists operation-record entries for the operator, filtered by serial number and an optional
 * since-day, in the reverse of the order the record returns them. It also exports exactly the rows
 * shown as CSV and offers an editor for the shared record's address. All widgets are children
 * built in the initializer list. Filter edits restart a single-shot timer so a burst of typing
 * gives one refresh, while Enter and Refresh act at once. refresh keeps the record's read note for
 * the summary, and every visible text is set in retranslate so a language change can re-run it.
 */
#include "ui/record/recorddialog.h"

#include "core/record/operationrecord.h"
#include "ui/common/modal.h"
#include "ui/record/recordmodel.h"
#include "ui/theme/theme.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using record::Entry;

RecordDialog::RecordDialog(OperationRecord *record, QWidget *parent)
    : QDialog(parent)
    , m_record(record)
    , m_model(new RecordModel(this))
    , m_serialLabel(new QLabel(this))
    , m_serial(new QLineEdit(this))
    , m_sinceCheck(new QCheckBox(this))
    , m_since(new QDateEdit(QDate::currentDate(), this))
    , m_refresh(new QPushButton(this))
    , m_table(new QTableView(this))
    , m_summary(new QLabel(this))
    , m_export(new QPushButton(this))
    , m_sharedBox(new QGroupBox(this))
    , m_sharedUrl(new QLineEdit(OperationRecord::savedPlace().sharedUrl, m_sharedBox))
    , m_saveShared(new QPushButton(m_sharedBox))
    , m_sharedNote(new QLabel(m_sharedBox))
    , m_close(new QPushButton(this))
    , m_filterTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("RecordDialog"));
    resize(1080, 560);
    applyDialogStyle(this);

    m_serial->setObjectName(QStringLiteral("txtSerial"));
    m_serial->setClearButtonEnabled(true);
    m_sinceCheck->setObjectName(QStringLiteral("chkSince"));
    m_since->setObjectName(QStringLiteral("dateSince"));
    m_since->setCalendarPopup(true);
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // The date starts at today and stays disabled until Since is checked, through the toggled
    // connection below.
    m_since->setEnabled(false);
    m_refresh->setObjectName(QStringLiteral("btnRefresh"));
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(m_serialLabel);
    filterRow->addWidget(m_serial, 1);
    filterRow->addSpacing(12);
    filterRow->addWidget(m_sinceCheck);
    filterRow->addWidget(m_since);
    filterRow->addSpacing(12);
    filterRow->addWidget(m_refresh);

    m_table->setObjectName(QStringLiteral("tblEntries"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    m_summary->setObjectName(QStringLiteral("lblSummary"));
    m_summary->setWordWrap(true);
    m_export->setObjectName(QStringLiteral("btnExport"));
    auto *summaryRow = new QHBoxLayout;
    summaryRow->addWidget(m_summary, 1);
    summaryRow->addWidget(m_export);

    m_sharedBox->setObjectName(QStringLiteral("grpShared"));
    m_sharedUrl->setObjectName(QStringLiteral("txtSharedUrl"));
    m_sharedUrl->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/database"));
    m_saveShared->setObjectName(QStringLiteral("btnSaveShared"));
    m_sharedNote->setObjectName(QStringLiteral("lblSharedNote"));
    m_sharedNote->setWordWrap(true);
    auto *urlRow = new QHBoxLayout;
    urlRow->addWidget(m_sharedUrl, 1);
    urlRow->addWidget(m_saveShared);
    auto *sharedLayout = new QVBoxLayout(m_sharedBox);
    sharedLayout->addLayout(urlRow);
    sharedLayout->addWidget(m_sharedNote);

    m_close->setObjectName(QStringLiteral("btnClose"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_close, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Enter in a field applies that field; it must not reach a default
    // button and close the dialog.
    for (QPushButton *button : {m_refresh, m_export, m_saveShared, m_close})
        button->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_table, 1);
    layout->addLayout(summaryRow);
    layout->addWidget(m_sharedBox);
    layout->addWidget(buttons);

    m_filterTimer->setObjectName(QStringLiteral("filterTimer"));
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(FilterDelayMs);
    connect(m_filterTimer, &QTimer::timeout, this, &RecordDialog::refresh);
    // Restarts the timer, so each keystroke pushes the refresh back by FilterDelayMs. Five
    // keystrokes that each come within that delay give one refresh.
    const auto refreshSoon = [this] { m_filterTimer->start(); };
    connect(m_serial, &QLineEdit::textChanged, this, refreshSoon);
    connect(m_serial, &QLineEdit::returnPressed, this, &RecordDialog::refresh);
    connect(m_sinceCheck, &QCheckBox::toggled, m_since, &QWidget::setEnabled);
    connect(m_sinceCheck, &QCheckBox::toggled, this, refreshSoon);
    // A date change while Since is unchecked does not refresh, because refresh then ignores the
    // date.
    connect(m_since, &QDateEdit::dateChanged, this, [this, refreshSoon] {
        if (m_sinceCheck->isChecked())
            refreshSoon();
    });
    connect(m_refresh, &QPushButton::clicked, this, &RecordDialog::refresh);
    connect(m_export, &QPushButton::clicked, this, &RecordDialog::exportCsv);
    connect(m_saveShared, &QPushButton::clicked, this, &RecordDialog::saveSharedUrl);
    connect(m_sharedUrl, &QLineEdit::returnPressed, this, &RecordDialog::saveSharedUrl);

    // Texts are set first, then the table gets its first fill.
    retranslate();
    refresh();
}

const QList<Entry> &RecordDialog::shownEntries() const
{
    // The model's list in the order shown; the export writes exactly this.
    return m_model->entries();
}

void RecordDialog::refresh()
{
    // Stopped so that a pending delayed refresh does not repeat this one.
    m_filterTimer->stop();
    record::Filter filter;
    filter.serial = m_serial->text().trimmed();
    // The operator means a day of the station's clock; the record keeps UTC
    // days. Asked from the UTC day that local midnight falls on, the hours
    // before it are left out here.
    QDateTime start;
    if (m_sinceCheck->isChecked()) {
        // Local midnight of the chosen day. At UTC+8, for example, it is 16:00 UTC of the day
        // before, so the record is asked from that earlier UTC day and the entries before 16:00
        // UTC are dropped below.
        start = m_since->date().startOfDay();
        filter.since = start.toUTC().date();
    }
    // m_readNote is overwritten on each refresh, and showSummary shows it in place of the count
    // when it is not empty.
    QList<Entry> found = m_record->entries(filter, &m_readNote);
    // start stays invalid while Since is unchecked, so no entry is dropped.
    if (start.isValid())
        found.removeIf([&start](const Entry &entry) { return entry.time < start; });
    std::reverse(found.begin(), found.end());
    m_model->setEntries(found);
    // The columns are resized to fit the new content.
    m_table->resizeColumnsToContents();
    showSummary();
}

void RecordDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void RecordDialog::retranslate()
{
    setWindowTitle(tr("Operation record"));
    m_serialLabel->setText(tr("Serial number:"));
    m_serial->setPlaceholderText(tr("USB or camera serial number"));
    m_sinceCheck->setText(tr("Since"));
    m_refresh->setText(tr("Refresh"));
    m_export->setText(tr("Export CSV..."));
    m_sharedBox->setTitle(tr("Shared record (PostgreSQL)"));
    m_saveShared->setText(tr("Save"));
    m_close->setText(tr("Close"));
    // The model re-translates its own header texts.
    m_model->retranslate();
    m_table->resizeColumnsToContents();
    showSummary();
    showSharedNote();
}

// The record's own note, when it has one, says more than a count: the
// shared record could not be read, or the station's file cannot be.
void RecordDialog::showSummary()
{
    m_summary->setText(m_readNote.isEmpty() ? tr("%1 entries").arg(m_model->rowCount())
                                            : m_readNote);
}

void RecordDialog::showSharedNote()
{
    switch (m_sharedState) {
    case SharedNote::InUse:
        // Describes the shared record this run actually uses, read from the record's place. The
        // edit field was filled from the saved place, which can differ from this one until the
        // next start.
        if (m_record->hasShared()) {
            QString error;
            const record::SharedAddress address =
                record::parseSharedAddress(m_record->place().sharedUrl, &error);
            m_sharedNote->setText(tr("In use now: %1").arg(address.shown()));
        } else {
            m_sharedNote->setText(tr("In use now: this station's file only."));
        }
        break;
    case SharedNote::Saved:
        m_sharedNote->setText(tr("Saved. The change takes effect at the next start."));
        break;
    case SharedNote::Refused:
        // Shows the parser's error text exactly as it came.
        m_sharedNote->setText(tr("Not saved: %1").arg(m_sharedError));
        break;
    }
}

// An empty address is saved too: this station's file only, from the next
// start. One that cannot be read is not saved: the line's record would be
// lost to this station from its next start.
void RecordDialog::saveSharedUrl()
{
    const QString url = m_sharedUrl->text().trimmed();
    m_sharedError.clear();
    // An empty address is not parsed, so it leaves no error and is saved.
    if (!url.isEmpty())
        record::parseSharedAddress(url, &m_sharedError);
    if (m_sharedError.isEmpty())
        OperationRecord::saveSharedUrl(url);
    // The outcome is kept so that a language change shows the same note in the new language.
    m_sharedState = m_sharedError.isEmpty() ? SharedNote::Saved : SharedNote::Refused;
    showSharedNote();
}

void RecordDialog::exportCsv()
{
    // The file chooser can let events through; if the dialog went with its parent meanwhile,
    // nothing more is done.
    const QPointer<RecordDialog> self(this);
    const QString path = modal::saveFileName(this, tr("Export CSV"), tr("CSV files (*.csv)"));
    if (!self || path.isEmpty())
        return;
    // Written whole or not at all: an older file of that name stays as it
    // was when this one cannot be.
    const QByteArray csv = record::toCsv(shownEntries()).toUtf8();
    QSaveFile file(path);
    // Each step runs only when the one before it succeeded. A short write counts as a failure, and
    // commit is the step that replaces the target file.
    if (file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit())
        return;
    // The message gives the path in native separators along with the save file's error text.
    modal::showBox(this, QMessageBox::Critical, tr("Export failed"),
                   tr("Cannot write %1:\n%2").arg(QDir::toNativeSeparators(path),
                                                  file.errorString()));
}
