#pragma once

#include "core/camera/camerarules.h"

#include <QColor>
#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <optional>

class CameraController;
class OperationRecorder;

namespace Ui {
class CameraDialog;
}

// The camera module tool: connect to the module behind the device's ESP32,
// test it and its flex cable, read the verdicts, save or reopen the
// enciphered test data, and write a serial number and a bind model into it.
// Device traffic goes through the camera controller; this class holds the
// screen, the reading of test results and the files.
class CameraDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CameraDialog(CameraController *controller, QWidget *parent = nullptr);
    // Where each write and each answer to the serial number question goes;
    // without one, serial numbers are not checked against the record.
    void setRecorder(OperationRecorder *recorder) { m_recorder = recorder; }
    ~CameraDialog() override;

public slots:
    void done(int result) override;

private slots:
    void on_btnConnect_clicked();
    void on_btnTest_clicked();
    void on_btnAct_clicked();
    void on_btnSaveData_clicked();
    void on_btnOpen_clicked();
    void on_btnExtract_clicked();
    void onCmbBindModelChanged(int index);
    void onConnectionStateChanged(bool online, QString message);
    void onTestResultReceived(QJsonObject testResult);
    void onActResult(QString message);
    void onConnectTimeout();
    void onTestTimeout();
    void onActTimeout();

private:
    void appendLog(const QString &text, const QColor &color = QColor(), bool bold = false,
                   bool newLine = true, bool timestamp = true);
    void setStatus(const QString &text, const QString &style = QString());
    // The button and the status as the link stands.
    void showLinkState();
    // A request the module left unanswered: said in the log and in a box.
    void endWaitWith(const QString &timeout);
    void warn(const QString &text, const QString &title = QString());
    // Shows why the typed serial number is refused; true when it is not.
    bool checkSerialNumber(bool forWrite);
    bool mayWriteSerial(const QString &serialNumber, const QString &bindModel);
    enum class PreWriteTest { Answered, TimedOut, Abandoned };
    PreWriteTest runPreWriteTest();
    void showReading(const camerarules::TestReading &reading);
    static QString cableProblemText(camerarules::CableCheck cable);
    static QString notGenuineText();
    void selectBindModel(int index, const QString &bind);

    Ui::CameraDialog *ui;
    CameraController *m_controller;
    OperationRecorder *m_recorder = nullptr;
    std::optional<QJsonObject> m_lastTestResult;
    camerarules::TestRecord m_testRecord;
    bool m_preWrite = false;
};
