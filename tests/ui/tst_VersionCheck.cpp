/*
 * Tests VersionCheck, which reads progver.txt from the HomeSite in the settings, compares each
 * entry's version with the one in the registry, asks the user about a new one and records it. A
 * Python http.server serves a temporary folder whose progver.txt each test rewrites; Machine
 * bundles the settings, registry and scripted prompter of one install and runs one check until the
 * checked signal arrives. Further tests cover the alert wording, failed downloads, which download
 * addresses may be opened, the line parser, and the limits on entries and bytes read.
 */
#include "../websearch/FixtureHttpServer.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/IniSettings.h"
#include "core/Registry.h"
#include "ui/VersionCheck.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {
// Python's own web server on the test's address, serving a folder of the test.
class WebServer
{
public:
    explicit WebServer(const QString &folder)
    {
        const QString bind = qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1"));
        process_.setWorkingDirectory(folder);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose; -u keeps Python's output unbuffered, so the line naming
        // the port arrives at once.
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                        QStringLiteral("--bind"), bind});
        const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        QByteArray output;
        // Reads until the port line shows up; if no output comes for 30 seconds or the process
        // ends first, base_ stays empty.
        while (process_.waitForReadyRead(30000)) {
            output += process_.readAll();
            // The whole output so far is matched each time, since the line may arrive in pieces.
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                base_ = QStringLiteral("http://%1:%2").arg(bind, match.captured(1));
                break;
            }
        }
    }
    ~WebServer()
    {
        // Killed and then waited for, so the server does not outlive the test.
        process_.kill();
        process_.waitForFinished();
    }
    // Empty when the server did not start.
    QString base() const { return base_; }

private:
    QProcess process_;
    QString base_;
};

// One machine: its program folder with the settings, its registry store, its user.
struct Machine
{
    TestHome home;
    // Settings and registry live in files under a fresh TestHome, so each Machine starts with no
    // version recorded.
    IniSettings settings{home.file(QStringLiteral("Cadenzo.ini"))};
    Registry registry{home.file(QStringLiteral("registry.conf"))};
    ScriptedPrompter prompter;

    // One start's check against the site at `site`; false when it did not finish.
    bool check(const QString &site)
    {
        // Points this start's check at `site`.
        settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"), site);
        VersionCheck versionCheck(settings, registry, prompter);
        QSignalSpy checked(&versionCheck, &VersionCheck::checked);
        versionCheck.CheckNewVersions();
        // True only if checked arrives within 30 seconds.
        return checked.wait(30000);
    }
    QString recorded(const QString &program) const
    {
        // The version stored for `program` under its registry key; empty when none was recorded.
        return registry.readText(VersionCheck::registryKey(program), QStringLiteral("Version"));
    }
};
} // namespace

class tst_VersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void starts_data();
    void starts();
    void alertText();
    void fileNotArrivedRecordsNothing();
    void onlyWebAddressesAreOpened_data();
    void onlyWebAddressesAreOpened();
    void shippedSiteFolder();
    void ExtactProgramInfo_data();
    void ExtactProgramInfo();
    void longVersionFile();
    void endlessVersionFile();

private:
    QTemporaryDir siteFolder_;
    std::unique_ptr<WebServer> server_;
};

void tst_VersionCheck::initTestCase()
{
    // One server for all tests, serving siteFolder_, whose progver.txt each test overwrites.
    server_ = std::make_unique<WebServer>(siteFolder_.path());
    QVERIFY2(!server_->base().isEmpty(), "python3 -m http.server did not start");
}

void tst_VersionCheck::starts_data()
{
    QTest::addColumn<QStringList>("versionFiles"); // what the site serves at each start
    QTest::addColumn<QList<int>>("alerts");        // alerts shown at each start
    QTest::addColumn<QString>("recorded");         // X's recorded version at the end

    // Name, version, description and download address, separated by tabs, one entry per line.
    const QString line = QStringLiteral("%1\t%2\tThe new one.\thttp://example.org/get\n");
    // The first start only records 1.0, the change to 1.1 alerts, and 1.1 again stays quiet.
    QTest::newRow("first sight, a change, the same again")
        << QStringList{line.arg("X", "1.0"), line.arg("X", "1.1"), line.arg("X", "1.1")} << QList<int>{0, 1, 0}
        << QStringLiteral("1.1");
    // A leading * makes the entry alert even when the version is unchanged; it is still recorded
    // under X, without the star.
    QTest::newRow("forced entry alerts at every start after the first")
        << QStringList{line.arg("*X", "1.1"), line.arg("*X", "1.1"), line.arg("*X", "1.1")} << QList<int>{0, 1, 1}
        << QStringLiteral("1.1");
    // "1.1" and "1.10" differ as text, so the second start counts as new.
    QTest::newRow("versions compare as text")
        << QStringList{line.arg("X", "1.1"), line.arg("X", "1.10")} << QList<int>{0, 1} << QStringLiteral("1.10");
    // CR LF endings, a blank line and a line without tabs are passed over, and Y's entries go
    // under their own key.
    QTest::newRow("other entries and stray lines leave X alone")
        << QStringList{line.arg("X", "2") + QStringLiteral("\r\n\r\nno tabs here\r\n") + line.arg("Y", "1"),
                       line.arg("Y", "2") + line.arg("X", "2")}
        << QList<int>{0, 1} << QStringLiteral("2");
}

void tst_VersionCheck::starts()
{
    QFETCH(QStringList, versionFiles);
    QFETCH(QList<int>, alerts);
    QFETCH(QString, recorded);

    Machine machine; // every question answered No: the new version is recorded all the same
    for (int start = 0; start < versionFiles.size(); ++start) {
        QVERIFY(writeFile(siteFolder_.filePath(QStringLiteral("progver.txt")), versionFiles.at(start).toUtf8()));
        // Counting the difference at each start keeps earlier alerts out of this start's count.
        const qsizetype before = machine.prompter.count(QStringLiteral("yesno"));
        QVERIFY(machine.check(server_->base()));
        QCOMPARE(machine.prompter.count(QStringLiteral("yesno")) - before, alerts.at(start));
    }
    QCOMPARE(machine.recorded(QStringLiteral("X")), recorded);
    // Every answer was No, so no address is opened.
    QVERIFY(machine.prompter.opened.isEmpty());
    QVERIFY(machine.home.errorLogLines().isEmpty());
}

void tst_VersionCheck::alertText()
{
    Machine machine;
    // With 4.0 already recorded, 4.1 is news on the very first check.
    machine.registry.writeText(VersionCheck::registryKey(QStringLiteral("Cadenzo")), QStringLiteral("Version"),
                               QStringLiteral("4.0"));
    machine.prompter.yesNoAnswers = {true};
    QVERIFY(writeFile(siteFolder_.filePath(QStringLiteral("progver.txt")),
                      "*Cadenzo\t4.1\tFaster searches.\thttps://example.org/cadenzo/get?x=1\n"));
    QVERIFY(machine.check(server_->base()));
    QCOMPARE(machine.prompter.asked.size(), 1);
    // The exact wording: the version in parentheses, then the description between blank lines.
    QCOMPARE(machine.prompter.asked.first().text,
             QStringLiteral("A new version (4.1) of Cadenzo has been released. \n\nFaster searches.\n\nDownload it Now?"));
    // A Yes opens the entry's address as written, query included.
    QCOMPARE(machine.prompter.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/cadenzo/get?x=1"))}));
    QCOMPARE(machine.recorded(QStringLiteral("Cadenzo")), QStringLiteral("4.1"));
}

void tst_VersionCheck::fileNotArrivedRecordsNothing()
{
    Machine machine;
    QVERIFY(writeFile(siteFolder_.filePath(QStringLiteral("progver.txt")), "X\t1.0\td\thttp://example.org/\n"));
    // The check still finishes, but nothing from the failed download is recorded.
    QVERIFY(machine.check(server_->base() + QStringLiteral("/missing"))); // an error page
    QVERIFY(machine.recorded(QStringLiteral("X")).isEmpty());

    QTcpServer closed; // an address where nothing listens any more
    QVERIFY(closed.listen(QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")))));
    // The port is taken while listening and then freed, so nothing answers at that address.
    const QString gone = QStringLiteral("http://%1:%2").arg(closed.serverAddress().toString()).arg(closed.serverPort());
    closed.close();
    // An unreachable site still ends in checked, with no prompt and nothing recorded.
    QVERIFY(machine.check(gone));
    QVERIFY(machine.recorded(QStringLiteral("X")).isEmpty());
    QCOMPARE(machine.prompter.count(QStringLiteral("yesno")), 0);
}

void tst_VersionCheck::onlyWebAddressesAreOpened_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << QStringLiteral("http://example.org/get") << true;
    // The scheme is matched regardless of case.
    QTest::newRow("https") << QStringLiteral("HTTPS://example.org/get") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("plain path") << QStringLiteral("/usr/bin/xterm") << false;
    QTest::newRow("other scheme") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_VersionCheck::onlyWebAddressesAreOpened()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    Machine machine;
    machine.prompter.yesNoAnswers = {true};
    VersionCheck versionCheck(machine.settings, machine.registry, machine.prompter);
    // Calls the alert directly with the four fields, the address last.
    versionCheck.AlertNewVersion({QStringLiteral("X"), QStringLiteral("2"), QStringLiteral("d"), address});
    QCOMPARE(machine.prompter.opened.size(), opened ? 1 : 0);
    // Each refused address writes one error log line; an opened one writes none.
    QCOMPARE(machine.home.errorLogLines().size(), opened ? 0 : 1);
}

void tst_VersionCheck::shippedSiteFolder()
{
    // The site folder shipped with the program holds a version file of its own.
    Machine machine;
    // A file: URL works as HomeSite too.
    const QString site = QUrl::fromLocalFile(sourceDir() + QStringLiteral("/data/site")).toString();
    QVERIFY(machine.check(site));
    // A first sight records the shipped version without asking.
    QCOMPARE(machine.recorded(QStringLiteral("Cadenzo")), QStringLiteral("4.0 beta 9"));
    QCOMPARE(machine.prompter.count(QStringLiteral("yesno")), 0);
}

void tst_VersionCheck::ExtactProgramInfo_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("four fields") << QStringLiteral("A\t1\tdesc\thttp://x/") << QStringList{"A", "1", "desc", "http://x/"};
    // Only the first three tabs split the line; any further tabs stay in the address.
    QTest::newRow("tabs in the address") << QStringLiteral("A\t1\td\tu\tv") << QStringList{"A", "1", "d", "u\tv"};
    // With only two tabs, the text after the last tab is the address and the description stays
    // empty.
    QTest::newRow("two tabs") << QStringLiteral("A\t1\trest") << QStringList{"A", "1", "", "rest"};
    // Without a tab, the whole line is the address.
    QTest::newRow("no tab") << QStringLiteral("just text") << QStringList{"", "", "", "just text"};
    QTest::newRow("empty") << QString() << QStringList{"", "", "", ""};
}

void tst_VersionCheck::ExtactProgramInfo()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    const ProgramInfo info = VersionCheck::ExtactProgramInfo(line);
    QCOMPARE((QStringList{info.ProgramName, info.ProgramVersion, info.ProgramDescription, info.DownloadAddress}), fields);
}

void tst_VersionCheck::longVersionFile()
{
    // Thousands of entries: the first ones are looked at, the rest left alone.
    QByteArray file;
    // 5000 entries, well beyond MaxEntries.
    for (int i = 0; i < 5000; ++i)
        file += "P" + QByteArray::number(i) + "\t1.0\tOne of many.\thttp://example.org/get\n";
    QVERIFY(writeFile(siteFolder_.filePath(QStringLiteral("progver.txt")), file));
    Machine machine;
    QVERIFY(machine.check(server_->base()));
    QCOMPARE(machine.recorded(QStringLiteral("P0")), QStringLiteral("1.0"));
    // Entries P0 to P(MaxEntries - 1) are recorded; P(MaxEntries) and every later one are not.
    QCOMPARE(machine.recorded(QStringLiteral("P%1").arg(VersionCheck::MaxEntries - 1)), QStringLiteral("1.0"));
    QVERIFY(machine.recorded(QStringLiteral("P%1").arg(VersionCheck::MaxEntries)).isEmpty());
    QVERIFY(machine.recorded(QStringLiteral("P4999")).isEmpty());
}

void tst_VersionCheck::endlessVersionFile()
{
    // A site that sends its version file without end: its first entries count, the rest is
    // never read.
    FixtureHttpServer site{QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")))};
    QVERIFY(site.listening());
    FixtureHttpServer::Response endless{200, "text/plain", "X\t2.0\tThe new one.\thttp://example.org/get\r\n"};
    // Up to 64 MiB follow the first entry, sent in writes of 64 KiB of CR LF pairs, with no
    // Content-Length.
    endless.endless = 64 * 1024 * 1024;
    endless.filler = QByteArray("\r\n").repeated(32 * 1024);
    site.route("/progver.txt", endless);
    Machine machine;
    QVERIFY(machine.check(site.base()));
    // The entry at the very start is still recorded.
    QCOMPARE(machine.recorded(QStringLiteral("X")), QStringLiteral("2.0"));
    // Reading must stop near MaxVersionFileBytes; the 16 MiB allowance covers what was already
    // sent before the reader stopped.
    QVERIFY2(site.streamedBytes() < VersionCheck::MaxVersionFileBytes + 16 * 1024 * 1024,
             qPrintable(QString::number(site.streamedBytes())));
    QVERIFY(machine.home.errorLogLines().isEmpty());
}

QTEST_GUILESS_MAIN(tst_VersionCheck)
#include "tst_VersionCheck.moc"
