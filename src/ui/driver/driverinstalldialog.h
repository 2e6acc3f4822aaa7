#pragma once

#include <QDialog>

class DriverInstaller;
class QPushButton;

// The driver installation as the operator sees it: the status-bar button,
// the checks before anything runs, and a small modal dialog showing the two
// installer runs. The runs block the event loop, and events are let through
// between the steps; until both have ended the dialog cannot be closed,
// neither by Escape nor by the window's own close button.
class DriverInstallDialog : public QDialog
{
    Q_OBJECT

public:
    // The whole interactive installation. Returns only once the operator
    // has closed the dialog; true when both INF files were installed.
    static bool install(DriverInstaller *installer, QWidget *parent);

    // The status-bar button for a state: its text, enabled, a pointing hand
    // and the state's style sheet; or for the driver's state now.
    static void applyButtonState(const DriverInstaller &installer, QPushButton *button, int state);
    static void refreshButton(const DriverInstaller &installer, QPushButton *button);

    void reject() override;

private:
    explicit DriverInstallDialog(QWidget *parent);

    bool m_busy = true;
};
