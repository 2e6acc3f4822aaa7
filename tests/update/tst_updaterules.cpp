/*
 * Tests the pure helpers behind updating, each called directly on literal input, with no network
 * or files involved. They cover tag comparison, choosing an asset from a release's JSON, SHA-256
 * digest checks, the progress rule that only rises, stripping addresses from network errors,
 * decoding the changelog answer, and the updater batch script. The script tests pin a golden text,
 * then the exact extract and start lines for folder names that need escaping. Names that cannot be
 * quoted must make compose() return nothing.
 */
#include "core/update/updaterscript.h"
#include "core/update/updaterules.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>

using namespace updaterules;

class TestUpdateRules : public QObject
{
    Q_OBJECT

private slots:
    void releaseDiffers_data();
    void releaseDiffers();
    void assetChoice_data();
    void assetChoice();
    void digest_data();
    void digest();
    void progressOnlyRises();
    void sanitize_data();
    void sanitize();
    void changelog_data();
    void changelog();
    void scriptForOrdinaryPaths();
    void scriptQuoting_data();
    void scriptQuoting();
};

void TestUpdateRules::releaseDiffers_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("differs");

    // Only one leading lower-case v is ignored, so 'V1.1.7' and 'vv1.1.7' both differ from v1.1.7.
    QTest::newRow("same, tag without v") << "v1.1.7" << "1.1.7" << false;
    QTest::newRow("same, both with v") << "v1.1.7" << "v1.1.7" << false;
    QTest::newRow("upper-case V stays") << "v1.1.7" << "V1.1.7" << true;
    QTest::newRow("newer") << "v1.1.7" << "v1.1.8" << true;
    // Any difference counts, an older tag included; no ordering is applied.
    QTest::newRow("older counts too") << "v1.1.7" << "v1.0.0" << true;
    QTest::newRow("only one v goes") << "v1.1.7" << "vv1.1.7" << true;
}

void TestUpdateRules::releaseDiffers()
{
    QFETCH(QString, current);
    QFETCH(QString, latest);
    QFETCH(bool, differs);
    QCOMPARE(updaterules::releaseDiffers(current, latest), differs);
}

void TestUpdateRules::assetChoice_data()
{
    QTest::addColumn<QByteArray>("assets");
    QTest::addColumn<QString>("url"); // empty: no usable asset
    QTest::addColumn<QString>("digest");

    // The first name ending in lower-case '.zip' wins; the result takes the API url, not
    // browser_download_url, and passes the digest through.
    QTest::newRow("the .zip after a text file")
        << QByteArray(R"([{"name":"notes.txt","url":"api/1","browser_download_url":"b/1"},
                         {"name":"K715.zip","url":"api/2","browser_download_url":"b/2","digest":"sha256:ab"}])")
        << "api/2" << "sha256:ab";
    // With no .zip match the first asset is taken, and a missing digest gives an empty string.
    QTest::newRow(".ZIP is no match; the first asset then")
        << QByteArray(R"([{"name":"K715.ZIP","url":"api/1","browser_download_url":"b/1"},
                         {"name":"x.bin","url":"api/2","browser_download_url":"b/2"}])")
        << "api/1" << "";
    // An asset without browser_download_url is unusable even though it has an API url.
    QTest::newRow("no download address") << QByteArray(R"([{"name":"K715.zip","url":"api/1"}])")
                                         << "" << "";
    QTest::newRow("no assets") << QByteArray("[]") << "" << "";
}

void TestUpdateRules::assetChoice()
{
    QFETCH(QByteArray, assets);
    QFETCH(QString, url);
    QFETCH(QString, digest);
    const std::optional<Asset> asset = chooseAsset(QJsonDocument::fromJson(assets).array());
    QCOMPARE(asset.has_value(), !url.isEmpty());
    if (asset) {
        QCOMPARE(asset->url, url);
        QCOMPARE(asset->digest, digest);
    }
}

void TestUpdateRules::digest_data()
{
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("matches");

    // Hex of the SHA-256 of the same bytes passed to digestMatches below: 64 lower-case digits.
    const QString hex = QString::fromLatin1(
        QCryptographicHash::hash("package bytes", QCryptographicHash::Sha256).toHex());
    QTest::newRow("match") << "sha256:" + hex << true;
    QTest::newRow("match, upper-case hex") << "sha256:" + hex.toUpper() << true;
    // Replaces the last digit with one that surely differs: '1' if it was '0', otherwise '0'.
    QTest::newRow("one digit off") << "sha256:" + hex.left(63) + (hex.endsWith('0') ? "1" : "0") << false;
    // The prefix must be sha256; the same hex under another name fails.
    QTest::newRow("another algorithm") << "sha512:" + hex << false;
    // 40 of the 64 digits: a matching prefix is not enough.
    QTest::newRow("cut short") << "sha256:" + hex.left(40) << false;
}

void TestUpdateRules::digest()
{
    QFETCH(QString, digest);
    QFETCH(bool, matches);
    QCOMPARE(digestMatches("package bytes", digest), matches);
}

void TestUpdateRules::progressOnlyRises()
{
    ProgressRule rule;
    QList<int> shown;
    // Zero received, an unknown total of -1 or a total of 0 give nothing; 37 of 100 gives 37. The
    // repeat and the drop to 30 give nothing, 100 is shown once, and 120 of 100 adds nothing,
    // leaving 37 and 100.
    const QList<QPair<qint64, qint64>> reports{{0, 0},   {5, -1},  {0, 100}, {0, 100}, {37, 100},
                                               {37, 100}, {30, 100}, {100, 100}, {100, 100},
                                               {120, 100}};
    for (const auto &[received, total] : reports) {
        if (const std::optional<int> percent = rule.report(received, total))
            shown << *percent;
    }
    QCOMPARE(shown, QList<int>({37, 100}));
    ProgressRule large;
    // Byte counts beyond 32 bits, 3·2^40 of 4·2^40, must still give 75.
    QCOMPARE(large.report(qint64(3) << 40, qint64(4) << 40), 75);
}

void TestUpdateRules::sanitize_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("clean");

    // Text that is only an address, or nothing at all, becomes 'Network error'.
    QTest::newRow("address only") << "https://api.example.com/repos/x" << "Network error";
    QTest::newRow("empty") << "" << "Network error";
    // Runs of spaces collapse to one.
    QTest::newRow("host and words")
        << "Host   api.example.com   not found" << "Host not found";
    // An address inside the text is removed together with one space next to it.
    QTest::newRow("address inside")
        << "Error transferring https://h/x?y=1 - server replied: Not Found"
        << "Error transferring - server replied: Not Found";
    // A dash left at the start once the address is removed goes as well.
    QTest::newRow("leading dash") << "http://h/a - Connection refused" << "Connection refused";
}

void TestUpdateRules::sanitize()
{
    QFETCH(QString, error);
    QFETCH(QString, clean);
    QCOMPARE(sanitizeNetworkError(error), clean);
}

void TestUpdateRules::changelog_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");

    const QByteArray file = "# Changes\n\n## v1.1.7\n- 更稳定的升级\n";
    QByteArray wrapped = file.toBase64();
    // Inserts a two-character backslash-n every 21 positions; JSON parsing turns each into a
    // newline, so the decoder must accept Base64 split over lines.
    for (qsizetype at = 20; at < wrapped.size(); at += 21)
        wrapped.insert(at, "\\n");
    QTest::newRow("Base64 in lines") << QByteArray(R"({"content":")" + wrapped + R"("})")
                                     << QString::fromUtf8(file);
    // Empty content and a missing content field both give an empty text.
    QTest::newRow("empty content") << QByteArray(R"({"content":""})") << "";
    QTest::newRow("no content") << QByteArray(R"({"message":"Not Found"})") << "";
}

void TestUpdateRules::changelog()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    QCOMPARE(changelogText(QJsonDocument::fromJson(answer).object()), text);
}

void TestUpdateRules::scriptForOrdinaryPaths()
{
    const std::optional<QString> script = updaterscript::compose(
        {"C:/Apps/Tool/K715_UpperComputer.exe", "C:/Temp/K715_UpperComputer_update.zip", "C:/Apps/Tool"});
    QVERIFY(script);
    const QString golden = QStringLiteral(
        "\r\n"
        "@echo off\r\n"
        "chcp 65001 >nul\r\n"
        "title K715 UpperComputer Updater\r\n"
        "\r\n"
        "echo Waiting for application to exit...\r\n"
        ":wait\r\n"
        "tasklist | find \"K715_UpperComputer.exe\" >nul 2>&1\r\n"
        "if %errorlevel% equ 0 (\r\n"
        "    timeout /t 1 /nobreak >nul\r\n"
        "    goto wait\r\n"
        ")\r\n"
        "\r\n"
        "echo Extracting update package...\r\n"
        "powershell -Command \"Expand-Archive -Path 'C:\\Temp\\K715_UpperComputer_update.zip' "
        "-DestinationPath 'C:\\Apps\\Tool' -Force\"\r\n"
        "\r\n"
        "if %errorlevel% neq 0 (\r\n"
        "    echo Extract failed: %errorlevel%\r\n"
        "    pause\r\n"
        "    exit /b 1\r\n"
        ")\r\n"
        "\r\n"
        "echo Starting application...\r\n"
        "start \"\" \"C:\\Apps\\Tool\\K715_UpperComputer.exe\"\r\n"
        "\r\n"
        "echo Cleaning up...\r\n"
        "del \"C:\\Temp\\K715_UpperComputer_update.zip\"\r\n"
        "del \"%~f0\"\r\n");
    // The exact comparison pins every line, including the leading CR LF, the backslash paths and
    // the closing self-delete.
    QCOMPARE(*script, golden);
}

void TestUpdateRules::scriptQuoting_data()
{
    QTest::addColumn<QString>("appDir");
    QTest::addColumn<QString>("extract"); // the PowerShell line; empty: refused
    QTest::addColumn<QString>("start");

    // The package path shared by every row, with backslashes inside PowerShell's single quotes.
    const QString zip = "-Path 'C:\\T\\u.zip'";
    // A single quote is doubled inside PowerShell's single-quoted path but stays as it is in the
    // double-quoted start line.
    QTest::newRow("single quote")
        << "C:/Bob's Tools" << "powershell -Command \"Expand-Archive " + zip
               + " -DestinationPath 'C:\\Bob''s Tools' -Force\""
        << "start \"\" \"C:\\Bob's Tools\\K715_UpperComputer.exe\"";
    // The typographic quote is doubled in the PowerShell line too, and stays single in the start
    // line.
    QTest::newRow("typographic quote")
        << QStringLiteral("C:/Bob’s") << QStringLiteral("powershell -Command \"Expand-Archive ") + zip
               + QStringLiteral(" -DestinationPath 'C:\\Bob’’s' -Force\"")
        << QStringLiteral("start \"\" \"C:\\Bob’s\\K715_UpperComputer.exe\"");
    // Percent signs are doubled in both lines, so cmd does not expand %PATH%.
    QTest::newRow("percent")
        << "C:/100%PATH%" << "powershell -Command \"Expand-Archive " + zip
               + " -DestinationPath 'C:\\100%%PATH%%' -Force\""
        << "start \"\" \"C:\\100%%PATH%%\\K715_UpperComputer.exe\"";
    QTest::newRow("ampersand, caret, bang stay inside quotes")
        << "C:/A&B^C!D" << "powershell -Command \"Expand-Archive " + zip
               + " -DestinationPath 'C:\\A&B^C!D' -Force\""
        << "start \"\" \"C:\\A&B^C!D\\K715_UpperComputer.exe\"";
    // A double quote or a line break cannot be quoted, so compose returns no script.
    QTest::newRow("double quote") << "C:/A\"B" << "" << "";
    QTest::newRow("line break") << "C:/A\r\nstart calc" << "" << "";
}

void TestUpdateRules::scriptQuoting()
{
    QFETCH(QString, appDir);
    QFETCH(QString, extract);
    QFETCH(QString, start);
    const std::optional<QString> script =
        updaterscript::compose({appDir + "/K715_UpperComputer.exe", "C:/T/u.zip", appDir});
    QCOMPARE(script.has_value(), !extract.isEmpty());
    if (!script)
        return;
    const QStringList lines = script->split("\r\n");
    // After splitting on CR LF, element 0 is the empty line before '@echo off', which puts the
    // extract line at element 14 and the start line at 23.
    QCOMPARE(lines.at(14), extract);
    QCOMPARE(lines.at(23), start);
    QCOMPARE(lines.size(), 29); // 28 lines and the empty rest after the last CR LF

    // A package whose name holds brackets is taken literally, not as a wildcard.
    const std::optional<QString> bracketed =
        updaterscript::compose({"C:/A/K715_UpperComputer.exe", "C:/T[1]/u.zip", "C:/A"});
    // The bracketed package path switches the extract command from -Path to -LiteralPath.
    QVERIFY(bracketed && bracketed->contains("Expand-Archive -LiteralPath 'C:\\T[1]\\u.zip'"));
}

QTEST_GUILESS_MAIN(TestUpdateRules)
#include "tst_updaterules.moc"
