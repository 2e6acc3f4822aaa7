#pragma once

#include <QCoreApplication>
#include <QSerialPort>
#include <QString>

#include <optional>

// A serial port this account may not open, and what lets it. On Linux a
// device node belongs to a group (usually "dialout") whose members may read
// and write it; joining that group is the remedy. When the node's mode lets
// no group in, the udev rule the README gives must first hand the node to
// its group.
class PortDenial
{
    Q_DECLARE_TR_FUNCTIONS(PortDenial)

public:
    // Where the README's udev rule lives, and the group it gives the node.
    static constexpr char RuleFile[] = "/etc/udev/rules.d/99-k715.rules";
    static constexpr char RuleGroup[] = "dialout";

    QString device;         // the node refused, "/dev/ttyUSB0"
    QString user;           // this account
    QString group;          // the group to join
    bool needsRule = false; // the node's mode admits no group until the rule is in

    // "sudo usermod -aG <group> <user>"
    QString command() const;
    // The refusal and its remedy, in one line for the operator.
    QString remedy() const;
};

// Whether opening the port failed because this account may not use its
// node, and what would let it. Nothing for any other failure, a port held by
// another program included (Qt reports that as a permission error too), and
// nothing outside Linux.
std::optional<PortDenial> portDenial(const QString &portName, QSerialPort::SerialPortError error);
