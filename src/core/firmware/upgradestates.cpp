/*
 * Answers questions about upgrade states and failure reasons with plain lookups: rule gives each
 * state's deadline and what its expiry or the loss of the port means, statusOf and textOf turn a
 * reason into a status and a translated message, reasonOf maps a probe failure, and phaseOf maps a
 * state to the coarser phase shown. Deadlines are sums of the limits of the steps a state waits
 * through, plus a margin.
 */
#include "core/firmware/upgradestates.h"

#include "core/firmware/imagesource.h"
#include "core/firmware/portsearch.h"
#include "core/firmware/upgradecheck.h"

#include <QCoreApplication>
#include <QMetaEnum>

namespace upgradestates {

namespace {

// A state's own steps end it first; its deadline is the bound past them.
constexpr int kMarginMs = 1000;
// 60 looks every 500 ms: 30000 ms of searching.
constexpr int kSearchMs = PortSearch::SearchTicks * PortSearch::SearchIntervalMs;
// The boot protocol's limits: each handshake reply, the ready reply, each
// sector's reply and the verdict.
constexpr int kBootReplyMs = 5000;
constexpr int kBootReadyMs = 15000;
constexpr int kBootSectorMs = 15000;

} // namespace

Rule rule(State state)
{
    switch (state) {
    case State::Idle:
    case State::Confirmed:
    case State::Failed:
        // At rest or finished: no deadline, and nothing for a lost port to end.
        return {};
    case State::CheckingImage:
        return {ImageSource::IdentityTimeoutMs, Reason::NoIdentity, Reason::LostDuring};
    case State::AskingDevice:
        // Room for two device-id questions, then the identity and the version; losing the port
        // here ends the upgrade.
        return {2 * DeviceProbe::DeviceIdTimeoutMs + DeviceProbe::IdentityTimeoutMs
                    + DeviceProbe::VersionTimeoutMs + kMarginMs,
                Reason::NoDeviceId, Reason::LostDuring};
    case State::RebootingToBoot:
        // The device restarts here, so its port vanishing is expected, not a failure.
        return {DeviceProbe::VersionTimeoutMs + kMarginMs, Reason::NoReset, Reason::None};
    case State::SearchingBootPort:
        // The wait before looking plus the whole search: 30000 ms past the delay.
        return {FirmwareController::ResetToSearchDelayMs + kSearchMs, Reason::BootPortNotFound,
                Reason::None};
    case State::Handshake:
        // With the limits above, three handshake replies and the ready reply take 3 × 5000 + 15000
        // = 30000 ms, 31000 with the margin, on top of the boot start delay.
        return {FirmwareController::BootStartDelayMs + 3 * kBootReplyMs + kBootReadyMs + kMarginMs,
                Reason::BootloaderSilent, Reason::LostDuring};
    case State::Transferring:
        // The bound of one sector's reply, 16000 ms, not of the whole transfer.
        return {kBootSectorMs + kMarginMs, Reason::BootloaderSilent, Reason::LostDuring};
    case State::Finishing:
        // Some bootloaders restart into the new image without a word.
        return {kBootReplyMs + kMarginMs, Reason::BootloaderSilent, Reason::None};
    case State::SearchingAppPort:
        return {FirmwareController::SuccessToSearchDelayMs + kSearchMs, Reason::AppPortNotFound,
                Reason::None};
    case State::Verifying:
        // 3000 + 2000 + 1000 = 6000 ms for UpgradeCheck's two questions; a lost port here gets its
        // own reason, LostBeforeConfirm.
        return {UpgradeCheck::IdentityTimeoutMs + UpgradeCheck::VersionTimeoutMs + kMarginMs,
                Reason::SilentAfter, Reason::LostBeforeConfirm};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

bool inBootExchange(State state)
{
    return state == State::Handshake || state == State::Transferring || state == State::Finishing;
}

QString stateName(State state)
{
    // fromType works only for an enum declared with Q_ENUM; a value with no key yields a null
    // pointer and so a null string.
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

// Reasons with a status of their own map to it; the rest, and any unknown value, end in the
// generic UpgradeFailed. For example BootloaderSilent gives UpgradeFailed, NoReset gives
// NoResponse.
FirmwareController::Status statusOf(Reason reason)
{
    switch (reason) {
    case Reason::NoDeviceId:
        return FirmwareController::NoDeviceResponse;
    case Reason::NoIdentityAnswer:
    case Reason::NoReset:
    case Reason::SilentAfter:
    case Reason::LostBeforeConfirm:
        return FirmwareController::NoResponse;
    case Reason::NoVersion:
        return FirmwareController::VersionFailed;
    case Reason::BootPortNotFound:
        return FirmwareController::UpgradePortNotFound;
    case Reason::AppPortNotFound:
        return FirmwareController::SystemPortNotFound;
    case Reason::NotStarted:
        return FirmwareController::FirmwareNotStarted;
    case Reason::None:
    case Reason::NoIdentity:
    case Reason::StaysInApplication:
    case Reason::BootloaderSilent:
    case Reason::LostDuring:
    case Reason::Cancelled:
        break;
    }
    return FirmwareController::UpgradeFailed;
}

// QT_TRANSLATE_NOOP only marks each string for the translation tools; the single translate call at
// the end looks it up in the FirmwareController context, giving back the English text when no
// translation exists.
QString textOf(Reason reason)
{
    const char *text = nullptr;
    switch (reason) {
    case Reason::None:
        // No reason, no words: returned before any lookup.
        return {};
    case Reason::NoIdentity:
        text = QT_TRANSLATE_NOOP("FirmwareController",
                                 "Failed to get device identity. Please check device connection.");
        break;
    case Reason::NoDeviceId:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Device did not respond. Check connection and retry.");
        break;
    case Reason::NoIdentityAnswer:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Device did not respond to identity check. Enter "
                                                       "upgrade mode manually and retry.");
        break;
    case Reason::NoVersion:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Failed to get device version. Check connection and retry.");
        break;
    case Reason::NoReset:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Device did not confirm the reboot. Check connection and retry.");
        break;
    case Reason::StaysInApplication:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The device did not enter its bootloader");
        break;
    case Reason::BootPortNotFound:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Upgrade port not found after reboot.\nPlease enter "
                                                       "upgrade mode manually and retry.");
        break;
    case Reason::BootloaderSilent:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The device stopped answering during the upgrade.");
        break;
    case Reason::AppPortNotFound:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The upgrade did not find the device port.\nPlease "
                                                       "refresh ports and reconnect manually.");
        break;
    case Reason::NotStarted:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The device is still in its bootloader: the new "
                                                       "firmware did not start.\nPlease retry the upgrade.");
        break;
    case Reason::SilentAfter:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The device did not answer after the upgrade.");
        break;
    case Reason::LostDuring:
        text = QT_TRANSLATE_NOOP("FirmwareController", "The device was disconnected during the upgrade.");
        break;
    case Reason::LostBeforeConfirm:
        text = QT_TRANSLATE_NOOP("FirmwareController",
                                 "The device was disconnected before it confirmed the upgrade.");
        break;
    case Reason::Cancelled:
        text = QT_TRANSLATE_NOOP("FirmwareController", "Upgrade cancelled by user");
        break;
    }
    return QCoreApplication::translate("FirmwareController", text);
}

// The probe's identity failure becomes NoIdentityAnswer, whose text tells the operator to enter
// upgrade mode by hand, not NoIdentity, which belongs to the identity question asked before
// anything else.
Reason reasonOf(DeviceProbe::Failure failure)
{
    switch (failure) {
    case DeviceProbe::Failure::NoDeviceId:
        return Reason::NoDeviceId;
    case DeviceProbe::Failure::NoIdentity:
        return Reason::NoIdentityAnswer;
    case DeviceProbe::Failure::NoVersion:
        return Reason::NoVersion;
    case DeviceProbe::Failure::NoReset:
        return Reason::NoReset;
    }
    // A value outside the enumeration counts as no device id.
    return Reason::NoDeviceId;
}

// The probe's step refines the phase only in the two states where the probe asks; elsewhere the
// state alone decides.
FirmwareController::Phase phaseOf(State state, DeviceProbe::Step probeStep)
{
    using Phase = FirmwareController::Phase;
    switch (state) {
    case State::AskingDevice:
    case State::SearchingBootPort:
        switch (probeStep) {
        case DeviceProbe::Step::AwaitDeviceId:
            return Phase::AwaitDeviceId;
        case DeviceProbe::Step::AwaitIdentity:
            return Phase::AwaitIdentity;
        case DeviceProbe::Step::AwaitVersion:
            return Phase::AwaitVersion;
        case DeviceProbe::Step::AwaitReset:
        case DeviceProbe::Step::Idle:
            break;
        }
        // A probe at rest or awaiting a reset falls back to the state: SearchingBootPort keeps its
        // own phase, AskingDevice shows Idle.
        return state == State::SearchingBootPort ? Phase::SearchingBootPort : Phase::Idle;
    case State::RebootingToBoot:
        return Phase::AwaitReset;
    case State::SearchingAppPort:
    case State::Verifying:
        // Verifying counts as part of finding the system port again.
        return Phase::SearchingSystemPort;
    default:
        return Phase::Idle;
    }
}

} // namespace upgradestates
