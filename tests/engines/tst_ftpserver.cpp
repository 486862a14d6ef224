// Our FTP server on loopback, driven by raw command lines, by Python's ftplib, curl and lftp.

#include "FtpTestClient.h"
#include "TestSupport.h"

#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpServer.h"
#include "engines/ftp/FtpServerEvents.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Accepts user "u" with password "p" into the share; refuses folders named "forbidden".
class TestOwner : public TFtpServerEvents
{
public:
    QString share;
    void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &user, const QString &password,
                               bool &authenticated) override
    {
        authenticated = user == QLatin1String("u") && password == QLatin1String("p");
        if (authenticated)
            client.setHomeFolder(share);
    }
    void FtpServerChangeDirectory(TFtpCtrlSocket &, const QString &directory, bool &allowed) override
    {
        if (directory.endsWith(QLatin1String("/forbidden/")))
            allowed = false;
    }
};

struct Fixture
{
    Fixture()
    {
        root = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
        share = root + QStringLiteral("share/");
        owner.share = share;
        song = patternBytes(1000, 1);
        big = patternBytes(3 * 1024 * 1024 + 123, 2);
        writeFile(share + QStringLiteral("song.mp3"), song);
        writeFile(share + QStringLiteral("big.bin"), big);
        writeFile(share + QStringLiteral(".hidden"), "x");
        writeFile(share + QStringLiteral("sub/inner.mp3"), "inner");
        QDir().mkpath(share + QStringLiteral("sub/deeper"));
        QDir().mkpath(share + QStringLiteral("forbidden"));
        writeFile(root + QStringLiteral("outside/secret.txt"), "secret");
        QFile::link(root + QStringLiteral("outside"), share + QStringLiteral("escape"));
        server.setAddress(QHostAddress::LocalHost);
        server.setEvents(&owner);
    }
    quint16 start()
    {
        return server.start() ? server.serverPort() : 0;
    }

    TestHome home;
    QTemporaryDir dir;
    QString root;
    QString share;
    QByteArray song;
    QByteArray big;
    TestOwner owner;
    TFtpServer server;
};
} // namespace

class TestFtpServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replies_data();
    void replies();
    void seventhClientTurnedAway();
    void addressLimit();
    void idleConnectionClosed();
    void unusedPassivePortClosed();
    void passiveConnectionFromOtherAddressDropped();
    void activeRetrieveWithRestart();
    void listings();
    void abortDuringTransfer();
    void endlessLineBounded();
    void ftplibSession();
    void curlDownloads();
    void lftpDownloads();
};

void TestFtpServer::replies_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("expected"); // the last reply; "$HOME" is the share, "*" ends a prefix

    using L = QList<QByteArray>;
    QTest::newRow("noop before login") << false << L{"NOOP hello"} << "200 Ok. Parameter was 'hello'.";
    QTest::newRow("retr before login") << false << L{"RETR song.mp3"} << "530 Please login with USER and PASS.";
    QTest::newRow("syst before login") << false << L{"SYST"} << "530 Please login with USER and PASS.";
    QTest::newRow("pass without user") << false << L{"PASS p"} << "503 Login with USER first.";
    QTest::newRow("user") << false << L{"USER bob"} << "331 Password required for bob.";
    QTest::newRow("wrong password") << false << L{"USER u", "PASS x"} << "530 Login incorrect.";
    QTest::newRow("pass after refusal") << false << L{"USER u", "PASS x", "PASS p"} << "503 Login with USER first.";
    QTest::newRow("login") << false << L{"USER u", "PASS p"} << "230 User u logged in.";
    QTest::newRow("lower case, blanks") << false << L{"  user \t  u", "pass p"} << "230 User u logged in.";
    QTest::newRow("noop keeps inner blanks") << false << L{"noop    a  b"} << "200 Ok. Parameter was 'a  b'.";
    QTest::newRow("unknown keyword") << false << L{"FEAT x"} << "500 'FEAT': command not understood.";
    QTest::newRow("no keyword") << false << L{"  *x"} << "500 '  *x': command not understood.";
    QTest::newRow("empty line") << false << L{""} << "500 '': command not understood.";
    QTest::newRow("stru") << false << L{"STRU F"} << "200 Ok. STRU parameter 'F' ignored.";
    QTest::newRow("abor before login") << false << L{"ABOR"} << "225 ABOR command successful.";
    QTest::newRow("cr in parameter") << false << L{"NOOP a\rb"} << "200 Ok. Parameter was 'a b'.";
    QTest::newRow("telnet interrupt") << false << L{"\xff\xf4\xff\xf2NOOP x"} << "200 Ok. Parameter was 'x'.";
    QTest::newRow("synch without urgent byte") << false << L{"\xff\xf4\xff" "ABOR"} << "225 ABOR command successful.";
    QTest::newRow("escaped 255") << false << L{"NOOP \xff\xff"} << QString::fromUtf8("200 Ok. Parameter was '\xef\xbf\xbd'.");
    QTest::newRow("syst") << true << L{"SYST"} << "215 UNIX Type: L8 Internet Component Suite";
    QTest::newRow("type i") << true << L{"TYPE I"} << "200 Type set to I.";
    QTest::newRow("type a lower") << true << L{"type a"} << "200 Type set to A.";
    QTest::newRow("type x") << true << L{"TYPE X"} << "500 'TYPE X': command not understood.";
    QTest::newRow("pwd") << true << L{"PWD"} << "257 \"$HOME\" is current directory.";
    QTest::newRow("xpwd") << true << L{"XPWD"} << "257 \"$HOME\" is current directory.";
    QTest::newRow("cwd sub") << true << L{"CWD sub"} << "250 CWD command successful. \"$HOMEsub/\" is current directory.";
    QTest::newRow("cwd backslash") << true << L{"CWD sub\\deeper"} << "250 CWD command successful. \"$HOMEsub/deeper/\" is current directory.";
    QTest::newRow("cdup") << true << L{"CWD sub/deeper", "CDUP"} << "250 CWD command successful. \"$HOMEsub/\" is current directory.";
    QTest::newRow("cwd .. from home") << true << L{"CWD .."} << "501 CWD failed. No permission";
    QTest::newRow("cwd .. keeps folder") << true << L{"CWD ..", "PWD"} << "257 \"$HOME\" is current directory.";
    QTest::newRow("cwd absolute outside") << true << L{"CWD /tmp"} << "501 CWD failed. No permission";
    QTest::newRow("cwd symlink out") << true << L{"CWD escape"} << "501 CWD failed. No permission";
    QTest::newRow("cwd missing") << true << L{"CWD nothing"} << "501 CWD failed. No permission";
    QTest::newRow("cwd refused by owner") << true << L{"CWD forbidden", "PWD"} << "257 \"$HOME\" is current directory.";
    QTest::newRow("cwd unc") << true << L{"CWD \\\\server\\x"} << "501 CWD failed. Cannot accept UNC path";
    QTest::newRow("cwd dot") << true << L{"CWD ./sub"} << "501 CWD failed. Cannot accept relative path using dot notation";
    QTest::newRow("rest 0") << true << L{"REST 0"} << "501 Required byte offset parameter bad or missing.";
    QTest::newRow("rest negative") << true << L{"REST -5"} << "501 Required byte offset parameter bad or missing.";
    QTest::newRow("rest text") << true << L{"REST abc"} << "501 Syntax error in parameter: abc.";
    QTest::newRow("rest 100") << true << L{"REST 100"} << "350 REST supported. Ready to resume at byte offset 100.";
    QTest::newRow("size") << true << L{"SIZE song.mp3"} << "213 1000";
    QTest::newRow("size missing") << true << L{"SIZE none.mp3"} << "550 Command failed: File not found.";
    QTest::newRow("size outside") << true << L{"SIZE escape/secret.txt"} << "550 Command failed: File not found.";
    QTest::newRow("size empty") << true << L{"SIZE"} << "501 Syntax error in parameter.";
    QTest::newRow("retr missing") << true << L{"RETR none.mp3"} << "500 Cannot RETR.";
    QTest::newRow("retr outside") << true << L{"RETR ../outside/secret.txt"} << "500 Cannot RETR.";
    QTest::newRow("retr through symlink") << true << L{"RETR escape/secret.txt"} << "500 Cannot RETR.";
    QTest::newRow("retr without data port") << true << L{"RETR song.mp3"} << "425 Can't open data connection.";
    QTest::newRow("port") << true << L{"PORT 127,0,0,1,4,0"} << "200 Port command successful.";
    QTest::newRow("port privileged") << true << L{"PORT 127,0,0,1,0,21"} << "501 Invalid PORT command.";
    QTest::newRow("port other host") << true << L{"PORT 10,1,2,3,4,0"} << "501 Invalid PORT command.";
    QTest::newRow("port short") << true << L{"PORT 1,2,3"} << "501 Invalid PORT command.";
    QTest::newRow("port over 255") << true << L{"PORT 127,0,0,1,300,1"} << "501 Invalid PORT command.";
    QTest::newRow("pasv") << true << L{"PASV"} << "227 Entering Passive Mode (127,0,0,1,*";
    QTest::newRow("stor") << true << L{"STOR x.mp3"} << "501 Permission Denied";
    QTest::newRow("appe") << true << L{"APPE song.mp3"} << "550 APPE failed.";
    QTest::newRow("dele") << true << L{"DELE song.mp3"} << "450 File 'song.mp3' can't be deleted.";
    QTest::newRow("dele empty") << true << L{"DELE"} << "501 Syntax error in parameter.";
    QTest::newRow("rnfr") << true << L{"RNFR song.mp3"} << "350 File exists, ready for destination name.";
    QTest::newRow("rnto") << true << L{"RNFR song.mp3", "RNTO new.mp3"} << "450 File 'song.mp3' can't be renamed.";
    QTest::newRow("rnfr missing") << true << L{"RNFR none.mp3"} << "550 'none.mp3': no such file or directory.";
    QTest::newRow("rnfr empty") << true << L{"RNFR"} << "501 Syntax error is parameter.";
    QTest::newRow("rnto alone") << true << L{"RNTO x"} << "550 'x': no such file or directory.";
    QTest::newRow("mkd") << true << L{"MKD new"} << "550 'new': can't create directory.";
    QTest::newRow("xmkd empty") << true << L{"XMKD"} << "501 Syntax error in parameter.";
    QTest::newRow("rmd") << true << L{"RMD sub"} << "550 'sub': can't remove directory.";
    QTest::newRow("xrmd") << true << L{"XRMD sub"} << "550 'sub': can't remove directory.";
    QTest::newRow("quit") << true << L{"QUIT"} << "221 Goodbye.";
}

void TestFtpServer::replies()
{
    QFETCH(bool, login);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, expected);
    Fixture f;
    const quint16 port = f.start();
    QVERIFY(port != 0);
    FtpTestClient client;
    QCOMPARE(client.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    if (login)
        QVERIFY(client.login("u", "p"));
    QString reply;
    for (const QByteArray &line : std::as_const(lines))
        reply = client.command(line);
    expected.replace(QLatin1String("$HOME"), f.share);
    if (expected.endsWith(QLatin1Char('*')))
        QVERIFY2(reply.startsWith(expected.chopped(1)), qPrintable(reply));
    else
        QCOMPARE(reply, expected);
    // Nothing was written, renamed or removed.
    QCOMPARE(QDir(f.share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 6);
    QVERIFY(QFile::exists(f.share + QStringLiteral("song.mp3")));
}

void TestFtpServer::seventhClientTurnedAway()
{
    Fixture f;
    f.server.setMaxClients(6);
    const quint16 port = f.start();
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<FtpTestClient>());
        QCOMPARE(clients.back()->connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    }
    QCOMPARE(f.server.clientCount(), 6);
    FtpTestClient seventh;
    QCOMPARE(seventh.connectTo(port), QStringLiteral("421 Too many users connected."));
    QVERIFY(seventh.waitClosed());
    QCOMPARE(f.server.clientCount(), 6);
    QCOMPARE(clients[0]->command("QUIT"), QStringLiteral("221 Goodbye."));
    QTRY_COMPARE(f.server.clientCount(), 5);
    FtpTestClient next;
    QCOMPARE(next.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    QCOMPARE(clients[5]->command("NOOP still here"), QStringLiteral("200 Ok. Parameter was 'still here'."));
}

void TestFtpServer::addressLimit()
{
    Fixture f;
    f.server.setMaxClients(6);
    f.server.setMaxClientsPerAddress(3);
    const quint16 port = f.start();
    FtpTestClient a[3];
    for (FtpTestClient &client : a)
        QCOMPARE(client.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    FtpTestClient fourth;
    QVERIFY(fourth.connectTo(port).startsWith(QLatin1String("421 ")));
    QVERIFY(fourth.waitClosed());
    FtpTestClient other;
    QCOMPARE(other.connectTo(port, QHostAddress(QStringLiteral("127.0.0.2"))),
             QStringLiteral("220 ICS FTP Server ready."));
    QTRY_COMPARE(f.server.clientCount(), 4);
}

void TestFtpServer::idleConnectionClosed()
{
    Fixture f;
    f.server.setIdleTimeout(300);
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    QVERIFY(client.readReply().startsWith(QLatin1String("421 ")));
    QVERIFY(client.waitClosed());
    QTRY_COMPARE(f.server.clientCount(), 0);
}

void TestFtpServer::unusedPassivePortClosed()
{
    Fixture f;
    f.server.setPassiveTimeout(300);
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QVERIFY(dataPort != 0);
    // The port closes by itself; a late client finds nobody there.
    QVERIFY(QTest::qWaitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, dataPort);
        (void)QTest::qWaitFor([&] { return probe.state() != QAbstractSocket::ConnectingState
                                 && probe.state() != QAbstractSocket::HostLookupState; }, 5000);
        return probe.error() == QAbstractSocket::ConnectionRefusedError;
    }, 20000));
    QCOMPARE(client.command("RETR song.mp3"), QStringLiteral("150 Opening data connection for song.mp3."));
    QCOMPARE(client.readReply(), QStringLiteral("425 Can't open data connection."));
}

void TestFtpServer::passiveConnectionFromOtherAddressDropped()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QTcpSocket intruder;
    intruder.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    intruder.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return intruder.state() == QAbstractSocket::UnconnectedState; }, 20000));
    QTcpSocket data;
    data.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, 20000));
    QCOMPARE(client.command("RETR song.mp3"), QStringLiteral("150 Opening data connection for song.mp3."));
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] {
        received += data.readAll();
        return data.state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    received += data.readAll();
    QCOMPARE(received, f.song);
    QCOMPARE(intruder.bytesAvailable(), 0);
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
}

void TestFtpServer::activeRetrieveWithRestart()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    QTcpServer dataListener;
    QVERIFY(dataListener.listen(QHostAddress::LocalHost, 0));
    const quint16 dataPort = dataListener.serverPort();
    QVERIFY(dataPort >= 1024);
    QCOMPARE(client.command(QStringLiteral("PORT 127,0,0,1,%1,%2").arg(dataPort >> 8).arg(dataPort & 0xff).toLatin1()),
             QStringLiteral("200 Port command successful."));
    QCOMPARE(client.command("REST 1000000"), QStringLiteral("350 REST supported. Ready to resume at byte offset 1000000."));
    QCOMPARE(client.command("RETR big.bin"), QStringLiteral("150 Opening data connection for big.bin."));
    QVERIFY(QTest::qWaitFor([&] { return dataListener.hasPendingConnections(); }, 20000));
    std::unique_ptr<QTcpSocket> data(dataListener.nextPendingConnection());
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] {
        received += data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 60000));
    received += data->readAll();
    QCOMPARE(received.size(), f.big.size() - 1000000);
    QVERIFY(received == f.big.mid(1000000));
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
}

void TestFtpServer::listings()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    QString opening, final;
    const QByteArray names = client.passiveTransfer("NLST", &opening, &final);
    QCOMPARE(opening, QStringLiteral("150 Opening data connection for directory list."));
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    // Hidden entries and the link that leads out of the share are left out.
    QCOMPARE(names, QByteArray("big.bin\r\nforbidden\r\nsong.mp3\r\nsub\r\n"));
    const QByteArray list = client.passiveTransfer("LIST -la sub", &opening, &final);
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    const QList<QByteArray> lines = list.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^drw-rw-rw-   1 ftp      ftp  "
                                               "          0 [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d deeper\r$"))
                 .match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
    QVERIFY2(lines[1].startsWith("-rw-rw-rw-   1 ftp      ftp            5 ") && lines[1].endsWith(" inner.mp3\r"),
             lines[1].constData());
    QCOMPARE(client.command("PASV").left(4), QStringLiteral("227 "));
    QCOMPARE(client.command("LIST escape"), QStringLiteral("451 Failed: Directory not found."));
}

void TestFtpServer::abortDuringTransfer()
{
    Fixture f;
    writeFile(f.share + QStringLiteral("huge.bin"), patternBytes(64 * 1024 * 1024, 3));
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QTcpSocket data;
    data.setReadBufferSize(4096); // a slow reader: the server must not run ahead
    data.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, 20000));
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    QVERIFY(QTest::qWaitFor([&] { return data.bytesAvailable() > 0; }, 20000));
    QCOMPARE(client.command("ABOR"), QStringLiteral("225 ABOR command successful."));
    QVERIFY(QTest::qWaitFor([&] {
        data.readAll();
        return data.state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QCOMPARE(client.command("NOOP after"), QStringLiteral("200 Ok. Parameter was 'after'."));
}

void TestFtpServer::endlessLineBounded()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    const QByteArray flood(4 * 1024 * 1024, 'a');
    client.sendRaw("NOOP ");
    client.sendRaw(flood);
    client.sendRaw("\r\nNOOP next\r\n");
    const QString first = client.readReply();
    QCOMPARE(first, QStringLiteral("200 Ok. Parameter was '%1'.").arg(QString(250, QLatin1Char('a'))));
    QCOMPARE(client.readReply(), QStringLiteral("200 Ok. Parameter was 'next'."));
}

void TestFtpServer::ftplibSession()
{
    Fixture f;
    const quint16 port = f.start();
    const QString out = f.root + QStringLiteral("out.bin");
    const QString part = f.root + QStringLiteral("part.bin");
    writeFile(part, f.big.left(777777));
    QByteArray output;
    const int code = runClientProgram(QStringLiteral("/usr/bin/python3"),
        {QFINDTESTDATA("ftp_client.py"), QStringLiteral("127.0.0.1"), QString::number(port),
         QStringLiteral("login:u:p"), QStringLiteral("pwd"), QStringLiteral("nlst"),
         QStringLiteral("size:big.bin"), QStringLiteral("retr:big.bin:") + out,
         QStringLiteral("rest:big.bin:777777:") + part, QStringLiteral("cwd:sub"),
         QStringLiteral("cwd:.."), QStringLiteral("cwd:.."), QStringLiteral("cmd:STOR x"),
         QStringLiteral("quit")}, &output);
    QCOMPARE(code, 0);
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = {
        QStringLiteral("OK 220 ICS FTP Server ready."),
        QStringLiteral("OK 230 User u logged in."),
        QStringLiteral("OK ") + f.share,
        QStringLiteral("OK big.bin,forbidden,song.mp3,sub"),
        QStringLiteral("OK %1").arg(f.big.size()),
        QStringLiteral("OK 226 File sent ok"),
        QStringLiteral("OK 226 File sent ok"),
        QStringLiteral("OK 250 CWD command successful. \"%1sub/\" is current directory.").arg(f.share),
        QStringLiteral("OK 250 CWD command successful. \"%1\" is current directory.").arg(f.share),
        QStringLiteral("ERR 501 CWD failed. No permission"),
        QStringLiteral("ERR 501 Permission Denied"),
        QStringLiteral("OK 221 Goodbye."),
    };
    QCOMPARE(lines, expected);
    QFile downloaded(out), resumed(part);
    QVERIFY(downloaded.open(QIODevice::ReadOnly) && resumed.open(QIODevice::ReadOnly));
    QVERIFY(downloaded.readAll() == f.big);
    QVERIFY(resumed.readAll() == f.big);
}

void TestFtpServer::curlDownloads()
{
    Fixture f;
    const quint16 port = f.start();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(port);
    const QString out = f.root + QStringLiteral("curl.bin");
    const QString part = f.root + QStringLiteral("curl-part.bin");
    writeFile(part, f.big.left(1234567));
    const QStringList common = {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"), QStringLiteral("--ftp-method"),
                                QStringLiteral("nocwd"), QStringLiteral("-u"), QStringLiteral("u:p")};
    // curl names the file relative to the login folder with "nocwd".
    QCOMPARE(runClientProgram(QStringLiteral("curl"), common + QStringList{QStringLiteral("-o"), out, url}), 0);
    QCOMPARE(runClientProgram(QStringLiteral("curl"), common + QStringList{QStringLiteral("-C"), QStringLiteral("-"),
                                                                     QStringLiteral("-o"), part, url}), 0);
    QFile downloaded(out), resumed(part);
    QVERIFY(downloaded.open(QIODevice::ReadOnly) && resumed.open(QIODevice::ReadOnly));
    QVERIFY(downloaded.readAll() == f.big);
    QVERIFY(resumed.readAll() == f.big);
}

void TestFtpServer::lftpDownloads()
{
    Fixture f;
    const quint16 port = f.start();
    const QString out = f.root + QStringLiteral("lftp.bin");
    const QString part = f.root + QStringLiteral("lftp-part.bin");
    writeFile(part, f.big.left(2000001));
    const QString script = QStringLiteral(
        "set ftp:passive-mode on; set net:max-retries 1; set xfer:clobber on; "
        "open -u u,p -p %1 127.0.0.1; get big.bin -o %2; get -c big.bin -o %3; quit")
        .arg(port).arg(out, part);
    QCOMPARE(runClientProgram(QStringLiteral("lftp"), {QStringLiteral("-c"), script}), 0);
    QFile downloaded(out), resumed(part);
    QVERIFY(downloaded.open(QIODevice::ReadOnly) && resumed.open(QIODevice::ReadOnly));
    QVERIFY(downloaded.readAll() == f.big);
    QVERIFY(resumed.readAll() == f.big);
}

QTEST_GUILESS_MAIN(TestFtpServer)
#include "tst_ftpserver.moc"
