/*
 * Drives the camera controller from the dialog's buttons and turns the controller's signals back
 * into the status label, the log and the result fields. A test answer fills m_testRecord and
 * m_lastTestResult: the save and extract buttons read the raw result, and the write button reads
 * the record. The write button runs a fixed order: online check, a fresh test in a nested event
 * loop, the cable verdict, the typed serial number, the bind model, the record check, and only
 * then act(). m_preWrite is raised only during that nested test, and it changes how the test
 * answer and test timeout slots behave.
 */
#include "ui/camera/cameradialog.h"
#include "ui_cameradialog.h"

#include "core/camera/cameracontroller.h"
#include "core/common/debugflags.h"
#include "core/record/operationrecord.h"
#include "core/record/operationrecorder.h"
#include "ui/common/logview.h"
#include "ui/common/modal.h"
#include "ui/theme/theme.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>

using namespace camerarules;

namespace {

// Style sheets for the status label, passed to setStatus.
const QString kGreen = QStringLiteral("color: green");
const QString kRed = QStringLiteral("color: red");
const QString kOrange = QStringLiteral("color: orange");

} // namespace

// The destructor deletes only ui. The controller is used through this pointer and is never deleted
// here.
CameraDialog::CameraDialog(CameraController *controller, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CameraDialog)
    , m_controller(controller)
{
    ui->setupUi(this);
    applyDialogStyle(this);
    ui->txtCamSNEdit->setPlaceholderText(tr("e.g.: 6KBFLBQ0A320HR (14 chars)"));
    ui->btnConnect->setText(tr("Connect"));
    ui->cmbBindModel->clear();
    // The same list that findBindModel and findBindModelWithin search when a file or test result
    // names a bind model, so the index they return fits this box.
    ui->cmbBindModel->addItems(bindModels());

    connect(ui->cmbBindModel, &QComboBox::currentIndexChanged, this,
            &CameraDialog::onCmbBindModelChanged);
    // The live check passes false, so an empty field shows no error while typing; only the write
    // button asks for a serial number.
    connect(ui->txtCamSNEdit, &QLineEdit::textChanged, this, [this] { checkSerialNumber(false); });
    // The slot ignores the signal's arguments and reads isOnline() again, so the button and status
    // follow the controller's own state.
    connect(m_controller, &CameraController::connectionStateChanged, this,
            &CameraDialog::onConnectionStateChanged);
    connect(m_controller, &CameraController::testResultReceived, this,
            &CameraDialog::onTestResultReceived);
    connect(m_controller, &CameraController::actResult, this, &CameraDialog::onActResult);
    connect(m_controller, &CameraController::connectTimeout, this,
            &CameraDialog::onConnectTimeout);
    connect(m_controller, &CameraController::testTimeout, this, &CameraDialog::onTestTimeout);
    connect(m_controller, &CameraController::actTimeout, this, &CameraDialog::onActTimeout);
}

CameraDialog::~CameraDialog()
{
    delete ui;
}

// Every way out (the close button, Escape, a close from the window) ends
// here, and none of them leaves the module linked.
void CameraDialog::done(int result)
{
    // A link still being set up is not online, so it is left as it is.
    if (m_controller->isOnline())
        m_controller->disconnectCamera();
    QDialog::done(result);
}

// ---------------------------------------------------------------- helpers

void CameraDialog::appendLog(const QString &text, const QColor &color, bool bold, bool newLine,
                             bool timestamp)
{
    // The header's defaults are a new paragraph with a time stamp and the log's own colour.
    appendLogText(ui->txtLog, text, color, bold, newLine, timestamp);
}

void CameraDialog::setStatus(const QString &text, const QString &style)
{
    ui->lblStatus->setText(text);
    // An empty style keeps the label's last colour: "Testing..." stays orange after
    // "Connecting..." or green after "Connected".
    if (!style.isEmpty())
        ui->lblStatus->setStyleSheet(style);
}

// Gives an empty string for Fine; callers only ask when the cable is not Fine.
QString CameraDialog::cableProblemText(camerarules::CableCheck cable)
{
    switch (cable) {
    case CableCheck::NotGenuine:
        return tr("Unofficial genuine flex cable");
    case CableCheck::NoCable:
        return tr("No cable detected");
    case CableCheck::SeveralCables:
        return tr("Please connect a single cable");
    case CableCheck::Fine:
        break;
    }
    return QString();
}

QString CameraDialog::notGenuineText()
{
    return tr("This flex cable is not an official genuine product. Functional defects may exist. "
              "Please contact the seller!");
}

void CameraDialog::warn(const QString &text, const QString &title)
{
    // An empty title falls back to "Warning".
    modal::showBox(this, QMessageBox::Warning, title.isEmpty() ? tr("Warning") : title, text);
}

// ---------------------------------------------------------------- link

void CameraDialog::on_btnConnect_clicked()
{
    // One button toggles the link: an online module is disconnected, anything else is asked to
    // connect.
    if (m_controller->isOnline()) {
        m_controller->disconnectCamera();
        return;
    }
    // The button offers Disconnect once the module has answered; until
    // then a second click asks again.
    m_controller->connectCamera();
    // Orange stays until connectionStateChanged or connectTimeout arrives.
    setStatus(tr("Connecting..."), kOrange);
}

void CameraDialog::onConnectionStateChanged(bool, QString)
{
    showLinkState();
}

void CameraDialog::showLinkState()
{
    const bool online = m_controller->isOnline();
    ui->btnConnect->setText(online ? tr("Disconnect") : tr("Connect"));
    if (online)
        setStatus(tr("Connected"), kGreen);
    else
        setStatus(tr("Disconnected"), kRed);
}

void CameraDialog::onConnectTimeout()
{
    // The button is set directly rather than through showLinkState, and the status turns red
    // instead of reading "Disconnected".
    ui->btnConnect->setText(tr("Connect"));
    setStatus(tr("Connect timeout"), kRed);
    appendLog(tr("Connect timeout, please try again"), Qt::red, true);
}

// ---------------------------------------------------------------- test

void CameraDialog::on_btnTest_clicked()
{
    if (!m_controller->isOnline()) {
        warn(tr("Not online"));
        return;
    }
    m_controller->test();
    // No style is given, so the status keeps its current colour.
    setStatus(tr("Testing..."));
}

// The write button's own test waits for this itself (runPreWriteTest) and
// says so once its wait has ended; the status is the link's from now on.
void CameraDialog::onTestTimeout()
{
    // Every test timeout reaches this slot, including the one during the write button's test: the
    // nested loop's own connection only quits the loop.
    if (m_preWrite)
        showLinkState();
    else
        endWaitWith(tr("Test timeout, please retry"));
}

void CameraDialog::endWaitWith(const QString &timeout)
{
    // Status and log come first because warn() runs a blocking box, after which the dialog may be
    // gone; nothing follows it.
    showLinkState();
    appendLog(timeout, Qt::red, true);
    warn(timeout);
}

void CameraDialog::onTestResultReceived(QJsonObject testResult)
{
    // Kept whole, even when readTestResult finds nothing in it, for the save and extract buttons.
    m_lastTestResult = testResult;
    setStatus(tr("Connected"), kGreen);

    if (debugLogEnabled) {
        appendLog(tr("msg: %1").arg(testResult.value(QLatin1String("msg")).toString()));
    }

    // The cable warning comes last, over the filled-in results; nothing here
    // touches the dialog after it, which may be gone when the box returns.
    QString problem;
    QString cableWarning;
    // With no reading, m_testRecord keeps its previous value and the log shows a plain green "Test
    // complete".
    if (const std::optional<TestReading> reading = readTestResult(testResult)) {
        m_testRecord = reading->record;
        // During the write button's own test no cable warning is shown; checkWrite judges the
        // cable there instead.
        if (!m_preWrite && reading->cable != CableCheck::Fine) {
            problem = cableProblemText(reading->cable);
            // A non-genuine cable gets no red line of its own, only the longer box text. The other
            // cable problems are logged and boxed with the same words.
            if (reading->cable == CableCheck::NotGenuine) {
                cableWarning = notGenuineText();
            } else {
                appendLog(problem, Qt::red, true);
                cableWarning = problem;
            }
        }
        showReading(*reading);
        // Appended to any cable problem: with no cable and a large current the log reads "Test
        // complete :No cable detected + Large current!". During the write button's test this part
        // is still reported.
        if (reading->largeCurrent)
            problem += QStringLiteral(" + ") + tr("Large current!");
    }

    if (problem.isEmpty())
        appendLog(tr("Test complete"), Qt::green);
    else
        appendLog(tr("Test complete") + QStringLiteral(" :") + problem, Qt::red, true);
    if (!cableWarning.isEmpty())
        warn(cableWarning);
}

void CameraDialog::showReading(const TestReading &reading)
{
    // Reads from m_testRecord, which the caller has just set from the reading.
    ui->txtType->setText(QString::fromUtf8(m_testRecord.name));
    // dataState decides what the serial field shows: the stored number or a note that the data is
    // incomplete or null.
    switch (reading.dataState) {
    case DataState::Stored:
        ui->txtCamSN->setText(QString::fromUtf8(m_testRecord.camSN));
        break;
    case DataState::Incomplete:
        ui->txtCamSN->setText(tr("Incomplete data"));
        break;
    case DataState::Missing:
        ui->txtCamSN->setText(tr("Null data"));
        break;
    }
    ui->txtIicSta->setText(reading.communicationOk ? tr("Communication OK") : tr("Not detected"));
    // An empty bind name shows as "-".
    ui->txtBindModelResult->setText(m_testRecord.bind_name.isEmpty()
                                        ? QStringLiteral("-")
                                        : QString::fromUtf8(m_testRecord.bind_name));
}

// ---------------------------------------------------------------- write

bool CameraDialog::checkSerialNumber(bool forWrite)
{
    // The old error is cleared first, so an accepted number leaves the label empty.
    ui->lblCamSNError->clear();
    switch (camerarules::checkSerialNumber(ui->txtCamSNEdit->text())) {
    case SerialCheck::Ok:
        return true;
    case SerialCheck::Empty:
        // An empty field is refused either way, but it is only named when writing.
        if (forWrite)
            ui->lblCamSNError->setText(tr("Please enter camera SN"));
        return false;
    case SerialCheck::WrongLength:
        ui->lblCamSNError->setText(tr("Please enter 14 characters"));
        return false;
    case SerialCheck::Lowercase:
        ui->lblCamSNError->setText(tr("Lowercase not allowed"));
        return false;
    case SerialCheck::InvalidChars:
        ui->lblCamSNError->setText(tr("Invalid chars"));
        return false;
    }
    // A value outside the listed cases is refused.
    return false;
}

// Tests again before writing, so that the write goes by the module and cable
// plugged in now, waiting at most the controller's reply time. The result
// slot, connected first, has the record updated by the time the wait ends.
// The dialog may be closed, or deleted with a lost device, while it waits.
CameraDialog::PreWriteTest CameraDialog::runPreWriteTest()
{
    // QPointer goes null if the dialog is deleted while the loop runs, which is how the code after
    // exec() knows whether it may touch members.
    const QPointer<CameraDialog> self(this);
    QEventLoop loop;
    bool answered = false;
    bool closed = false;
    // Each connection uses the loop as its context, so all four go when the loop is destroyed at
    // the end of this function.
    connect(m_controller, &CameraController::testTimeout, &loop, &QEventLoop::quit);
    // If the dialog is deleted, the loop stops, and the null self below returns Abandoned without
    // touching the dialog.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(this, &QDialog::finished, &loop, [&] {
        closed = true;
        loop.quit();
    });
    connect(m_controller, &CameraController::testResultReceived, &loop, [&] {
        answered = true;
        loop.quit();
    });

    // Raised before test() is sent, so onTestResultReceived and onTestTimeout already see it when
    // the controller answers.
    m_preWrite = true;
    m_controller->test();
    setStatus(tr("Testing..."));
    loop.exec();
    // self must be checked before m_preWrite is written back; a deleted dialog has no member to
    // write.
    if (!self)
        return PreWriteTest::Abandoned;
    // Lowered before any return that follows, so later, ordinary tests show their cable warnings
    // again.
    m_preWrite = false;
    // A close counts over an answer: if the dialog finished, nothing is written even if the module
    // answered.
    if (closed)
        return PreWriteTest::Abandoned;
    // Neither flag set means the loop ended on testTimeout.
    return answered ? PreWriteTest::Answered : PreWriteTest::TimedOut;
}

void CameraDialog::on_btnAct_clicked()
{
    if (!m_controller->isOnline()) {
        warn(tr("Not online"));
        return;
    }
    switch (runPreWriteTest()) {
    case PreWriteTest::Abandoned:
        return;
    case PreWriteTest::TimedOut:
        // The timeout is reported here, not in onTestTimeout, because m_preWrite was raised when
        // it arrived.
        endWaitWith(tr("Test timeout, please retry"));
        return;
    case PreWriteTest::Answered:
        break;
    }
    // m_testRecord was just refreshed by the test answer, so the verdict concerns the module and
    // cable plugged in now.
    switch (checkWrite(m_testRecord)) {
    case WriteCheck::CableMissing:
        warn(tr("Please connect the cable correctly"));
        return;
    case WriteCheck::NotGenuine:
        warn(notGenuineText());
        return;
    case WriteCheck::NotOfficial:
        warn(tr("Official cable not detected"));
        return;
    case WriteCheck::Allowed:
        break;
    }
    // With forWrite true, an empty field also shows its error.
    if (!checkSerialNumber(true))
        return;
    // An empty text means no bind model is selected, for example after a file named one the list
    // lacks.
    const QString bindModel = ui->cmbBindModel->currentText();
    if (bindModel.isEmpty()) {
        warn(tr("Please select a bind model"));
        return;
    }
    const QString serialNumber = ui->txtCamSNEdit->text();
    // May open a blocking question; a false answer covers both "no" and a dialog closed meanwhile.
    if (!mayWriteSerial(serialNumber, bindModel))
        return;
    // If act() reports false, an "Encryption failed" box is shown and the status is not set to
    // "Writing...".
    if (m_controller->act(serialNumber, bindModel))
        setStatus(tr("Writing..."));
    else
        modal::showBox(this, QMessageBox::Warning, tr("Error"), tr("Encryption failed"));
}

// A serial number that went to another device before goes again only on
// the operator's word, and that word goes on the record. False: nothing is
// to be sent (also when the dialog went while the question was open).
bool CameraDialog::mayWriteSerial(const QString &serialNumber, const QString &bindModel)
{
    // Without a recorder every serial number is written without a question and without a record
    // entry.
    if (!m_recorder)
        return true;
    // The check is made against the CPU ID of the device in use now, so the same number on the
    // same device does not count as Elsewhere.
    const OperationRecord::SerialCheck check =
        m_recorder->record()->checkCameraSerial(serialNumber, m_recorder->currentCpuId());
    QString title;
    QString question;
    QString onRecord;
    switch (check.result) {
    case OperationRecord::SerialCheck::Result::Free:
        return true;
    case OperationRecord::SerialCheck::Result::Elsewhere: {
        const record::Entry &earlier = check.earlier;
        // An earlier entry with no CPU ID is shown and recorded as "?".
        const QString cpuId = earlier.cpuId.isEmpty() ? QStringLiteral("?") : earlier.cpuId;
        title = tr("Serial number already written");
        // The operator sees local time; the record text below keeps ISO time and untranslated
        // words.
        question = tr("The serial number %1 was written on %2 at station %3 to the device with "
                      "CPU ID %4.\nWrite it to this device too?")
                       .arg(serialNumber,
                            earlier.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            earlier.station, cpuId);
        onRecord = QStringLiteral("Written before on %1 at %2 to CPU ID %3")
                       .arg(earlier.time.toString(Qt::ISODate), earlier.station, cpuId);
        break;
    }
    case OperationRecord::SerialCheck::Result::Unknown:
        title = tr("Serial number not checked");
        question = tr("The serial number %1 cannot be checked against the record (%2).\n"
                      "Write it anyway?")
                       .arg(serialNumber, check.why);
        onRecord = QStringLiteral("Not checked against the record (%1)").arg(check.why);
        break;
    }
    // askYesNo runs a blocking box, and the dialog may be deleted before it returns.
    const QPointer<CameraDialog> self(this);
    const bool yes = modal::askYesNo(this, title, question);
    if (!self)
        return false;
    // "Yes" is noted for the coming write; "no" is recorded at once as a declined write, since
    // nothing will be sent.
    if (yes)
        m_recorder->noteNextWrite(onRecord + QStringLiteral("; the operator said yes"));
    else
        m_recorder->recordDeclinedWrite(serialNumber, bindModel,
                                        onRecord + QStringLiteral("; the operator said no"));
    return yes;
}

void CameraDialog::onActResult(QString message)
{
    // The controller alone decides from the message text whether the write succeeded.
    if (CameraController::isWriteSuccess(message))
        appendLog(tr("Write success (msg:%1)").arg(message), Qt::green);
    else
        appendLog(tr("Write failure (msg:%1)").arg(message), Qt::red, true);
    // Success or failure both leave the link shown as connected.
    setStatus(tr("Connected"), kGreen);
}

void CameraDialog::onActTimeout()
{
    endWaitWith(tr("Write timeout, please retry"));
}

// ---------------------------------------------------------------- files

void CameraDialog::on_btnSaveData_clicked()
{
    // Nothing to save until a test has answered.
    if (!m_lastTestResult) {
        warn(tr("No test data to save"));
        return;
    }
    // The "datas" text is saved as its UTF-8 bytes with nothing added; on_btnOpen_clicked reads it
    // back the same way.
    const QString data = m_lastTestResult->value(QLatin1String("datas")).toString();
    if (data.isEmpty()) {
        warn(tr("No encrypted data in test result"));
        return;
    }
    const QString path = modal::saveFileName(this, tr("Save Test Data"),
                                             tr("Binary files (*.bin);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    // The operator must not walk away believing a module's data is kept.
    QFile file(path);
    const QByteArray bytes = data.toUtf8();
    // A short write or a failed flush counts as a failure, just like a failed open, so success is
    // only shown once every byte has gone to the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        warn(tr("Cannot save file: %1").arg(file.errorString()), tr("Error"));
        return;
    }
    file.close();
    modal::showBox(this, QMessageBox::Information, tr("Success"), tr("Data saved to file"));
}

void CameraDialog::on_btnOpen_clicked()
{
    const QString path = modal::openFileName(this, tr("Open Test Data"),
                                             tr("Binary files (*.bin);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(tr("Cannot open file"), tr("Error"));
        return;
    }
    const QJsonObject data =
        m_controller->decryptTestData(QString::fromUtf8(file.readAll()).trimmed());
    if (data.isEmpty()) {
        warn(tr("Data decryption failed"), tr("Error"));
        return;
    }
    // Set even when the file has no camSN, which clears the field; the extract button leaves the
    // field alone in that case.
    ui->txtCamSNEdit->setText(data.value(QLatin1String("camSN")).toString());
    const QString bind = data.value(QLatin1String("bind_name")).toString();
    if (!bind.isEmpty())
        selectBindModel(findBindModel(bindModels(), bind), bind);
    appendLog(tr("Loaded data from: %1").arg(path));
}

void CameraDialog::on_btnExtract_clicked()
{
    if (!m_lastTestResult) {
        warn(tr("No test data to extract"));
        return;
    }
    if (!m_lastTestResult->contains(QLatin1String("decrypted"))) {
        warn(tr("No decrypted data in test result"));
        return;
    }
    const QJsonValue decrypted = m_lastTestResult->value(QLatin1String("decrypted"));
    if (!decrypted.isObject()) {
        warn(tr("Invalid test result format"));
        return;
    }
    const QJsonObject data = decrypted.toObject();
    // Trimmed, and only a non-empty value replaces what is typed.
    const QString serial = data.value(QLatin1String("camSN")).toString().trimmed();
    if (!serial.isEmpty())
        ui->txtCamSNEdit->setText(serial);
    const QString bind = data.value(QLatin1String("bind_name")).toString().trimmed();
    if (!bind.isEmpty())
        selectBindModel(findBindModelWithin(bindModels(), bind), bind);
    appendLog(tr("Test data extracted to write fields"), Qt::green);
}

void CameraDialog::selectBindModel(int index, const QString &bind)
{
    // An index of -1 leaves the box with no current item, so the write button refuses until a
    // model is picked.
    ui->cmbBindModel->setCurrentIndex(index);
    if (index >= 0) {
        ui->lblBindModelError->clear();
        return;
    }
    ui->lblBindModelError->setText(tr("Error in file binding model. Please select manually"));
    appendLog(tr("Warning: bind model '%1' not in list, please select manually").arg(bind),
              Qt::red);
}

void CameraDialog::onCmbBindModelChanged(int index)
{
    // Any real selection clears the error from a file or extract that named an unknown model.
    if (index >= 0)
        ui->lblBindModelError->clear();
}
