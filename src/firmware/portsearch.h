#pragma once

#include <QObject>
#include <QString>

class QTimer;
class SerialManager;

// Finds a device's port again after the device rebooted: the port vanishes
// and comes back, perhaps under another system name, with the same USB
// serial number. After a first wait it looks every half second, opens the
// port it finds and lets it settle before handing it over still open. It
// gives up after SearchTickLimit looks or OpenFailureLimit failed opens;
// each search counts afresh.
class PortSearch : public QObject
{
    Q_OBJECT

public:
    enum class Target { BootPort, SystemPort };
    Q_ENUM(Target)

    static constexpr int SearchIntervalMs = 500;
    static constexpr int PortSettleMs = 2500;
    static constexpr int SearchTickLimit = 60;
    static constexpr int OpenFailureLimit = 3;

    explicit PortSearch(SerialManager *serial, QObject *parent = nullptr);

    void start(Target target, const QString &serialNumber, int delayMs);
    // The port handed over was not the one: look on where the search stood.
    void resume();
    void stop();

    // From start until stop or a give-up, also while a handed-over port is
    // being verified.
    bool isActive() const { return m_active; }
    Target target() const { return m_target; }

signals:
    void searching();
    void portOpened(QString portName);
    void portReady(QString portName);
    void openFailed(QString portName);
    void notFound();

private slots:
    void onDelayElapsed();
    void onTick();
    void onSettled();
    void onDisconnected();

private:
    SerialManager *m_serial;
    QTimer *m_delayTimer;
    QTimer *m_tickTimer;
    QTimer *m_settleTimer;
    Target m_target = Target::BootPort;
    QString m_serialNumber;
    QString m_settlingPortName;
    int m_ticks = 0;
    int m_openFailures = 0;
    bool m_active = false;
    bool m_ownPortCall = false; // inside our own close or open of the port
};
