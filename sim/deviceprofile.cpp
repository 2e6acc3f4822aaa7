#include "deviceprofile.h"

#include <QJsonArray>

QByteArray framed(const QByteArray &text, ReplyFraming framing)
{
    switch (framing) {
    case ReplyFraming::CrLf:
        return text + "\r\n";
    case ReplyFraming::Lf:
        return text + '\n';
    case ReplyFraming::None:
        return text;
    }
    return text;
}

bool parseFraming(const QString &text, ReplyFraming &framing)
{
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
    if (kind == Kind::None || (step != Step::Any && step != at))
        return false;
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

    const QStringList parts = text.toLower().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return fail(QStringLiteral("expected <kind>:<step>[:<sector>]"));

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

    parsed.sector = -1;
    if (parts.size() == 3) {
        bool ok = false;
        const int sector = parts.at(2).toInt(&ok);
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

    if (assignments.isEmpty())
        return fail(QStringLiteral("expected KEY=VALUE[,KEY=VALUE...]"));
    CameraTestData parsed = *this;
    for (const QString &assignment : assignments.split(QLatin1Char(','))) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(QStringLiteral("expected KEY=VALUE, got \"%1\"").arg(assignment));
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
                return false;
            }
        }
    }
    silentOnConnect = onConnect;
    silentOnTest = onTest;
    silentOnWrite = onWrite;
    return true;
}
