// Our FTP client against our own server (in this process), against pyftpdlib (a separate
// process) and against a scripted server that misbehaves on purpose. Every download is compared
// byte for byte.

#include "ScriptedFtpServer.h"
#include "TestSupport.h"

#include "engines/ftp/FtpClient.h"
#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpServer.h"
#include "engines/ftp/FtpServerEvents.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {
// The only account that ShareOwner accepts; the pyftpdlib script is started with it, and
// commandSequence expects it verbatim in USER and PASS.
const QString User = QStringLiteral("bt38w961");
const QString Password = QStringLiteral("7r2m58x6");
// 32 MiB, created sparse in initTestCase; the abort tests stop transfers of this file partway
// through.
constexpr qint64 HugeSize = 32 * 1024 * 1024;

QHostAddress testAddress()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")));
}

QByteArray patternBytes(qsizetype size, quint32 seed)
{
    // The same size and seed always give the same bytes, so each file has its own reproducible
    // content for the byte-for-byte compares. Uninitialized skips zero-filling, since the loop
    // writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Until something accepts connections at `port`.
bool waitForListener(quint16 port)
{
    // Each attempt connects a fresh probe for up to 200 ms, then runs the event loop for 50 ms,
    // for at most 30 s in all.
    return QTest::qWaitFor([port] {
        QTcpSocket probe;
        probe.connectToHost(testAddress(), port);
        if (probe.waitForConnected(200))
            return true;
        QTest::qWait(50);
        return false;
    }, 30000);
}

QString userOfThisProcess()
{
    const passwd *entry = getpwuid(geteuid());
    // getpwuid gives null when the uid has no entry, and "root" is then assumed; the name goes
    // into vsftpd's ftp_username.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// The file server's owner: the shared account logs into the share.
class ShareOwner : public FtpServerEvents
{
public:
    QString share;
    // Only the exact user and password are accepted, compared case-sensitively, and a successful
    // login sets that session's home folder to the share.
    void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &userName,
                               const QString &password, bool &authenticated) override
    {
        authenticated = userName == User && password == Password;
        if (authenticated)
            client.setHomeFolder(share);
    }
};

// A device that takes `room` bytes and then refuses, like a full disk.
class FullDevice : public QIODevice
{
public:
    // The device opens itself write-only at once, so every write goes through writeData and every
    // read fails.
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // A write that does not fit whole is refused with -1, never taken in part. For example, with a
    // room of 100 a 60-byte write is accepted and leaves 40, and a 50-byte write after it is
    // refused.
    qint64 writeData(const char *, qint64 size) override
    {
        if (size > room_)
            return -1;
        room_ -= size;
        return size;
    }

private:
    qint64 room_;
};

// What one request of a client reported, in order.
struct ClientRun
{
    // Every connection uses `context` as its receiver, so all of them end when this ClientRun is
    // destroyed; the watched client must outlive it.
    explicit ClientRun(FtpClient &watched) : client(watched)
    {
        QObject::connect(&client, &FtpClient::sessionConnected, &context,
                         [this] { events << QStringLiteral("connected"); });
        QObject::connect(&client, &FtpClient::progress, &context, [this](qint64 count) {
            // The flag sticks once any report fails to grow past the one before it, for example 10
            // followed by 10.
            progressBackwards = progressBackwards || count <= lastProgress;
            lastProgress = count;
        });
        QObject::connect(&client, &FtpClient::sessionClosed, &context, [this] {
            events << QStringLiteral("closed");
            // Records the client's state at the moment the signal is emitted, so tests can compare
            // it later.
            stateAtClose = client.state();
        });
        QObject::connect(&client, &FtpClient::requestDone, &context,
                         [this](FtpClient::Failure result, const QString &text) {
            events << QStringLiteral("done");
            failure = result;
            reason = text;
            stateAtDone = client.state();
        });
    }
    bool wait()
    {
        // Runs the event loop for up to 60 s until requestDone has been seen.
        return QTest::qWaitFor([this] { return events.contains(QStringLiteral("done")); }, 60000);
    }
    // One close, then one done, at the end; a connect, if any, first.
    bool endedInOrder() const
    {
        // A refused connection brings no 'connected', so that event is optional; any other extra,
        // missing or reordered event fails the check.
        QStringList rest = events;
        if (rest.value(0) == QLatin1String("connected"))
            rest.removeFirst();
        return rest == QStringList{QStringLiteral("closed"), QStringLiteral("done")};
    }

    FtpClient &client;
    QObject context;
    QStringList events;
    qint64 lastProgress = -1;
    bool progressBackwards = false;
    // These starting values differ from what the tests expect, so a signal that never came shows
    // up as a mismatch.
    FtpClient::State stateAtClose = FtpClient::State::Ready;
    FtpClient::State stateAtDone = FtpClient::State::Connecting;
    FtpClient::Failure failure = FtpClient::Failure::None;
    QString reason;
};
} // namespace

// Lets the scripted server's Ending sit in a data column.
Q_DECLARE_METATYPE(ScriptedFtpServer::Ending)

class TestFtpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void passivePort_data();
    void passivePort();
    void announcedSize_data();
    void announcedSize();
    void wholeFile_data();
    void wholeFile();
    void resume_data();
    void resume();
    void refusals_data();
    void refusals();
    void connectionRefused();
    void abortInTheMiddle_data();
    void abortInTheMiddle();
    void deletedByItsOwner_data();
    void deletedByItsOwner();
    void commandSequence_data();
    void commandSequence();
    void multiLineReplies_data();
    void multiLineReplies();
    void transferEndings_data();
    void transferEndings();
    void stall_data();
    void stall();
    void localWriteFails_data();
    void localWriteFails();
    void namesThatWouldBreakTheCommand_data();
    void namesThatWouldBreakTheCommand();
    void endlessDataStopsAtTheSizeItShouldHave_data();
    void endlessDataStopsAtTheSizeItShouldHave();

private:
    // Maps a row's server name to the port of that server.
    quint16 portOf(const QString &server) const;
    void setUp(FtpClient &client, const QString &server, const QString &folder,
               const QString &file) const;

    TestHome home_;
    // Holds the share, the local files and the vsftpd config, and is removed together with the
    // test object.
    QTemporaryDir dir_;
    QString share_;
    ShareOwner owner_;
    // Runs in this process, so it can answer only while the test waits by running the event loop,
    // never in a blocking call.
    TFtpServer ours_;
    // A separate process that reports its port as the first line on its stdout.
    QProcess pyftpdlib_;
    quint16 pyftpdlibPort_ = 0;
    // vsftpd, anonymous only: it announces the size in its 150 reply (the whole file's, also
    // after REST), which our server and pyftpdlib do not.
    QProcess vsftpd_;
    quint16 vsftpdPort_ = 0;
};

void TestFtpClient::initTestCase()
{
    // canonicalPath resolves links in the temporary path, so the servers are given the real path
    // of the share.
    share_ = QDir(dir_.path()).canonicalPath() + QStringLiteral("/share/");
    QVERIFY(writeFile(share_ + QStringLiteral("song.mp3"), patternBytes(1000, 1)));
    QVERIFY(writeFile(share_ + QStringLiteral("empty.mp3"), QByteArray()));
    // The resume rows start from this file, and its 'last byte' row begins one byte before its
    // end.
    QVERIFY(writeFile(share_ + QStringLiteral("big.mp3"), patternBytes(3 * 1024 * 1024 + 123, 2)));
    QVERIFY(writeFile(share_ + QStringLiteral("Rock/Live/live.mp3"), patternBytes(5000, 3)));
    QVERIFY(writeFile(share_ + QStringLiteral("Björk/Vespertine/Aurora.mp3"), patternBytes(4000, 4)));
    // A folder whose name holds a backslash, which pyftpdlib treats as an ordinary byte.
    QVERIFY(writeFile(share_ + QStringLiteral("a\\b/slash.mp3"), patternBytes(3000, 5)));
    QFile huge(share_ + QStringLiteral("huge.mp3"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(HugeSize)); // sparse: costs no disk, reads as zeros
    huge.close();

    owner_.share = share_;
    ours_.setAddress(testAddress());
    // Our server asks owner_ to authenticate each login, and owner_ points the session at the
    // share.
    ours_.setEvents(&owner_);
    QVERIFY(ours_.start());

    pyftpdlib_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script gets the address, the share and the credentials as arguments. Its stderr is
    // forwarded, while its stdout is kept for the port line.
    pyftpdlib_.start(QStringLiteral("/usr/bin/python3"),
                     {QFINDTESTDATA("ftp_server.py"), testAddress().toString(), share_, User, Password});
    QVERIFY(pyftpdlib_.waitForStarted());
    // The first stdout line must be "PORT <n>", and mid(5) skips those first five characters.
    QVERIFY(QTest::qWaitFor([this] { return pyftpdlib_.canReadLine(); }, 30000));
    const QByteArray line = pyftpdlib_.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    pyftpdlibPort_ = quint16(line.mid(5).toUInt());

    {
        QTcpServer probe; // a free port for vsftpd, which cannot be told to choose one
        QVERIFY(probe.listen(testAddress(), 0));
        // The probe stops listening when the block ends, leaving the port free for vsftpd.
        vsftpdPort_ = probe.serverPort();
    }
    // secure_chroot_dir is pointed at this empty folder.
    const QString emptyFolder = dir_.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(emptyFolder));
    const QString config = dir_.filePath(QStringLiteral("vsftpd.conf"));
    // Anonymous login only, read-only, in the foreground, under this process's user, with
    // sandboxing and isolation off and the share as anon_root.
    QVERIFY(writeFile(config, QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=%1\nlisten_port=%2\nbackground=NO\n"
        "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%3\n"
        "run_as_launching_user=YES\nsecure_chroot_dir=%4\nseccomp_sandbox=NO\nisolate=NO\n"
        "isolate_network=NO\nxferlog_enable=NO\ncheck_shell=NO\nftp_username=%5\n")
        .arg(testAddress().toString()).arg(vsftpdPort_).arg(share_, emptyFolder, userOfThisProcess())
        .toUtf8()));
    vsftpd_.setProcessChannelMode(QProcess::ForwardedChannels);
    vsftpd_.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
    QVERIFY(vsftpd_.waitForStarted());
    // vsftpd prints no port line, so readiness is found by polling with connections.
    QVERIFY(waitForListener(vsftpdPort_));
}

void TestFtpClient::cleanupTestCase()
{
    // Kills both outside servers and waits for them to end; ours_ goes away with the test object.
    for (QProcess *server : {&pyftpdlib_, &vsftpd_}) {
        server->kill();
        server->waitForFinished();
    }
}

quint16 TestFtpClient::portOf(const QString &server) const
{
    if (server == QLatin1String("vsftpd"))
        return vsftpdPort_;
    // Any name other than "vsftpd" or "ours" means pyftpdlib.
    return server == QLatin1String("ours") ? ours_.serverPort() : pyftpdlibPort_;
}

void TestFtpClient::setUp(FtpClient &client, const QString &server, const QString &folder,
                          const QString &file) const
{
    client.setHost(testAddress().toString());
    client.setPort(portOf(server));
    client.setLocalAddress(testAddress());
    // vsftpd is set up for anonymous login only, so it gets the anonymous user name and an
    // address-style password.
    const bool anonymous = server == QLatin1String("vsftpd");
    client.setUserName(anonymous ? QStringLiteral("anonymous") : User);
    client.setPassword(anonymous ? QStringLiteral("cadenzo@example.org") : Password);
    client.setRemoteFolder(folder);
    client.setRemoteFile(file);
}

void TestFtpClient::passivePort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    // The last two numbers are the high and the low byte of the port: 39 * 256 + 16 = 10000.
    QTest::newRow("ours") << "Entering Passive Mode (127,0,0,1,39,16)." << 10000;
    // The parentheses are optional, and 255,255 gives 65535.
    QTest::newRow("no parentheses") << "Entering Passive Mode 10,0,0,7,255,255" << 65535;
    // The six numbers may follow any character and may be followed by more text.
    QTest::newRow("text after") << "=10,0,0,7,0,21 ok" << 21;
    // A single number above 255 rejects the whole reply and gives 0.
    QTest::newRow("number above 255") << "Entering Passive Mode (127,0,0,1,256,1)." << 0;
    // Five numbers are not enough, which also gives 0.
    QTest::newRow("five numbers") << "Entering Passive Mode (127,0,0,1,39)." << 0;
    QTest::newRow("none") << "Passive mode refused." << 0;
}

void TestFtpClient::passivePort()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(int(ftpPassivePort(text)), port);
}

void TestFtpClient::announcedSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("size");
    // The size is read from a parenthesised "(N bytes)".
    QTest::newRow("vsftpd") << "Opening BINARY mode data connection for x.mp3 (4719283 bytes)." << qint64(4719283);
    // The word "bytes" matches in any letter case.
    QTest::newRow("upper case") << "Opening data connection for x (12 BYTES)" << qint64(12);
    // 0 is a real size, kept apart from -1, which means no size was given.
    QTest::newRow("zero") << "Opening data connection for x (0 bytes)." << qint64(0);
    QTest::newRow("ours: none") << "Opening data connection for x.mp3." << qint64(-1);
    QTest::newRow("pyftpdlib: none") << "File status okay. About to open data connection." << qint64(-1);
    // When there are two matches, the later one, 34, is taken over the one inside the file name.
    QTest::newRow("name looks like a size") << "Opening data connection for (12 bytes).mp3 (34 bytes)." << qint64(34);
}

void TestFtpClient::announcedSize()
{
    QFETCH(QString, text);
    QFETCH(qint64, size);
    QCOMPARE(ftpAnnouncedSize(text), size);
}

void TestFtpClient::wholeFile_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("folder"); // as sent
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("onDisk"); // below the share

    // Each of the three servers gets the same three files, the empty one included.
    for (const QString &server : {QStringLiteral("ours"), QStringLiteral("pyftpdlib"), QStringLiteral("vsftpd")}) {
        const QByteArray name = server.toLatin1();
        QTest::addRow("%s: small", name.constData()) << server << "" << "song.mp3" << "song.mp3";
        QTest::addRow("%s: empty", name.constData()) << server << "" << "empty.mp3" << "empty.mp3";
        QTest::addRow("%s: 3 MB", name.constData()) << server << "" << "big.mp3" << "big.mp3";
    }
    // Our server takes "\" as the separator between folder names, as every peer sends them.
    QTest::newRow("ours: folders with \\") << "ours" << "Rock\\Live" << "live.mp3" << "Rock/Live/live.mp3";
    QTest::newRow("ours: non-ASCII folder") << "ours" << "Björk\\Vespertine" << "Aurora.mp3"
                                           << "Björk/Vespertine/Aurora.mp3";
    // pyftpdlib and vsftpd take '/' between folder names.
    QTest::newRow("pyftpdlib: folders with /") << "pyftpdlib" << "Rock/Live" << "live.mp3" << "Rock/Live/live.mp3";
    // To pyftpdlib "\" is an ordinary byte of a name: the folder "a\b" is found only when the
    // byte goes out unchanged.
    QTest::newRow("pyftpdlib: \\ inside a name") << "pyftpdlib" << "a\\b" << "slash.mp3" << "a\\b/slash.mp3";
    QTest::newRow("vsftpd: folders with /") << "vsftpd" << "Rock/Live" << "live.mp3" << "Rock/Live/live.mp3";
    QTest::newRow("pyftpdlib: non-ASCII folder") << "pyftpdlib" << "Björk/Vespertine" << "Aurora.mp3"
                                                << "Björk/Vespertine/Aurora.mp3";
}

void TestFtpClient::wholeFile()
{
    QFETCH(QString, server);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, onDisk);
    // The expected bytes are read from disk, so each row is checked against the real file.
    const QByteArray expected = readFile(share_ + onDisk);

    FtpClient client;
    setUp(client, server, folder, file);
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    // receive starts one request; a second call while that request runs is refused with false.
    QVERIFY(client.receive(&target));
    QCOMPARE(client.receive(&target), false); // one request at a time
    QVERIFY(run.wait());

    QCOMPARE(run.reason, QString());
    QCOMPARE(run.failure, FtpClient::Failure::None);
    QVERIFY(target.data() == expected);
    QCOMPARE(client.byteCount(), expected.size());
    // Only vsftpd announces a size in its 150 reply, and for the other servers announcedSize stays
    // -1.
    QCOMPARE(client.announcedSize(), server == QLatin1String("vsftpd") ? expected.size() : -1);
    // An empty file brings no progress report, so lastProgress keeps its starting -1.
    QCOMPARE(run.lastProgress, expected.isEmpty() ? -1 : expected.size());
    QVERIFY(!run.progressBackwards);
    // 'connected' is the first event of every successful run.
    QCOMPARE(run.events.value(0), QStringLiteral("connected"));
    QVERIFY2(run.endedInOrder(), qPrintable(run.events.join(QLatin1Char(','))));
    // The client is already Ready while requestDone is being emitted.
    QCOMPARE(run.stateAtDone, FtpClient::State::Ready);
}

void TestFtpClient::resume_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<qint64>("have"); // bytes already on disk

    for (const QString &server : {QStringLiteral("ours"), QStringLiteral("pyftpdlib"), QStringLiteral("vsftpd")}) {
        const QByteArray name = server.toLatin1();
        QTest::addRow("%s: from 1000", name.constData()) << server << qint64(1000);
        // The file's size minus one, so only its last byte is left to fetch.
        QTest::addRow("%s: last byte", name.constData()) << server << qint64(3 * 1024 * 1024 + 122);
    }
}

void TestFtpClient::resume()
{
    QFETCH(QString, server);
    QFETCH(qint64, have);
    const QByteArray whole = readFile(share_ + QStringLiteral("big.mp3"));
    const QString local = dir_.filePath(QStringLiteral("resumed.mp3"));
    // The local file holds the first `have` bytes. The target is opened for appending, and its
    // size is passed as the restart offset.
    QVERIFY(writeFile(local, whole.left(have)));

    QFile target(local);
    QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Append));
    FtpClient client;
    setUp(client, server, QString(), QStringLiteral("big.mp3"));
    ClientRun run(client);
    QVERIFY(client.receive(&target, target.size()));
    QVERIFY(run.wait());
    target.close();

    QCOMPARE(run.failure, FtpClient::Failure::None);
    QVERIFY(readFile(local) == whole);
    QCOMPARE(client.byteCount(), whole.size() - have); // only the rest went over the wire
    // After REST, vsftpd still announces the whole file's size.
    QCOMPARE(client.announcedSize(), server == QLatin1String("vsftpd") ? whole.size() : -1);
    // Progress counts the whole file, offset included, and ends at its full size.
    QCOMPARE(run.lastProgress, whole.size());
    QVERIFY(run.endedInOrder());
}

void TestFtpClient::refusals_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<FtpClient::Failure>("failure");
    QTest::addColumn<QString>("reason");

    for (const QString &server : {QStringLiteral("ours"), QStringLiteral("pyftpdlib")}) {
        const QByteArray name = server.toLatin1();
        QTest::addRow("%s: wrong password", name.constData()) << server << "wrong" << "" << "song.mp3"
                                                << FtpClient::Failure::LoginRefused << "login refused";
        // Both servers compare passwords case-sensitively.
        QTest::addRow("%s: password in other case", name.constData()) << server << Password.toUpper() << "" << "song.mp3"
                                                        << FtpClient::Failure::LoginRefused << "login refused";
        QTest::addRow("%s: missing file", name.constData()) << server << Password << "" << "missing.mp3"
                                              << FtpClient::Failure::FileNotFound << "file not found";
        // Rock exists but holds only the Live folder, so the file is what is missing, not the
        // folder.
        QTest::addRow("%s: missing file in a folder", name.constData()) << server << Password << "Rock" << "live.mp3"
                                                          << FtpClient::Failure::FileNotFound << "file not found";
        QTest::addRow("%s: missing folder", name.constData()) << server << Password << "Jazz" << "song.mp3"
                                                << FtpClient::Failure::FolderNotFound << "folder not found";
    }
    // A null password keeps the anonymous one that setUp chose, because vsftpd has no login to
    // refuse.
    QTest::newRow("vsftpd: missing file") << "vsftpd" << QString() << "" << "missing.mp3"
                                          << FtpClient::Failure::FileNotFound << "file not found";
    QTest::newRow("vsftpd: missing folder") << "vsftpd" << QString() << "Jazz" << "song.mp3"
                                            << FtpClient::Failure::FolderNotFound << "folder not found";
}

void TestFtpClient::refusals()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(FtpClient::Failure, failure);
    QFETCH(QString, reason);

    FtpClient client;
    setUp(client, server, folder, file);
    // A null password, as opposed to an empty one, means setUp's password is kept.
    if (!password.isNull())
        client.setPassword(password);
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, failure);
    QCOMPARE(run.reason, reason);
    QCOMPARE(client.failure(), failure);
    // A refused request writes nothing to the target.
    QVERIFY(target.data().isEmpty());
    QVERIFY(run.endedInOrder());
    if (server == QLatin1String("ours"))
        QTRY_COMPARE(ours_.clientCount(), 0); // the session was ended, not left open
}

void TestFtpClient::connectionRefused()
{
    quint16 closedPort = 0;
    {
        // The probe listens and then closes when the block ends, leaving a port on which nothing
        // listens.
        QTcpServer probe;
        QVERIFY(probe.listen(testAddress(), 0));
        closedPort = probe.serverPort();
    }
    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("song.mp3"));
    client.setPort(closedPort);
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::ConnectionRefused);
    QCOMPARE(run.reason, QStringLiteral("connection refused"));
    // A refused connection emits no 'connected', only closed and then done.
    QCOMPARE(run.events, (QStringList{QStringLiteral("closed"), QStringLiteral("done")}));
}

void TestFtpClient::abortInTheMiddle_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("ours") << "ours";
    QTest::newRow("pyftpdlib") << "pyftpdlib";
}

void TestFtpClient::abortInTheMiddle()
{
    QFETCH(QString, server);
    FtpClient client;
    setUp(client, server, QString(), QStringLiteral("huge.mp3"));
    ClientRun run(client);
    bool closedWithinAbort = false;
    QObject context;
    // Aborts on the first progress report that comes while the client is Receiving; reports in any
    // other state are skipped.
    connect(&client, &FtpClient::progress, &context, [&] {
        if (client.state() != FtpClient::State::Receiving)
            return;
        client.abort();
        // Records whether abort() emitted sessionClosed before it returned.
        closedWithinAbort = run.events.contains(QStringLiteral("closed"));
    });
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());

    QVERIFY(closedWithinAbort);
    // The close happens while the state is still Aborting, and by the time the request has ended
    // the state is Ready.
    QCOMPARE(run.stateAtClose, FtpClient::State::Aborting);
    QCOMPARE(run.failure, FtpClient::Failure::Aborted);
    QCOMPARE(client.state(), FtpClient::State::Ready);
    // Some of the file arrived but not all of it, and every byte counted reached the target.
    QVERIFY(client.byteCount() > 0);
    QVERIFY(client.byteCount() < HugeSize);
    QCOMPARE(target.data().size(), client.byteCount());
    QVERIFY(run.endedInOrder());
    if (server == QLatin1String("ours"))
        QTRY_COMPARE(ours_.clientCount(), 0);

    // The same client serves the next request from a clean start.
    disconnect(&client, nullptr, &context, nullptr);
    // A fresh ClientRun is needed because the first one has already recorded its done event.
    ClientRun again(client);
    client.setRemoteFile(QStringLiteral("song.mp3"));
    QBuffer second;
    QVERIFY(second.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&second));
    QVERIFY(again.wait());
    QCOMPARE(again.failure, FtpClient::Failure::None);
    QVERIFY(second.data() == readFile(share_ + QStringLiteral("song.mp3")));
}

void TestFtpClient::deletedByItsOwner_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("abortFirst"); // abort in `when`, delete on the close that causes
    QTest::newRow("session connected") << "connected" << false;
    QTest::newRow("progress") << "progress" << false;
    QTest::newRow("session closed") << "closed" << false;
    QTest::newRow("request done") << "done" << false;
    // What a download's owner does: abort from a progress report, delete on the close.
    QTest::newRow("aborted on progress") << "progress" << true;
    QTest::newRow("aborted on session connected") << "connected" << true;
}

// The owner may abort or destroy the client in any of its signals, also while a socket of the
// client is delivering the event that led to it.
void TestFtpClient::deletedByItsOwner()
{
    QFETCH(QString, when);
    QFETCH(bool, abortFirst);
    // Allocated on the heap because the test deletes it inside one of its own signals.
    auto *client = new FtpClient;
    setUp(*client, QStringLiteral("ours"), QString(), QStringLiteral("big.mp3"));
    bool deleted = false;
    FtpClient::State stateAtClose = FtpClient::State::Ready;
    // The guard stops a second delete when both act and the close handler run.
    const auto deleteClient = [&] {
        if (deleted)
            return;
        // The state is read before the delete, because client dangles afterwards.
        stateAtClose = client->state();
        deleted = true;
        delete client;
    };
    const auto act = [&] {
        if (abortFirst)
            client->abort();
        else
            deleteClient();
    };
    // The client itself is the context of each connection, so deleting it also disconnects them.
    if (when == QLatin1String("connected"))
        connect(client, &FtpClient::sessionConnected, client, act);
    if (when == QLatin1String("progress"))
        connect(client, &FtpClient::progress, client, act);
    // With abortFirst, the delete happens on the close that the abort causes.
    if (when == QLatin1String("closed") || abortFirst)
        connect(client, &FtpClient::sessionClosed, client, deleteClient);
    if (when == QLatin1String("done"))
        connect(client, &FtpClient::requestDone, client, act);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client->receive(&target));
    // Runs the event loop until the client has been deleted, for up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 60000);
    if (abortFirst)
        QCOMPARE(stateAtClose, FtpClient::State::Aborting);
    QTRY_COMPARE(ours_.clientCount(), 0); // its connections went with it
}

void TestFtpClient::commandSequence_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QList<QByteArray>>("commands");

    using L = QList<QByteArray>;
    // The exact commands, in the order the scripted server recorded them: USER, PASS, an optional
    // CWD, TYPE I, PASV, an optional REST, RETR and QUIT.
    QTest::newRow("no folder") << QString() << qint64(0)
                               << L{"USER bt38w961", "PASS 7r2m58x6", "TYPE I", "PASV", "RETR x.mp3", "QUIT"};
    QTest::newRow("folder") << QStringLiteral("Rock\\Live") << qint64(0)
                            << L{"USER bt38w961", "PASS 7r2m58x6", "CWD Rock\\Live", "TYPE I", "PASV",
                                 "RETR x.mp3", "QUIT"};
    // The folder goes out exactly as given, blanks at both ends kept, with non-ASCII letters sent
    // as UTF-8 bytes.
    QTest::newRow("blanks and non-ASCII kept") << QStringLiteral(" Björk\\ Live ") << qint64(0)
                                               << L{"USER bt38w961", "PASS 7r2m58x6", "CWD  Bj\xc3\xb6rk\\ Live ",
                                                    "TYPE I", "PASV", "RETR x.mp3", "QUIT"};
    // REST comes after PASV and directly before RETR.
    QTest::newRow("resume") << QStringLiteral("Rock") << qint64(4)
                            << L{"USER bt38w961", "PASS 7r2m58x6", "CWD Rock", "TYPE I", "PASV", "REST 4",
                                 "RETR x.mp3", "QUIT"};
}

void TestFtpClient::commandSequence()
{
    QFETCH(QString, folder);
    QFETCH(qint64, offset);
    QFETCH(QList<QByteArray>, commands);

    ScriptedFtpServer server;
    // Ten bytes, so progress ends at offset + 10.
    server.payload = "0123456789";
    QVERIFY(server.start(testAddress()));
    FtpClient client;
    setUp(client, QStringLiteral("ours"), folder, QStringLiteral("x.mp3"));
    client.setPort(server.port());
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target, offset));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::None);
    QCOMPARE(server.commands, commands);
    QCOMPARE(run.lastProgress, offset + 10);
    // The control connection is closed after the QUIT.
    QTRY_VERIFY(server.controlClosed);
}

void TestFtpClient::multiLineReplies_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::newRow("whole") << false;
    QTest::newRow("a few bytes at a time") << true;
}

void TestFtpClient::multiLineReplies()
{
    QFETCH(bool, trickle);
    ScriptedFtpServer server;
    // In trickle mode the server sends its replies a few bytes at a time, so reply lines arrive
    // split.
    server.trickle = trickle;
    // Only a line that starts with the opening code followed by a space ends a multi-line reply;
    // the "331 " line inside this 220 reply does not.
    server.greeting = "220-Welcome to the share.\r\n"
                      "331 looks like a reply but is inside the greeting\r\n"
                      "220-Second line\r\n"
                      "220 Ready.\r\n";
    // A line that starts with a blank does not end the reply either, even when "230 " follows the
    // blank.
    server.replies["USER"] = "331-Password\r\n 230 not the end either\r\n331 required.\r\n";
    server.replies["PASS"] = "230-Logged in.\r\n230-Rules:\r\n230 Enjoy.\r\n";
    server.replies["TYPE"] = "200-Binary\r\n200 set.\r\n";
    server.opening = "150-Here it comes\r\n150 Opening data connection.\r\n";
    server.finalReply = "226-All sent.\r\n226 Bye.\r\n";
    server.payload = patternBytes(70000, 9);
    QVERIFY(server.start(testAddress()));

    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("x.mp3"));
    client.setPort(server.port());
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::None);
    QVERIFY(target.data() == server.payload);
    // Each command went out once, each after the whole of the previous reply.
    QCOMPARE(server.commands, (QList<QByteArray>{"USER bt38w961", "PASS 7r2m58x6", "TYPE I", "PASV",
                                                 "RETR x.mp3", "QUIT"}));
}

void TestFtpClient::transferEndings_data()
{
    QTest::addColumn<ScriptedFtpServer::Ending>("ending");
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<qsizetype>("sendLength");
    QTest::addColumn<QByteArray>("finalReply");
    QTest::addColumn<FtpClient::Failure>("failure");

    using E = ScriptedFtpServer::Ending;
    using F = FtpClient::Failure;
    const QByteArray plain = "150 Opening data connection.\r\n";
    const QByteArray announced = "150 Opening BINARY mode data connection for x.mp3 (200000 bytes).\r\n";
    const QByteArray done = "226 Transfer complete.\r\n";
    // The end of the data and the 226 may come in either order, and both orders count as success.
    QTest::newRow("data end, then 226") << E::DataThenReply << plain << qsizetype(-1) << done << F::None;
    QTest::newRow("226, then data end") << E::ReplyThenData << plain << qsizetype(-1) << done << F::None;
    // 250 is also accepted as the final reply of a successful transfer.
    QTest::newRow("250 as the final reply") << E::DataThenReply << plain << qsizetype(-1)
                                            << QByteArray("250 Transfer complete.\r\n") << F::None;
    QTest::newRow("announced size, all sent") << E::DataThenReply << announced << qsizetype(-1) << done << F::None;
    QTest::newRow("announced, 226 first, all sent") << E::ReplyThenData << announced << qsizetype(-1) << done
                                                    << F::None;
    // When a size was announced, a short transfer fails as Incomplete even though the server
    // replied 226.
    QTest::newRow("announced, data closed early, 226") << E::DataThenReply << announced << qsizetype(120000)
                                                       << done << F::Incomplete;
    // The same holds when the 226 comes first and only 5 bytes follow it.
    QTest::newRow("announced, 226, data closed early") << E::ReplyThenData << announced << qsizetype(5)
                                                       << done << F::Incomplete;
    // Without an announced size, the 426 is what marks the short transfer, giving TransferFailed.
    QTest::newRow("data closed early, 426") << E::DataThenReply << plain << qsizetype(120000)
                                            << QByteArray("426 Connection closed; transfer aborted.\r\n")
                                            << F::TransferFailed;
    // No final reply comes and the control connection closes, giving ConnectionLost.
    QTest::newRow("data closed early, server hangs up") << E::DataThenReply << plain << qsizetype(120000)
                                                        << QByteArray() << F::ConnectionLost;
}

void TestFtpClient::transferEndings()
{
    QFETCH(ScriptedFtpServer::Ending, ending);
    QFETCH(QByteArray, opening);
    QFETCH(qsizetype, sendLength);
    QFETCH(QByteArray, finalReply);
    QFETCH(FtpClient::Failure, failure);

    ScriptedFtpServer server;
    server.ending = ending;
    server.opening = opening;
    server.sendLength = sendLength;
    server.finalReply = finalReply;
    server.payload = patternBytes(200000, 7);
    QVERIFY(server.start(testAddress()));

    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("x.mp3"));
    client.setPort(server.port());
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, failure);
    // The reason must be the text that reasonText gives for that failure.
    QCOMPARE(run.reason, FtpClient::reasonText(failure));
    if (failure == FtpClient::Failure::None)
        QVERIFY(target.data() == server.payload);
    // Even on failure, the target holds only a prefix of the payload.
    QVERIFY(server.payload.startsWith(target.data()));
    QVERIFY(run.endedInOrder());
    QTRY_VERIFY(server.controlClosed);
}

void TestFtpClient::stall_data()
{
    QTest::addColumn<QByteArray>("greeting");
    // The server sends its greeting and 40000 of the 100000 bytes, then says nothing more.
    QTest::newRow("silent after part of the file") << QByteArray("220 Ready.\r\n");
    // With an empty greeting, the server accepts the connection and never says anything.
    QTest::newRow("silent before the greeting") << QByteArray();
}

void TestFtpClient::stall()
{
    QFETCH(QByteArray, greeting);
    ScriptedFtpServer server;
    server.greeting = greeting;
    server.ending = ScriptedFtpServer::Ending::Stall;
    server.payload = patternBytes(100000, 8);
    server.sendLength = 40000;
    QVERIFY(server.start(testAddress()));

    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("x.mp3"));
    client.setPort(server.port());
    // A stall timeout of 1000 ms, which must trip both on silence before the greeting and on
    // silence in the middle of the transfer.
    client.setStallTimeout(1000);
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::Stalled);
    QCOMPARE(run.reason, QStringLiteral("stalled"));
    QVERIFY(run.endedInOrder());
    if (!greeting.isEmpty()) {
        // Whatever came before the silence stays in the target, and the data connection gets
        // closed.
        QCOMPARE(target.data(), server.payload.left(40000));
        QTRY_VERIFY(server.dataClosed);
    }
    QTRY_VERIFY(server.controlClosed);
}

void TestFtpClient::localWriteFails_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("target not open for writing") << true;
    QTest::newRow("target full during the transfer") << false;
}

void TestFtpClient::localWriteFails()
{
    QFETCH(bool, readOnly);
    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("big.mp3"));
    ClientRun run(client);
    // The read-only buffer fails at the first write, while FullDevice takes 100000 bytes of the 3
    // MiB file and then refuses.
    QBuffer readOnlyTarget;
    QVERIFY(readOnlyTarget.open(QIODevice::ReadOnly));
    FullDevice fullTarget(100000);
    QVERIFY(client.receive(readOnly ? static_cast<QIODevice *>(&readOnlyTarget) : &fullTarget));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::LocalFileError);
    QCOMPARE(run.reason, QStringLiteral("cannot write the local file"));
    QVERIFY(run.endedInOrder());
    // Our server's session is also ended after the local failure.
    QTRY_COMPARE(ours_.clientCount(), 0);
}

void TestFtpClient::namesThatWouldBreakTheCommand_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    // A CR or LF inside a name would split the command line, so names holding them are refused.
    QTest::newRow("line end in the folder") << QStringLiteral("Rock\r\nDELE x.mp3") << QStringLiteral("x.mp3");
    QTest::newRow("line feed in the file") << QString() << QStringLiteral("x.mp3\nQUIT");
    // A NUL inside the name is refused too.
    QTest::newRow("NUL in the file") << QString() << QStringLiteral("x.mp3") + QChar(0) + QStringLiteral("y");
    // An empty file name is refused as well.
    QTest::newRow("no file") << QString() << QString();
}

void TestFtpClient::namesThatWouldBreakTheCommand()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    ScriptedFtpServer server;
    QVERIFY(server.start(testAddress()));
    FtpClient client;
    setUp(client, QStringLiteral("ours"), folder, file);
    client.setPort(server.port());
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    // The failure is reported later, after receive() has already returned true.
    QVERIFY(run.events.isEmpty()); // reported after receive() has returned
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::InvalidName);
    QCOMPARE(run.events, (QStringList{QStringLiteral("closed"), QStringLiteral("done")}));
    // Names are checked before connecting, so the server saw no connection at all.
    QCOMPARE(server.connections, 0);
}

// A server that announces a size (or is expected to have one) and then sends without end: the
// transfer fails as soon as the file would pass that size (plus the margin), and no byte
// beyond it reaches the target.
void TestFtpClient::endlessDataStopsAtTheSizeItShouldHave_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("restartOffset");
    QTest::addColumn<qint64>("bound"); // of the whole file: restart offset + bytes written

    const QByteArray plain = "150 Opening data connection.\r\n";
    const QByteArray announced = "150 Opening BINARY mode data connection for x.mp3 (1000 bytes).\r\n";
    // SizeMargin is the slack allowed beyond an announced or known size.
    const qint64 margin = FtpClient::SizeMargin;
    // With 1000 bytes announced, the file may reach at most 1000 + margin.
    QTest::newRow("announced 1000") << announced << qint64(-1) << qint64(-1) << qint64(0) << 1000 + margin;
    // A size announced in the 150 reply takes precedence over the one set with setExpectedSize.
    QTest::newRow("announced wins over the known size") << announced << qint64(50000000) << qint64(-1) << qint64(0) << 1000 + margin;
    QTest::newRow("known size, nothing announced") << plain << qint64(1000) << qint64(-1) << qint64(0) << 1000 + margin;
    // With no size known, setSizeCap alone bounds the file, and no margin is added.
    QTest::newRow("only a cap") << plain << qint64(-1) << qint64(3000000) << qint64(0) << qint64(3000000);
    // A cap below the announced size wins: 500, with no margin.
    QTest::newRow("the cap under an announcement") << announced << qint64(-1) << qint64(500) << qint64(0) << qint64(500);
    // Resumed at 5000 with 1000 announced, the bound is 6000 + margin, because the announcement is
    // added to the offset.
    QTest::newRow("resumed, the rest announced") << announced << qint64(-1) << qint64(-1) << qint64(5000) << 6000 + margin;
    // A known size already covers the whole file, so the offset is not added: 8000 + margin.
    QTest::newRow("resumed, known size") << plain << qint64(8000) << qint64(-1) << qint64(5000) << 8000 + margin;
}

void TestFtpClient::endlessDataStopsAtTheSizeItShouldHave()
{
    QFETCH(QByteArray, opening);
    QFETCH(qint64, expected);
    QFETCH(qint64, cap);
    QFETCH(qint64, restartOffset);
    QFETCH(qint64, bound);

    ScriptedFtpServer server;
    server.ending = ScriptedFtpServer::Ending::Endless;
    server.opening = opening;
    server.payload = patternBytes(64 * 1024, 11);
    QVERIFY(server.start(testAddress()));

    FtpClient client;
    setUp(client, QStringLiteral("ours"), QString(), QStringLiteral("x.mp3"));
    client.setPort(server.port());
    client.setExpectedSize(expected);
    client.setSizeCap(cap);
    ClientRun run(client);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target, restartOffset));
    QVERIFY(run.wait());
    QCOMPARE(run.failure, FtpClient::Failure::TooLarge);
    QCOMPARE(run.reason, QStringLiteral("larger than announced"));
    // The restart offset plus the bytes written must stay within the bound.
    QVERIFY2(restartOffset + target.size() <= bound, qPrintable(QString::number(target.size())));
    // The server sent more than the bound allows, so the client's size check is what stopped the
    // transfer.
    QVERIFY(server.endlessBytesSent > bound - restartOffset);
    QVERIFY(run.endedInOrder());
    QTRY_VERIFY(server.controlClosed);
}

// QTEST_GUILESS_MAIN gives a QCoreApplication, whose event loop the sockets, signals and waits
// depend on.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_FtpClient.moc"
