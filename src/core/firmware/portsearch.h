#pragma once

#include <QObject>
#include <QString>

class QTimer;
class SerialManager;

// Finds a device's port again after the device rebooted: the port vanishes
// and comes back, perhaps under another system name, with the same USB
// serial number. After a first wait it looks every half second, opens the
// port it finds and lets it settle before handing it over still open. It
// gives up after OpenFailureLimit failed opens in a row; how long it may look
// at all is for whoever started it to bound.
class PortSearch : public QObject
{
    Q_OBJECT

public:
    enum class Target { BootPort, SystemPort };
    Q_ENUM(Target)

    static constexpr int SearchIntervalMs = 500;
    static constexpr int PortSettleMs = 2500;
    // The owner's bound on a search: this many looks.
    static constexpr int SearchTicks = 60;
    static constexpr int OpenFailureLimit = 3;

    explicit PortSearch(SerialManager *serial, QObject *parent = nullptr);

    void start(Target target, const QString &serialNumber, int delayMs);
    // The port handed over was not the one: look on.
    void resume();
    void stop();

    Target target() const { return m_target; }

signals:
    void searching();
    void portOpened(QString portName);
    void portReady(QString portName);
    void openFailed(QString portName);

private slots:
    void onDelayElapsed();
    void onTick();
    void onSettled();

private:
    SerialManager *m_serial;
    QTimer *m_delayTimer;
    QTimer *m_tickTimer;
    QTimer *m_settleTimer;
    Target m_target = Target::BootPort;
    QString m_serialNumber;
    QString m_settlingPortName;
    int m_openFailures = 0;
};
