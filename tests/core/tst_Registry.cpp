/*
 * Tests three groups of small helpers. RegisterInstall and GetGoZillaPath write and read entries
 * in a Registry kept as a file inside the test home. PlayMP3 and CallBrowser open a file or URL
 * through a prompter and log their own name when opening fails. HostAndPort::parse splits text
 * into a host and an optional port. The prompter is a ScriptedPrompter that records each URL it is
 * asked to open and can be told to fail.
 */
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/DesktopActions.h"
#include "core/HostAndPort.h"
#include "core/Registry.h"

#include <QSettings>
#include <QTest>

// The registry helpers, the desktop helpers and the address parser.
class tst_Registry : public QObject
{
    Q_OBJECT
private slots:
    void registerInstallWritesBothKeys();
    void goZillaPathIsEmptyWithoutTheDownloadManager();
    void goZillaPathIsReadWhenPresent();
    void desktopHelpersGoThroughThePrompter();
    void hostAndPort_data();
    void hostAndPort();
};

void tst_Registry::registerInstallWritesBothKeys()
{
    TestHome home;
    Registry registry(home.file(QStringLiteral("config/Velms/Cadenzo.conf")));
    RegisterInstall(registry, QStringLiteral("4.0"), QStringLiteral("/opt/cadenzo/bin/cadenzo"));
    // A second Registry on the same file checks what was saved rather than what the first object
    // holds.
    Registry again(registry.filePath());
    // Keys are backslash-separated paths, with the value name passed separately. The install path
    // is stored under two different keys, and the version under the first of them.
    QCOMPARE(again.readText(QStringLiteral("Software\\Velm's Cadenzo\\Version"), QStringLiteral("Module Name")),
             QStringLiteral("/opt/cadenzo/bin/cadenzo"));
    QCOMPARE(again.readText(QStringLiteral("Software\\Velm's Cadenzo\\Version"), QStringLiteral("revision")), QStringLiteral("4.0"));
    QCOMPARE(again.readText(QStringLiteral("Software\\Velms\\Swapwell\\Startup"), QStringLiteral("Cadenzo")),
             QStringLiteral("/opt/cadenzo/bin/cadenzo"));
}

void tst_Registry::goZillaPathIsEmptyWithoutTheDownloadManager()
{
    TestHome home;
    const Registry registry(home.file(QStringLiteral("Cadenzo.conf")));
    // With nothing written, the lookup gives an empty QString rather than an error.
    QCOMPARE(GetGoZillaPath(registry), QString());
}

void tst_Registry::goZillaPathIsReadWhenPresent()
{
    TestHome home;
    Registry registry(home.file(QStringLiteral("Cadenzo.conf")));
    registry.writeText(QStringLiteral("Software\\Go!Zilla\\Version"), QStringLiteral("Module Name"), QStringLiteral("/usr/bin/gozilla"));
    QCOMPARE(GetGoZillaPath(registry), QStringLiteral("/usr/bin/gozilla"));
}

void tst_Registry::desktopHelpersGoThroughThePrompter()
{
    TestHome home;
    ScriptedPrompter prompter;
    // A local path is turned into a file URL with QUrl::fromLocalFile, so the blank in it stays
    // part of the path.
    PlayMP3(prompter, QStringLiteral("/music/a song.mp3"));
    CallBrowser(prompter, QStringLiteral("http://example.org/Cadenzo/help.html"));
    QCOMPARE(prompter.opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/music/a song.mp3")),
                                           QUrl(QStringLiteral("http://example.org/Cadenzo/help.html"))}));
    // Once opening fails, each helper logs its own name once, in call order, and nothing is added
    // to opened.
    prompter.openSucceeds = false;
    PlayMP3(prompter, QStringLiteral("/music/b.mp3"));
    CallBrowser(prompter, QStringLiteral("http://example.org/"));
    QCOMPARE(home.errorLogLines(), (QStringList{QStringLiteral("Error in function:\tPlayMP3"),
                                                QStringLiteral("Error in function:\tCallBrowser")}));
}

void tst_Registry::hostAndPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // A missing port takes the default 80 passed to parse. Both port 0 and port 70000 are
    // rejected, as is text with no host or a port that is not a number.
    QTest::newRow("host only") << QStringLiteral("127.0.0.1") << true << QStringLiteral("127.0.0.1") << 80;
    QTest::newRow("host and port") << QStringLiteral("users.example.org:4000") << true << QStringLiteral("users.example.org") << 4000;
    QTest::newRow("port zero") << QStringLiteral("h:0") << false << QString() << 0;
    QTest::newRow("port too big") << QStringLiteral("h:70000") << false << QString() << 0;
    QTest::newRow("no host") << QStringLiteral(":80") << false << QString() << 0;
    QTest::newRow("not a number") << QStringLiteral("h:http") << false << QString() << 0;
    QTest::newRow("empty") << QString() << false << QString() << 0;
}

void tst_Registry::hostAndPort()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    // parse returns an optional; host and port are compared only when it holds a value.
    const auto parsed = HostAndPort::parse(text, 80);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(parsed->host, host);
        // The cast gives QCOMPARE two ints, whatever type the port field has.
        QCOMPARE(int(parsed->port), port);
    }
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_Registry.moc"
