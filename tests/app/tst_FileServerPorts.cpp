// The file server's fixed ports: "SharePort" fixes the control port and the passive data
// connections of a standard FTP client (curl) use only the ports of "PassivePorts", or the 8
// above the control port when the key is missing, so a user can forward them on the router.

#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 60000;

QString testBind() { return qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")); }

// The data ports that the server's "227" replies name in curl's account of its session.
QList<int> passivePorts(const QByteArray &curlTrace)
{
    QList<int> ports;
    static const QRegularExpression reply(QStringLiteral(R"(227 Entering Passive Mode \(\d+,\d+,\d+,\d+,(\d+),(\d+)\))"));
    for (auto it = reply.globalMatch(QString::fromLatin1(curlTrace)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ports << match.captured(1).toInt() * 256 + match.captured(2).toInt();
    }
    return ports;
}

} // namespace

class tst_FileServerPorts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void passiveTransfersUseTheRange_data();
    void passiveTransfersUseTheRange();
};

void tst_FileServerPorts::passiveTransfersUseTheRange_data()
{
    QTest::addColumn<QString>("passiveSetting"); // empty: the key is missing
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // Fixed ports lie below the system's ephemeral ports (32768 and up), where a port drawn by
    // the system could not pass for one of the range.
    QTest::newRow("PassivePorts given") << QStringLiteral("21500-21501") << 21500 << 21501;
    QTest::newRow("the 8 above SharePort") << QString() << 21001 << 21008;
}

void tst_FileServerPorts::passiveTransfersUseTheRange()
{
    QFETCH(QString, passiveSetting);
    QFETCH(int, first);
    QFETCH(int, last);
    TestHome home;
    for (const QString &name : {QStringLiteral("One.mp3"), QStringLiteral("Two.mp3"), QStringLiteral("Three.mp3")})
        QVERIFY(Mp3Maker::make(home.file(QStringLiteral("share/") + name), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
    QString options = QStringLiteral("[Options]\r\nNickName=ann\r\nConnectionType=7\r\nBaseDir=%1\r\nUserServer=%2:9\r\n"
                                     "SharePort=21000\r\n")
                          .arg(home.file(QStringLiteral("share/")), testBind());
    if (!passiveSetting.isEmpty())
        options += QStringLiteral("PassivePorts=%1\r\n").arg(passiveSetting);
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")), options.toUtf8()));

    QProcess node;
    node.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    node.start(builtProgram(QStringLiteral("cadenzo-node")),
               {QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), testBind()});
    QByteArray said;
    QSignalSpy output(&node, &QProcess::readyReadStandardError);
    while (!said.contains("File server on port")) {
        QVERIFY2(output.wait(WaitMs), said.constData());
        said += node.readAllStandardError();
    }
    QVERIFY2(said.contains("File server on port 21000;"), said.constData());

    // Three songs over one control connection: three passive data connections.
    const QString base = QStringLiteral("ftp://bt38w961:7r2m58x6@%1:21000/").arg(testBind());
    QStringList args{QStringLiteral("-sS"), QStringLiteral("-v"), QStringLiteral("--ftp-pasv"),
                     QStringLiteral("--disable-epsv"), QStringLiteral("--max-time"), QStringLiteral("30")};
    for (const QString &name : {QStringLiteral("One.mp3"), QStringLiteral("Two.mp3"), QStringLiteral("Three.mp3")})
        args << base + name << QStringLiteral("-o") << home.file(QStringLiteral("got-") + name);
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    QVERIFY(curl.waitForFinished(WaitMs));
    const QByteArray trace = curl.readAllStandardError();
    QCOMPARE(curl.exitCode(), 0);
    const QList<int> ports = passivePorts(trace);
    QVERIFY2(ports.size() == 3, trace.constData());
    for (int port : ports)
        QVERIFY2(port >= first && port <= last, qPrintable(QStringLiteral("passive port %1").arg(port)));
    QCOMPARE(readFile(home.file(QStringLiteral("got-Two.mp3"))), readFile(home.file(QStringLiteral("share/Two.mp3"))));

    node.terminate();
    QVERIFY(node.waitForFinished(WaitMs));
}

QTEST_GUILESS_MAIN(tst_FileServerPorts)
#include "tst_FileServerPorts.moc"
