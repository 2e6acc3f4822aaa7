/*
 * Drives the camera dialog the way an operator would, finding each widget by its object name and
 * checking each stage through walk's step with a named condition. walkCamera queues a zero-delay
 * timer before pressing the button, because exec() blocks; the timer fires inside the dialog's own
 * event loop and runs walkOpenDialog there. Each stage records the log's line count before its
 * click, so only lines added afterwards count. The file chooser is replaced while the dialog is
 * open and emptied afterwards. fitBenchCamera sets the profile that the simulator answers the
 * tests with.
 */
#include "camerawalk.h"

#include "devicesimulator.h"
#include "ui/common/modal.h"
#include "ui/window/mainwindow.h"
#include "walk.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace walk {

namespace {

// Typed into the edit one character at a time, then expected in the simulator's last write, in the
// read-back test and in the reopened file.
const QString kSerial = QStringLiteral("6KBFLBQ0A320HR");
const QString kBindModel = QStringLiteral("Air3S");
const QString kModuleName = QStringLiteral("K715-CAM-4K");

// The dialog's own words, in the language it shows.
QString tr(const char *text)
{
    // Looked up in the dialog's translation context, so each comparison holds in whichever
    // interface language the demo was started with.
    return QCoreApplication::translate("CameraDialog", text);
}

template <typename T>
T *child(QWidget *dialog, const char *name)
{
    // findChild returns null for a missing name, and the helpers below dereference the result at
    // once, so every name they are given must exist in the dialog.
    return dialog->findChild<T *>(QLatin1String(name));
}

QString field(QWidget *dialog, const char *name)
{
    return child<QLineEdit>(dialog, name)->text();
}

QTextDocument *dialogLog(QWidget *dialog)
{
    return child<QTextEdit>(dialog, "txtLog")->document();
}

// An empty document still holds one empty block.
int logLines(QWidget *dialog)
{
    const QTextDocument *document = dialogLog(dialog);
    // For example, a fresh log gives 0 here even though blockCount() is 1, and one appended line
    // also gives 1, so the count always rises with the first line.
    return document->isEmpty() ? 0 : document->blockCount();
}

// Whether the log has grown past `before` lines and its last line ends so.
bool logGrewTo(QWidget *dialog, int before, const QString &ending)
{
    // Requiring growth past the count taken before the click stops an older line with the same
    // ending, such as an earlier "Test complete", from passing a later check.
    return logLines(dialog) > before && dialogLog(dialog)->lastBlock().text().endsWith(ending);
}

void click(QWidget *dialog, const char *button)
{
    child<QPushButton>(dialog, button)->click();
}

// Everything between the dialog coming up and its closing. Runs inside the
// dialog's own event loop.
bool walkOpenDialog(QDialog *dialog, DeviceSimulator *device, Screenshots *screenshots,
                    BoxResponder *boxes, const QString &dataPath)
{
    // Short-circuiting means the screenshot is saved only once the dialog is the active modal
    // widget, shows Disconnected and offers Connect.
    if (!step("camera dialog open",
              [dialog] {
                  return dialog->isVisible() && QApplication::activeModalWidget() == dialog
                         && label(dialog, "lblStatus") == tr("Disconnected")
                         && child<QPushButton>(dialog, "btnConnect")->text() == tr("Connect");
              })
        || !screenshots->save(dialog, QStringLiteral("camera-dialog"))) {
        return false;
    }

    click(dialog, "btnConnect");
    if (!step("camera linked",
              [dialog, device] {
                  return label(dialog, "lblStatus") == tr("Connected") && device->isCameraLinked()
                         && child<QPushButton>(dialog, "btnConnect")->text() == tr("Disconnect");
              })
        || !screenshots->save(dialog, QStringLiteral("camera-linked"))) {
        return false;
    }

    int lines = logLines(dialog);
    click(dialog, "btnTest");
    if (!step("camera tested",
              [dialog, lines] {
                  // The module name comes from fitBenchCamera; the serial field reads "Null data"
                  // because fitBenchCamera clears camSn, and no bind model shows as "-".
                  return logGrewTo(dialog, lines, tr("Test complete"))
                         && field(dialog, "txtType") == kModuleName
                         && field(dialog, "txtCamSN") == tr("Null data")
                         && field(dialog, "txtIicSta") == tr("Communication OK")
                         && field(dialog, "txtBindModelResult") == QLatin1String("-");
              })
        || !screenshots->save(dialog, QStringLiteral("camera-tested"))) {
        return false;
    }

    // Typed as the operator types it; the check under the field must stay quiet.
    auto *serialEdit = child<QLineEdit>(dialog, "txtCamSNEdit");
    auto *bindModel = child<QComboBox>(dialog, "cmbBindModel");
    serialEdit->clear();
    // Each insert is a separate edit, so the check under the field sees every partial serial
    // number, not only the whole one.
    for (const QChar c : kSerial)
        serialEdit->insert(QString(c));
    bindModel->setCurrentIndex(bindModel->findText(kBindModel));
    // findText returns -1 when the model is missing, which clears the selection; the currentText
    // comparison therefore also catches a model the combo does not offer.
    if (!label(dialog, "lblCamSNError").isEmpty() || bindModel->currentText() != kBindModel) {
        std::fprintf(stderr, "FAIL  write fields refused: \"%s\" \"%s\"\n",
                     qPrintable(label(dialog, "lblCamSNError")),
                     qPrintable(bindModel->currentText()));
        return false;
    }
    lines = logLines(dialog);
    // The write tests the module first, in an event loop of its own, and
    // sends the write when that test has answered.
    click(dialog, "btnAct");
    // The simulator's most recent recorded write must equal this record field for field.
    const CameraWrite expected{kSerial, kBindModel, true};
    if (!step("serial number and bind model written",
              [dialog, device, lines, &expected] {
                  return logGrewTo(dialog, lines,
                                   tr("Write success (msg:%1)").arg(QLatin1String("11")))
                         && !device->cameraWrites().isEmpty()
                         && device->cameraWrites().last() == expected;
              })) {
        return false;
    }
    lines = logLines(dialog);
    click(dialog, "btnTest");
    if (!step("serial number and bind model read back",
              [dialog, lines] {
                  return logGrewTo(dialog, lines, tr("Test complete"))
                         && field(dialog, "txtCamSN") == kSerial
                         && field(dialog, "txtBindModelResult") == kBindModel;
              })
        || !screenshots->save(dialog, QStringLiteral("camera-written"))) {
        return false;
    }

    // Removing any earlier file makes the size check below prove that this save wrote it.
    QFile::remove(dataPath);
    // Returns dataPath whatever mode, caption or filter is asked for, so neither the save nor the
    // open shows a file dialog.
    modal::setFileChooser([dataPath](modal::FileMode, const QString &, const QString &) {
        return dataPath;
    });
    // Boxes may already carry Success titles from earlier stages; the step waits for the count to
    // rise above this one.
    const qsizetype successes = boxes->titles.count(tr("Success"));
    // Returns once the box that confirms the save has been answered.
    click(dialog, "btnSaveData");
    if (!step("test data saved",
              [boxes, successes, dataPath] {
                  return boxes->titles.count(tr("Success")) > successes
                         && QFileInfo(dataPath).size() > 0;
              })) {
        return false;
    }
    // Emptying both fields first means the values checked after Open can only have come from the
    // saved file.
    serialEdit->clear();
    bindModel->setCurrentIndex(-1);
    lines = logLines(dialog);
    click(dialog, "btnOpen");
    return step("test data saved and reopened",
                [dialog, bindModel, serialEdit, lines, dataPath] {
                    return logGrewTo(dialog, lines, tr("Loaded data from: %1").arg(dataPath))
                           && serialEdit->text() == kSerial && bindModel->currentText() == kBindModel
                           && label(dialog, "lblCamSNError").isEmpty();
                })
           && screenshots->save(dialog, QStringLiteral("camera-reopened"));
}

} // namespace

void fitBenchCamera(CameraProfile &camera)
{
    // An attached module whose test data carries a name and no serial number or bind name, so the
    // first test shows an unwritten module.
    camera.attached = true;
    CameraTestData &data = camera.testData;
    data.name = kModuleName;
    data.make = 1;
    data.detId = 1;
    data.dataSta = 0;
    data.iicSta = 0;
    data.currentSta = 1;
    data.camSn.clear();
    data.bindName.clear();
}

bool walkCamera(MainWindow *window, DeviceSimulator *device, Screenshots *screenshots,
                BoxResponder *boxes, const QString &dataDirectory)
{
    // Looked up afresh on each call, since the dialog may already be gone when the closing check
    // runs.
    const auto dialog = [window] {
        return window->findChild<QDialog *>(QStringLiteral("CameraDialog"));
    };
    const QString dataPath = QDir(dataDirectory).filePath(QStringLiteral("camera-test-data.bin"));

    // The button runs the dialog with exec(), which returns only when the
    // dialog closes; the walk is queued before the press and runs in the
    // dialog's own event loop, then closes the dialog as the operator would.
    bool walked = false;
    // Tells a button that ran no dialog apart from a walk that ran and failed.
    bool ran = false;
    QTimer inside;
    inside.setSingleShot(true);
    QObject::connect(&inside, &QTimer::timeout, [&] {
        ran = true;
        // A QPointer turns null if the dialog is deleted, which is why it is checked again after
        // the walk before the dialog is read or closed.
        QPointer<QDialog> open = dialog();
        if (!open) {
            std::fprintf(stderr, "FAIL  no camera dialog in its own event loop\n");
            return;
        }
        walked = walkOpenDialog(open, device, screenshots, boxes, dataPath);
        if (!open)
            return;
        if (!walked) {
            // What the operator would have read in the dialog.
            std::fprintf(stderr, "--- camera log\n%s\n---\n",
                         qPrintable(dialogLog(open)->toPlainText()));
        }
        // Closing ends the dialog's exec(), which lets the click below return.
        open->close();
    });
    // A zero-delay timer fires at the next event loop that runs, which is the one exec() starts
    // when the button is pressed.
    inside.start(0);
    window->findChild<QPushButton *>(QStringLiteral("btnCameraDialog"))->click();
    // If the button ran no event loop the timer is still pending; stopping it keeps it from firing
    // in some later loop.
    inside.stop();
    // Leaves no chooser returning dataPath for the walks that follow.
    modal::setFileChooser({});
    if (!ran) {
        std::fprintf(stderr, "FAIL  camera dialog open: the button ran no dialog\n");
        return false;
    }
    return walked
           && step("camera dialog closed",
                   [window, dialog, device] {
                       // After closing, the module link must be dropped, no modal widget may
                       // remain, and the main window must still show the device as connected.
                       return (!dialog() || !dialog()->isVisible()) && !device->isCameraLinked()
                              && QApplication::activeModalWidget() == nullptr
                              && label(window, "lblStatus")
                                     == QCoreApplication::translate("MainWindow", "Connected");
                   })
           && screenshots->save(window, QStringLiteral("camera-closed"));
}

} // namespace walk
