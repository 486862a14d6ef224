// cadenzo-node and cadenzo-ctl as programs: what a node says and does before it shares (an
// incomplete profile, a folder already in use), its scan progress, and the control client's
// answers when a node runs and when none does.

#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 60000;

QString testBind() { return qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")); }

// A program folder's settings with the given [Options] lines.
bool writeProfile(const TestHome &home, const QString &options)
{
    return writeFile(home.file(QStringLiteral("Cadenzo.ini")), (QStringLiteral("[Options]\r\n") + options).toUtf8());
}

QString completeProfile(const TestHome &home)
{
    // The user server is a port nobody listens on: the node keeps trying, which is fine here.
    return QStringLiteral("NickName=ann\r\nConnectionType=7\r\nBaseDir=%1\r\nUserServer=%2:9\r\n")
        .arg(home.file(QStringLiteral("share/")), testBind());
}

// A program run without any display, ended with the test.
struct Run
{
    explicit Run(const QString &program, const QStringList &args, const QStringList &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &setting : extraEnvironment)
            env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(program, args);
    }
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

int ctl(const TestHome &home, const QStringList &args, QByteArray *out = nullptr)
{
    return runProgram(builtProgram(QStringLiteral("cadenzo-ctl")), QStringList{QStringLiteral("--home"), home.path()} + args, out);
}

} // namespace

class tst_ShareNodeProgram : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void incompleteProfileIsRefused_data();
    void incompleteProfileIsRefused();
    void sharesUntilQuit();
    void controlClientWithoutProgram();
    void deadUserServerIsToldOnce();
};

void tst_ShareNodeProgram::incompleteProfileIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("no settings yet") << "cadenzo-node" << QStringList() << QString()
                                     << "section [Options] lacks NickName, ConnectionType, BaseDir";
    QTest::newRow("no folder") << "cadenzo-node" << QStringList() << "NickName=ann\r\nConnectionType=3\r\n"
                               << "section [Options] lacks BaseDir";
    QTest::newRow("desktop program, --headless") << "cadenzo" << QStringList{QStringLiteral("--headless")}
                                                 << "NickName=ann\r\nBaseDir=/srv/music/\r\n"
                                                 << "section [Options] lacks ConnectionType";
    QTest::newRow("nick too long") << "cadenzo-node" << QStringList() << "NickName=annabellee\r\nConnectionType=3\r\nBaseDir=/srv/\r\n"
                                   << "is not valid:";
}

void tst_ShareNodeProgram::incompleteProfileIsRefused()
{
    QFETCH(QString, program);
    QFETCH(QStringList, extraArgs);
    QFETCH(QString, options);
    QFETCH(QString, message);
    TestHome home;
    if (!options.isEmpty())
        QVERIFY(writeProfile(home, options));
    Run node(builtProgram(program), extraArgs + QStringList{QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), testBind()});
    QVERIFY(node.process.waitForFinished(WaitMs));
    const QString said = QString::fromLocal8Bit(node.process.readAllStandardError());
    QCOMPARE(node.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(node.process.exitCode(), 2);
    QVERIFY2(said.contains(message), qPrintable(said));
    QVERIFY2(said.contains(home.file(QStringLiteral("Cadenzo.ini"))), qPrintable(said));
}

void tst_ShareNodeProgram::sharesUntilQuit()
{
    TestHome home;
    QVERIFY(Mp3Maker::make(home.file(QStringLiteral("share/One.mp3")), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
    QVERIFY(Mp3Maker::make(home.file(QStringLiteral("share/Live/Two.mp3")), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
    QVERIFY(writeProfile(home, completeProfile(home)));
    const QStringList args{QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), testBind()};
    Run node(builtProgram(QStringLiteral("cadenzo-node")), args);
    QVERIFY(node.process.waitForStarted());

    // The scan reports on standard error and ends with its counts.
    QByteArray said;
    QSignalSpy output(&node.process, &QProcess::readyReadStandardError);
    while (!said.contains("Scan done:")) {
        QVERIFY2(output.wait(WaitMs), said.constData());
        said += node.process.readAllStandardError();
    }
    QVERIFY2(said.contains("Scan done: 2 songs"), said.constData());
    QVERIFY2(said.contains("Scanning"), said.constData());

    // A second program on the same folder is refused, and leaves the first one's socket alone.
    Run second(builtProgram(QStringLiteral("cadenzo-node")), args);
    QVERIFY(second.process.waitForFinished(WaitMs));
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(second.process.readAllStandardError()).contains(QLatin1String("already runs")));

    QByteArray out;
    QCOMPARE(ctl(home, {QStringLiteral("status")}, &out), 0);
    QVERIFY2(out.contains("nick: ann\n") && out.contains("songs: 2\n") && out.contains("signedOn: no\n"), out.constData());
    // A program folder given relative to the working folder is the same folder.
    {
        const QFileInfo folder(home.path());
        QProcess relative;
        relative.setWorkingDirectory(folder.dir().path());
        relative.start(builtProgram(QStringLiteral("cadenzo-ctl")),
                       {QStringLiteral("--home"), QStringLiteral("./") + folder.fileName(), QStringLiteral("status")});
        QVERIFY(relative.waitForFinished(WaitMs));
        QCOMPARE(relative.exitCode(), 0);
        QVERIFY2(relative.readAllStandardOutput().contains("nick: ann\n"), relative.readAllStandardError().constData());
    }
    // An unknown command is an error for the caller, and the node carries on.
    QCOMPARE(ctl(home, {QStringLiteral("fly")}), 1);
    QCOMPARE(ctl(home, {QStringLiteral("--json"), QStringLiteral("quit")}, &out), 0);
    QCOMPARE(out.trimmed(), QByteArray(R"({"data":"ending","ok":true})"));
    QVERIFY(node.process.waitForFinished(WaitMs));
    QCOMPARE(node.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(node.process.exitCode(), 0);
    QVERIFY(!QFile::exists(home.file(QStringLiteral("control.sock"))));
}

void tst_ShareNodeProgram::controlClientWithoutProgram()
{
    TestHome home;
    QProcess client;
    client.start(builtProgram(QStringLiteral("cadenzo-ctl")), {QStringLiteral("--home"), home.path(), QStringLiteral("status")});
    QVERIFY(client.waitForFinished(WaitMs));
    QCOMPARE(client.exitCode(), 1);
    const QByteArray said = client.readAllStandardError();
    QVERIFY2(said.startsWith("No Cadenzo is running with the program folder") && said.count('\n') == 1, said.constData());
    QVERIFY(client.readAllStandardOutput().isEmpty());
}

void tst_ShareNodeProgram::deadUserServerIsToldOnce()
{
    // Nothing listens at the user server's port: every sign-on is refused at once. The node
    // signs on again only after a pause (seconds), and says so once.
    TestHome home;
    QVERIFY(Mp3Maker::make(home.file(QStringLiteral("share/One.mp3")), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
    QVERIFY(writeProfile(home, completeProfile(home)));
    Run node(builtProgram(QStringLiteral("cadenzo-node")), {QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), testBind()},
             {QStringLiteral("QT_LOGGING_RULES=cadenzo.peer.debug=true")});
    QVERIFY(node.process.waitForStarted());
    QByteArray said;
    QSignalSpy output(&node.process, &QProcess::readyReadStandardError);
    while (!said.contains("did not answer the sign-on")) {
        QVERIFY2(output.wait(WaitMs), said.constData());
        said += node.process.readAllStandardError();
    }
    // A while of the node's life (two control requests), then its end: everything it said.
    QCOMPARE(ctl(home, {QStringLiteral("status")}), 0);
    QCOMPARE(ctl(home, {QStringLiteral("quit")}), 0);
    QVERIFY(node.process.waitForFinished(WaitMs));
    said += node.process.readAllStandardError();
    QVERIFY2(said.count("did not answer the sign-on") == 1, said.right(2000).constData());
    QVERIFY2(said.count("signing on as") <= 3, said.right(2000).constData());
}

QTEST_GUILESS_MAIN(tst_ShareNodeProgram)
#include "tst_ShareNodeProgram.moc"
