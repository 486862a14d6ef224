/*
 * Tests CommandLine::parse over a table of argument lists. For each list it checks the outcome
 * and, when the outcome is Run, the home folder, bind address and user server that parse stored.
 * It also checks that userServerAddress prefers the command line over the settings file, and the
 * settings file over a built-in default.
 */
#include "TestSupport.h"

#include "app/CommandLine.h"
#include "core/IniSettings.h"

#include <QTest>

class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void userServerFromSettingsOrCommandLine();
};

void tst_CommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QString>("userServer");
    // Outcomes are kept as int so that the data table can hold them in a plain column and compare
    // them with QCOMPARE.
    const int run = int(CommandLine::Outcome::Run);
    const int error = int(CommandLine::Outcome::Error);
    QTest::newRow("nothing") << QStringList{} << run << QString() << QStringLiteral("0.0.0.0") << QString();
    QTest::newRow("everything") << QStringList{QStringLiteral("--home"), QStringLiteral("/tmp/c"), QStringLiteral("--bind"), QStringLiteral("127.0.0.2"),
                                               QStringLiteral("--user-server"), QStringLiteral("127.0.0.1:4000")}
                                << run << QStringLiteral("/tmp/c") << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.1:4000");
    // A host given without a port gets port 80, so "users.example.org" reads back as
    // "users.example.org:80".
    QTest::newRow("user server port defaults to 80") << QStringList{QStringLiteral("--user-server=users.example.org")} << run << QString()
                                                     << QStringLiteral("0.0.0.0") << QStringLiteral("users.example.org:80");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << int(CommandLine::Outcome::ShowHelp) << QString() << QString() << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << int(CommandLine::Outcome::ShowVersion) << QString() << QString() << QString();
    // The bind address must be a literal IPv4 address: the host name localhost here and the IPv6
    // address ::1 in the next row both end in Error.
    QTest::newRow("bad bind") << QStringList{QStringLiteral("--bind"), QStringLiteral("localhost")} << error << QString() << QString() << QString();
    QTest::newRow("bind to IPv6") << QStringList{QStringLiteral("--bind"), QStringLiteral("::1")} << error << QString() << QString() << QString();
    // 99999 is above the largest TCP port, 65535, so the option is refused.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--user-server"), QStringLiteral("h:99999")} << error << QString() << QString() << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << error << QString() << QString() << QString();
    QTest::newRow("stray argument") << QStringList{QStringLiteral("file.mp3")} << error << QString() << QString() << QString();
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, outcome);
    QFETCH(QString, home);
    QFETCH(QString, bind);
    QFETCH(QString, userServer);
    CommandLine options;
    // The program name goes first, as in a real argument list.
    const auto parsed = CommandLine::parse(QStringList{QStringLiteral("cadenzo")} + arguments, options);
    QCOMPARE(int(parsed.outcome), outcome);
    // The help text must name --user-server and must not mention start-page.
    if (parsed.outcome == CommandLine::Outcome::ShowHelp)
        QVERIFY(parsed.text.contains(QStringLiteral("--user-server")) && !parsed.text.contains(QStringLiteral("start-page")));
    if (parsed.outcome == CommandLine::Outcome::ShowVersion)
        QVERIFY(parsed.text.contains(QStringLiteral(CADENZO_VERSION)));
    // Only a Run outcome fills in the options; help, version and error rows stop after their own
    // checks.
    if (parsed.outcome != CommandLine::Outcome::Run)
        return;
    QCOMPARE(options.home, home);
    QCOMPARE(options.bind.toString(), bind);
    QCOMPARE(options.userServer ? options.userServer->toString() : QString(), userServer);
}

void tst_CommandLine::userServerFromSettingsOrCommandLine()
{
    TestHome home;
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    CommandLine none;
    QCOMPARE(userServerAddress(none, settings).toString(), QStringLiteral("127.0.0.1:80"));
    settings.writeString(QStringLiteral("Options"), QStringLiteral("UserServer"), QStringLiteral("users.example.org:8000"));
    QCOMPARE(userServerAddress(none, settings).toString(), QStringLiteral("users.example.org:8000"));
    CommandLine given;
    given.userServer = HostAndPort{QStringLiteral("10.0.0.1"), 80};
    // The value from the command line wins over the UserServer setting written above.
    QCOMPARE(userServerAddress(given, settings).toString(), QStringLiteral("10.0.0.1:80"));
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
