/*
 * Turns the simulator's text settings into device profile values: reply framing, injected faults,
 * camera test data and silenced camera requests, Wi-Fi station texts, nearby networks, saved slots
 * and Wi-Fi faults. Most parsers fill a local copy and write to the caller's object only once
 * every part has passed, so a failed parse leaves it as it was. They report the reason through an
 * optional error string, which may be null. The Wi-Fi helpers share one set of bounds: SSID bytes,
 * password bytes and the highest auth mode.
 */
#include "deviceprofile.h"

#include <QJsonArray>

QByteArray framed(const QByteArray &text, ReplyFraming framing)
{
    // CrLf and Lf append their terminator; None returns the text unchanged.
    switch (framing) {
    case ReplyFraming::CrLf:
        return text + "\r\n";
    case ReplyFraming::Lf:
        return text + '\n';
    case ReplyFraming::None:
        return text;
    }
    // Reached only if framing holds a value outside the enumerators, and then behaves like None.
    return text;
}

bool parseFraming(const QString &text, ReplyFraming &framing)
{
    // Case-insensitive, so "CRLF" and "crlf" both match. On an unknown word framing is not
    // touched.
    const QString t = text.toLower();
    if (t == QLatin1String("crlf"))
        framing = ReplyFraming::CrLf;
    else if (t == QLatin1String("lf"))
        framing = ReplyFraming::Lf;
    else if (t == QLatin1String("none"))
        framing = ReplyFraming::None;
    else
        return false;
    return true;
}

bool DeviceFault::hits(Step at, int sectorIndex) const
{
    // A None fault never fires. Step Any matches every step; any other step must equal the one
    // being run.
    if (kind == Kind::None || (step != Step::Any && step != at))
        return false;
    // The sector number only narrows Sector steps, and a negative number means every sector. With
    // step Sector and sector 3, hits(Sector, 3) is true and hits(Sector, 2) is false. A fault
    // "fail:any:3" still fires on Reboot, because the number is ignored there.
    return at != Step::Sector || sector < 0 || sector == sectorIndex;
}

bool DeviceFault::parse(const QString &text, DeviceFault &fault, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    static const QList<QPair<QString, Kind>> kinds = {
        {QStringLiteral("silent"), Kind::Silent}, {QStringLiteral("fail"), Kind::Fail},
        {QStringLiteral("garbage"), Kind::Garbage}, {QStringLiteral("late"), Kind::Late},
        {QStringLiteral("vanish"), Kind::Vanish}, {QStringLiteral("stay"), Kind::Stay},
    };
    static const QList<QPair<QString, Step>> steps = {
        {QStringLiteral("any"), Step::Any},        {QStringLiteral("devid"), Step::DeviceId},
        {QStringLiteral("identity"), Step::Identity}, {QStringLiteral("version"), Step::Version},
        {QStringLiteral("reboot"), Step::Reboot},  {QStringLiteral("start"), Step::Start},
        {QStringLiteral("sector"), Step::Sector},  {QStringLiteral("end"), Step::End},
    };

    // The whole text is lowercased, so names match in any case. "fail:sector:3" splits into three
    // parts, while "fail" or "a:b:c:d" are rejected.
    const QStringList parts = text.toLower().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return fail(QStringLiteral("expected <kind>:<step>[:<sector>]"));

    // Starts from the caller's fault so that fields not set here keep their values. The caller's
    // fault is replaced only at the end.
    DeviceFault parsed = fault;
    bool found = false;
    for (const auto &k : kinds) {
        if (k.first == parts.at(0)) {
            parsed.kind = k.second;
            found = true;
        }
    }
    if (!found)
        return fail(QStringLiteral("unknown fault kind \"%1\"").arg(parts.at(0)));
    found = false;
    for (const auto &s : steps) {
        if (s.first == parts.at(1)) {
            parsed.step = s.second;
            found = true;
        }
    }
    if (!found)
        return fail(QStringLiteral("unknown step \"%1\"").arg(parts.at(1)));

    // Without a third part the sector is reset to -1 (every sector), so an earlier number does not
    // carry over.
    parsed.sector = -1;
    if (parts.size() == 3) {
        bool ok = false;
        const int sector = parts.at(2).toInt(&ok);
        // The step is checked before the number, so "late:start:x" reports the step rule rather
        // than the bad number.
        if (parsed.step != Step::Sector && parsed.step != Step::Any)
            return fail(QStringLiteral("only the sector step takes a sector number"));
        if (!ok || sector < 0)
            return fail(QStringLiteral("bad sector number \"%1\"").arg(parts.at(2)));
        parsed.sector = sector;
    }
    fault = parsed;
    return true;
}

QJsonObject CameraTestData::toJson() const
{
    QJsonArray fpc;
    // fpcId becomes a JSON array of integers, in order.
    for (const int id : fpcId)
        fpc.append(id);
    return QJsonObject{
        {QStringLiteral("boardID"), boardId},
        {QStringLiteral("detID"), detId},
        {QStringLiteral("camType"), camType},
        {QStringLiteral("make"), make},
        {QStringLiteral("Ver"), ver},
        {QStringLiteral("name"), name},
        {QStringLiteral("have_BCMS"), haveBcms},
        {QStringLiteral("fpcID"), fpc},
        {QStringLiteral("Current_sta"), currentSta},
        {QStringLiteral("is_update"), isUpdate},
        {QStringLiteral("camSN"), camSn},
        {QStringLiteral("bind_ecid"), bindEcid},
        {QStringLiteral("bind_name"), bindName},
        {QStringLiteral("Times"), times},
        {QStringLiteral("iicSta"), iicSta},
        {QStringLiteral("DataSta"), dataSta},
    };
}

bool CameraTestData::set(const QString &assignments, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    static const QList<QPair<QString, int CameraTestData::*>> integers = {
        {QStringLiteral("make"), &CameraTestData::make},
        {QStringLiteral("detID"), &CameraTestData::detId},
        {QStringLiteral("Current_sta"), &CameraTestData::currentSta},
        {QStringLiteral("DataSta"), &CameraTestData::dataSta},
        {QStringLiteral("iicSta"), &CameraTestData::iicSta},
    };
    static const QList<QPair<QString, QString CameraTestData::*>> texts = {
        {QStringLiteral("camSN"), &CameraTestData::camSn},
        {QStringLiteral("bind_name"), &CameraTestData::bindName},
        {QStringLiteral("name"), &CameraTestData::name},
    };

    // An empty text is refused outright. Splitting it would yield one empty assignment with no
    // '='.
    if (assignments.isEmpty())
        return fail(QStringLiteral("expected KEY=VALUE[,KEY=VALUE...]"));
    // Assignments apply to a copy, so "make=3,bogus=1" leaves every field unchanged. A repeated
    // key takes its last value.
    CameraTestData parsed = *this;
    for (const QString &assignment : assignments.split(QLatin1Char(','))) {
        // Only the first '=' splits, so a text value may itself contain '='. It cannot contain
        // ',', which already separated the assignments.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(QStringLiteral("expected KEY=VALUE, got \"%1\"").arg(assignment));
        // Keys are trimmed but compared case-sensitively ("detID", not "detid"). Values keep their
        // spaces, and a text value may be empty.
        const QString key = assignment.left(equals).trimmed();
        const QString value = assignment.mid(equals + 1);
        bool known = false;
        for (const auto &field : integers) {
            if (field.first != key)
                continue;
            bool ok = false;
            const int number = value.toInt(&ok, 10);
            if (!ok)
                return fail(QStringLiteral("%1 takes an integer, not \"%2\"").arg(key, value));
            parsed.*field.second = number;
            known = true;
        }
        for (const auto &field : texts) {
            if (field.first == key) {
                parsed.*field.second = value;
                known = true;
            }
        }
        if (!known) {
            return fail(QStringLiteral("unknown key \"%1\"; known: make, detID, Current_sta, "
                                       "DataSta, iicSta, camSN, bind_name, name")
                            .arg(key));
        }
    }
    *this = parsed;
    return true;
}

bool CameraProfile::setSilence(const QString &requests, QString *error)
{
    bool onConnect = false;
    bool onTest = false;
    bool onWrite = false;
    // An empty list silences nothing. All three flags are assigned together, so each call replaces
    // the previous set rather than adding to it.
    if (!requests.isEmpty()) {
        for (const QString &request : requests.split(QLatin1Char(','))) {
            const QString r = request.trimmed().toLower();
            if (r == QLatin1String("connect"))
                onConnect = true;
            else if (r == QLatin1String("test"))
                onTest = true;
            else if (r == QLatin1String("write"))
                onWrite = true;
            else {
                if (error) {
                    *error = QStringLiteral("unknown request \"%1\"; known: connect, test, write")
                                 .arg(request);
                }
                // Leaves the three flags unchanged, so "connect,foo" does not silence connect.
                return false;
            }
        }
    }
    silentOnConnect = onConnect;
    silentOnTest = onTest;
    silentOnWrite = onWrite;
    return true;
}

namespace {

constexpr int MaxSsidBytes = 32;
constexpr int MaxPasswordBytes = 64;
constexpr int MaxAuthMode = 8;

// Decimal digits only, no sign or blanks, within 0 .. max.
bool readNumber(const QString &text, int max, int &value)
{
    // At most three digits, which keeps toInt far from overflow. Leading zeros pass, so "007"
    // reads as 7.
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    value = text.toInt();
    return value <= max;
}

bool isUtf8(const QByteArray &bytes)
{
    // Decoding replaces invalid sequences, so the round trip differs from the input unless it was
    // valid UTF-8.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

const QByteArray &WifiStation::placeholder()
{
    // A single static instance, so every caller gets a reference to the same bytes.
    static const QByteArray text = QByteArrayLiteral("default;default;4");
    return text;
}

QByteArray WifiStation::text() const
{
    // Gives "SSID;PASSWORD;MODE". WifiStation::parse reads this form back only if neither name
    // contains ';'.
    return ssid.toUtf8() + ';' + password.toUtf8() + ';' + QByteArray::number(authMode);
}

bool WifiStation::parse(const QByteArray &text, WifiStation &station)
{
    if (!isUtf8(text))
        return false;
    // Exactly three parts are required. An SSID or password containing ';' adds parts and is
    // refused.
    const QList<QByteArray> parts = text.split(';');
    if (parts.size() != 3)
        return false;
    const QByteArray &ssid = parts.at(0);
    const QByteArray &password = parts.at(1);
    int mode = 0;
    // The SSID takes 1 to 32 bytes and the password 0 to 64 bytes, counted in UTF-8 bytes, not
    // characters. The mode takes 0 to 8. The station is written only after all of these pass.
    if (ssid.isEmpty() || ssid.size() > MaxSsidBytes || password.size() > MaxPasswordBytes
        || !readNumber(QString::fromLatin1(parts.at(2)), MaxAuthMode, mode)) {
        return false;
    }
    station.ssid = QString::fromUtf8(ssid);
    station.password = QString::fromUtf8(password);
    station.authMode = mode;
    return true;
}

bool WifiNetwork::joinsWith(const WifiStation &station) const
{
    // An empty SSID marks an unused slot, which nothing joins. SSID and password must match
    // exactly.
    if (ssid.isEmpty() || station.ssid != ssid || station.password != password)
        return false;
    // With no accepted list, the station must use the advertised mode. With a list, only listed
    // modes join: Legacy-AP advertises 4 but accepts {2}, so a station with mode 4 is refused and
    // one with mode 2 joins.
    return accepts.isEmpty() ? station.authMode == authMode : accepts.contains(station.authMode);
}

bool WifiNetwork::parse(const QString &text, WifiNetwork &network, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const qsizetype first = text.indexOf(QLatin1Char(':'));
    const qsizetype last = text.lastIndexOf(QLatin1Char(':'));
    // The SSID runs to the first ':' and the level and modes follow the last two. The password may
    // therefore contain ':': "Lab:pa:ss:3:4/2,4" gives SSID "Lab", password "pa:ss", level 3, mode
    // 4 and accepted {2,4}.
    const qsizetype beforeLast = last > 0 ? text.lastIndexOf(QLatin1Char(':'), last - 1) : -1;
    // With only two colons, beforeLast equals first, so at least three colons are needed.
    if (first < 0 || beforeLast <= first)
        return fail(QStringLiteral("expected SSID:PASSWORD:LEVEL:MODE[/ACCEPTED,...], got \"%1\"")
                        .arg(text));

    WifiNetwork parsed;
    parsed.ssid = text.left(first);
    parsed.password = text.mid(first + 1, beforeLast - first - 1);
    const QString level = text.mid(beforeLast + 1, last - beforeLast - 1);
    const QString modes = text.mid(last + 1);

    const qsizetype ssidBytes = parsed.ssid.toUtf8().size();
    if (ssidBytes == 0 || ssidBytes > MaxSsidBytes)
        return fail(QStringLiteral("the SSID takes 1 to %1 bytes").arg(MaxSsidBytes));
    if (parsed.password.toUtf8().size() > MaxPasswordBytes)
        return fail(QStringLiteral("the password takes at most %1 bytes").arg(MaxPasswordBytes));
    // Both travel in station texts, which ';' divides.
    if (parsed.ssid.contains(QLatin1Char(';')) || parsed.password.contains(QLatin1Char(';')))
        return fail(QStringLiteral("no ';' in an SSID or a password"));
    // The level takes 0 to 255. It is checked but plays no part in joinsWith.
    if (!readNumber(level, 255, parsed.level))
        return fail(QStringLiteral("the level is a number of 0 to 255, not \"%1\"").arg(level));

    const qsizetype slash = modes.indexOf(QLatin1Char('/'));
    const QString advertised = slash < 0 ? modes : modes.left(slash);
    if (!readNumber(advertised, MaxAuthMode, parsed.authMode)) {
        return fail(QStringLiteral("the mode is a number of 0 to %1, not \"%2\"")
                        .arg(MaxAuthMode)
                        .arg(advertised));
    }
    // The advertised mode is not added to the accepted list automatically. "4/2" accepts 2 only.
    if (slash >= 0) {
        for (const QString &accepted : modes.mid(slash + 1).split(QLatin1Char(','))) {
            int mode = 0;
            if (!readNumber(accepted, MaxAuthMode, mode)) {
                return fail(QStringLiteral("an accepted mode is a number of 0 to %1, not \"%2\"")
                                .arg(MaxAuthMode)
                                .arg(accepted));
            }
            parsed.accepts.append(mode);
        }
    }
    network = parsed;
    return true;
}

QList<WifiNetwork> WifiProfile::defaultNearby()
{
    // The list always has Slots entries. Entries left default-constructed have an empty SSID and
    // act as empty slots.
    QList<WifiNetwork> nearby(Slots);
    nearby[0] = {QStringLiteral("Workshop"), QStringLiteral("k715-service"), 4, 4, {}};
    nearby[1] = {QStringLiteral("Office-5G"), QStringLiteral("office-2024"), 3, 7, {}};
    // Advertises WPA/WPA2 but takes WPA only.
    nearby[2] = {QStringLiteral("Legacy-AP"), QStringLiteral("legacy123"), 2, 4, {2}};
    // An open network, with an empty password and mode 0.
    nearby[3] = {QStringLiteral("Guest"), QString(), 1, 0, {}};
    return nearby;
}

QList<QByteArray> WifiProfile::defaultSaved()
{
    // Only slot 0 holds a saved station. The remaining slots are empty byte arrays.
    QList<QByteArray> saved(Slots);
    saved[0] = QByteArrayLiteral("Workshop;k715-service;4");
    return saved;
}

bool WifiProfile::setNearby(const QList<WifiNetwork> &networks, QString *error)
{
    if (networks.size() > Slots) {
        if (error)
            *error = QStringLiteral("at most %1 networks, one a slot").arg(Slots);
        return false;
    }
    // Entries are not validated here. The list is padded with empty networks to exactly Slots.
    nearby = networks;
    nearby.resize(Slots);
    return true;
}

bool WifiProfile::setSaved(const QList<QByteArray> &stations, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (stations.size() > Slots)
        return fail(QStringLiteral("at most %1 saved networks, one a slot").arg(Slots));
    // Every given entry must parse as a station, so an empty entry is refused even though the
    // padding below creates empty slots.
    for (const QByteArray &text : stations) {
        WifiStation station;
        if (!WifiStation::parse(text, station)) {
            return fail(QStringLiteral("expected SSID;PASSWORD;MODE, got \"%1\"")
                            .arg(QString::fromUtf8(text)));
        }
    }
    saved = stations;
    saved.resize(Slots);
    return true;
}

bool WifiProfile::parseFault(const QString &text, Fault &fault, QString *error)
{
    static const QList<QPair<QString, Fault>> faults = {
        {QStringLiteral("none"), Fault::None},         {QStringLiteral("badcrc"), Fault::BadCrc},
        {QStringLiteral("truncate"), Fault::Truncate}, {QStringLiteral("silent"), Fault::Silent},
        {QStringLiteral("marker"), Fault::Marker},
    };
    for (const auto &f : faults) {
        // Names match in any case. On an unknown name, fault keeps its old value.
        if (f.first == text.toLower()) {
            fault = f.second;
            return true;
        }
    }
    if (error) {
        *error = QStringLiteral("unknown fault \"%1\"; known: none, badcrc, truncate, silent, "
                                "marker")
                     .arg(text);
    }
    return false;
}

bool WifiProfile::parseMarker(const QString &text, quint8 &marker, QString *error)
{
    const QString t = text.toLower();
    // Only the two markers are accepted, in any case. Any other text leaves marker unchanged.
    if (t == QLatin1String("aa") || t == QLatin1String("bb")) {
        marker = t == QLatin1String("aa") ? 0xAA : 0xBB;
        return true;
    }
    if (error)
        *error = QStringLiteral("the marker is AA or BB, not \"%1\"").arg(text);
    return false;
}
