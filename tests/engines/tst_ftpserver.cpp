// Our FTP server on loopback, driven by raw command lines, by Python's ftplib, curl and lftp.

#include "FtpTestClient.h"
#include "TestSupport.h"

#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpServer.h"
#include "engines/ftp/FtpServerEvents.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>

namespace {
// The same seed always gives the same bytes, so a download can be compared byte for byte with the
// file written from them. Different seeds keep the test files distinct.
QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The server runs in the test's own process, so its open files and memory can be looked at here.
QStringList openDescriptorTargets()
{
    // Each entry in /proc/self/fd is a link to what that descriptor has open. Reading the targets
    // shows which files and sockets the in-process server still holds.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    QStringList targets;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        targets << QFile::symLinkTarget(fds.filePath(fd));
    return targets;
}

// Counts descriptors whose target equals the path exactly. An unlinked file shows up with "
// (deleted)" appended, which is why a caller adds that suffix.
int openDescriptorsOn(const QString &path) { return int(openDescriptorTargets().count(path)); }

// Returns the VmRSS figure in KiB, or -1 if the file cannot be read or has no such line. For
// "VmRSS:    5120 kB", mid(6) then trimmed gives "5120 kB", and its first word is 5120.
qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A large file that costs no disk: reads give zeros.
void writeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Resizing the new, empty file leaves a hole, which is why it costs no disk.
    QVERIFY(file.resize(size));
}

// Accepts user "u" with password "p" into the share; refuses folders named "forbidden"; puts the
// local path of song.mp3 in place of the name "alias.mp3".
class TestOwner : public FtpServerEvents
{
public:
    QString share;
    // Runs before the server handles a command's parameter and may replace it. Here "alias.mp3"
    // becomes the absolute path of song.mp3 in the share, so the server opens that file while its
    // reply still names "alias.mp3".
    void FtpServerClientCommand(TFtpCtrlSocket &, const QString &, QString &params, QString &) override
    {
        if (params == QLatin1String("alias.mp3"))
            params = share + QStringLiteral("song.mp3");
    }
    // The home folder is set only on success. It is the share with its trailing slash, which is
    // what PWD shows as "/".
    void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &user, const QString &password,
                               bool &authenticated) override
    {
        authenticated = user == QLatin1String("u") && password == QLatin1String("p");
        if (authenticated)
            client.setHomeFolder(share);
    }
    // The server passes the resolved folder with a trailing slash. Leaving allowed untouched keeps
    // the server's own verdict.
    void FtpServerChangeDirectory(TFtpCtrlSocket &, const QString &directory, bool &allowed) override
    {
        if (directory.endsWith(QLatin1String("/forbidden/")))
            allowed = false;
    }
};

// Each test builds its own Fixture: a temporary share holding song.mp3 (1000 bytes), big.bin (3
// MiB + 123), .hidden, sub/inner.mp3, sub/deeper and forbidden. There is also an "escape" link to
// a folder beside the share that holds secret.txt.
struct Fixture
{
    Fixture()
    {
        // Canonical, so the share path given to the server is already its resolved form and
        // compares equal with paths the server resolves.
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
        // The link stays inside the share by name but leads outside it. Path checks must refuse
        // anything reached through it.
        QFile::link(root + QStringLiteral("outside"), share + QStringLiteral("escape"));
        server.setAddress(QHostAddress::LocalHost);
        server.setEvents(&owner);
    }
    // Returns 0 when listening fails, so callers can check the port against 0. Otherwise it
    // returns the port actually bound.
    quint16 start()
    {
        return server.start() ? server.serverPort() : 0;
    }
    // Starts the server and logs `client` in as "u".
    bool logIn(FtpTestClient &client)
    {
        // Login succeeds only if the greeting arrives and login() returns true. A failed start
        // gives port 0 and stops at once.
        const quint16 port = start();
        return port != 0 && client.connectTo(port) == QLatin1String("220 ICS FTP Server ready.")
            && client.login("u", "p");
    }

    // Members are destroyed in reverse order, so server goes first and stops before owner, the
    // shared strings and the temporary folder it points to are destroyed.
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

// Each slot builds a fresh Fixture and server, so no session, limit or timeout carries from one
// test into the next.
class TestFtpServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replies_data();
    void replies();
    void seventhClientTurnedAway();
    void addressLimit();
    void idleConnectionClosed();
    void loginDeadline();
    void connectionsThatNeverLogInFreeTheirPlaces();
    void stopEndsEverySession();
    void startOnTakenPort();
    void dataConnectionBusy();
    void dataConnectionDropped_data();
    void dataConnectionDropped();
    void unusedPassivePortClosed();
    void passiveConnectionFromOtherAddressDropped();
    void activeRetrieveWithRestart();
    void listings();
    void abortDuringTransfer();
    void abortBeforeDataConnection_data();
    void abortBeforeDataConnection();
    void urgentAbort_data();
    void urgentAbort();
    void retrieveBeyondEnd();
    void retrieveFifo();
    void fileChangedDuringTransfer_data();
    void fileChangedDuringTransfer();
    void controlClosedDuringTransfer();
    void stalledTransferTimesOut();
    void repeatedPasvKeepsOneListener();
    void slowReadersBoundedMemory();
    void passiveAddressReachable_data();
    void passiveAddressReachable();
    void addressLimitFreedOnClose();
    void homeFolderReplacedAfterLogin();
    void homeFolderDeletedAfterLogin();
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
    // Rows run in order on one connection, and only the last reply is compared, so the earlier
    // lines set up the state.
    QTest::newRow("noop before login") << false << L{"NOOP hello"} << "200 Ok. Parameter was 'hello'.";
    QTest::newRow("retr before login") << false << L{"RETR song.mp3"} << "530 Please login with USER and PASS.";
    QTest::newRow("syst before login") << false << L{"SYST"} << "530 Please login with USER and PASS.";
    QTest::newRow("pass without user") << false << L{"PASS p"} << "503 Login with USER first.";
    QTest::newRow("user") << false << L{"USER bob"} << "331 Password required for bob.";
    QTest::newRow("wrong password") << false << L{"USER u", "PASS x"} << "530 Login incorrect.";
    // A refused password forgets the USER, so PASS alone is then out of order.
    QTest::newRow("pass after refusal") << false << L{"USER u", "PASS x", "PASS p"} << "503 Login with USER first.";
    QTest::newRow("login") << false << L{"USER u", "PASS p"} << "230 User u logged in.";
    // Keywords ignore case, and blanks and tabs before the parameter are skipped.
    QTest::newRow("lower case, blanks") << false << L{"  user \t  u", "pass p"} << "230 User u logged in.";
    QTest::newRow("noop keeps inner blanks") << false << L{"noop    a  b"} << "200 Ok. Parameter was 'a  b'.";
    QTest::newRow("unknown keyword") << false << L{"FEAT x"} << "500 'FEAT': command not understood.";
    // Without a keyword, the whole line is echoed, leading blanks included.
    QTest::newRow("no keyword") << false << L{"  *x"} << "500 '  *x': command not understood.";
    QTest::newRow("empty line") << false << L{""} << "500 '': command not understood.";
    QTest::newRow("stru") << false << L{"STRU F"} << "200 Ok. STRU parameter 'F' ignored.";
    QTest::newRow("abor before login") << false << L{"ABOR"} << "225 ABOR command successful.";
    // A CR inside a parameter comes back as a blank.
    QTest::newRow("cr in parameter") << false << L{"NOOP a\rb"} << "200 Ok. Parameter was 'a b'.";
    QTest::newRow("telnet interrupt") << false << L{"\xff\xf4\xff\xf2NOOP x"} << "200 Ok. Parameter was 'x'.";
    // As the expected reply shows, a lone 0xff takes the byte after it, leaving "BOR".
    QTest::newRow("iac eats a letter") << false << L{"\xff\xf4\xff" "ABOR"} << "500 'BOR': command not understood.";
    QTest::newRow("escaped 255") << false << L{"NOOP \xff\xff"} << QString::fromUtf8("200 Ok. Parameter was '\xef\xbf\xbd'.");
    QTest::newRow("syst") << true << L{"SYST"} << "215 UNIX Type: L8 Internet Component Suite";
    QTest::newRow("type i") << true << L{"TYPE I"} << "200 Type set to I.";
    QTest::newRow("type a lower") << true << L{"type a"} << "200 Type set to A.";
    QTest::newRow("type x") << true << L{"TYPE X"} << "500 'TYPE X': command not understood.";
    QTest::newRow("pwd") << true << L{"PWD"} << "257 \"/\" is current directory.";
    QTest::newRow("xpwd") << true << L{"XPWD"} << "257 \"/\" is current directory.";
    QTest::newRow("cwd sub") << true << L{"CWD sub"} << "250 CWD command successful. \"/sub\" is current directory.";
    QTest::newRow("cwd backslash") << true << L{"CWD sub\\deeper"} << "250 CWD command successful. \"/sub/deeper\" is current directory.";
    QTest::newRow("cdup") << true << L{"CWD sub/deeper", "CDUP"} << "250 CWD command successful. \"/sub\" is current directory.";
    // At the home folder, ".." would leave the share, so it is refused. The next row shows the
    // folder stays as it was.
    QTest::newRow("cwd .. from home") << true << L{"CWD .."} << "501 CWD failed. No permission";
    QTest::newRow("cwd .. keeps folder") << true << L{"CWD ..", "PWD"} << "257 \"/\" is current directory.";
    QTest::newRow("cwd absolute outside") << true << L{"CWD /tmp"} << "501 CWD failed. No permission";
    QTest::newRow("cwd symlink out") << true << L{"CWD escape"} << "501 CWD failed. No permission";
    QTest::newRow("cwd missing") << true << L{"CWD nothing"} << "501 CWD failed. No permission";
    // The owner's refusal gives no error reply worth checking; PWD shows the folder did not
    // change.
    QTest::newRow("cwd refused by owner") << true << L{"CWD forbidden", "PWD"} << "257 \"/\" is current directory.";
    QTest::newRow("cwd unc") << true << L{"CWD \\\\server\\x"} << "501 CWD failed. Cannot accept UNC path";
    QTest::newRow("cwd dot") << true << L{"CWD ./sub"} << "501 CWD failed. Cannot accept relative path using dot notation";
    // An offset of 0 or below is refused as a bad offset, while non-numeric text gets the
    // syntax-error reply that echoes it.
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
    // The file passes its checks, but with no PORT or PASV given there is nowhere to send it.
    QTest::newRow("retr without data port") << true << L{"RETR song.mp3"} << "425 Can't open data connection.";
    QTest::newRow("port") << true << L{"PORT 127,0,0,1,4,0"} << "200 Port command successful.";
    QTest::newRow("port privileged") << true << L{"PORT 127,0,0,1,0,21"} << "501 Invalid PORT command.";
    QTest::newRow("port other host") << true << L{"PORT 10,1,2,3,4,0"} << "501 Invalid PORT command.";
    QTest::newRow("port short") << true << L{"PORT 1,2,3"} << "501 Invalid PORT command.";
    QTest::newRow("port over 255") << true << L{"PORT 127,0,0,1,300,1"} << "501 Invalid PORT command.";
    // A trailing "*" makes replies() compare only the prefix, since the port differs from run to
    // run.
    QTest::newRow("pasv") << true << L{"PASV"} << "227 Entering Passive Mode (127,0,0,1,*";
    // Every command that would write, delete, rename or create is refused. replies() checks
    // afterwards that the share is unchanged.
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
    QTest::newRow("noop alone") << false << L{"NOOP"} << "200 Ok. Parameter was ''.";
    QTest::newRow("noop, blanks only") << false << L{"NOOP  \t "} << "200 Ok. Parameter was ''.";
    QTest::newRow("pass when logged in") << true << L{"PASS p"} << "503 Login with USER first.";
    // A second USER drops the login, so the next command needs one again.
    QTest::newRow("user again logs out") << true << L{"USER u", "PWD"} << "530 Please login with USER and PASS.";
    QTest::newRow("type without parameter") << true << L{"TYPE"} << "500 'TYPE ': command not understood.";
    QTest::newRow("cwd trailing separators") << true << L{"CWD sub\\deeper\\//"} << "250 CWD command successful. \"/sub/deeper\" is current directory.";
    // Segments split on both separators: sub, deeper, "..", "..", sub. Down to /sub/deeper, up
    // twice to the home folder, then into sub gives "/sub".
    QTest::newRow("cwd down, up, down") << true << L{"CWD sub/deeper\\..\\../sub"} << "250 CWD command successful. \"/sub\" is current directory.";
    // ".." leaves the share only on the way. The path resolves textually first and is checked
    // afterwards, and ending inside is enough.
    QTest::newRow("cwd out and back in") << true << L{"CWD ../share/sub"} << "250 CWD command successful. \"/sub\" is current directory.";
    QTest::newRow("pwd below the top") << true << L{"CWD sub/deeper", "PWD"} << "257 \"/sub/deeper\" is current directory.";
    // $HOME is replaced by the share path with its trailing slash, so this becomes an absolute
    // path into the share.
    QTest::newRow("cwd absolute inside") << true << L{"CWD $HOMEsub"} << "250 CWD command successful. \"/sub\" is current directory.";
    QTest::newRow("cwd absolute, backslashes") << true << L{"CWD \\tmp\\"} << "501 CWD failed. No permission";
    // sub, then five ".." stop at the file-system root, which lies outside the share.
    QTest::newRow("cwd many parents") << true << L{"CWD sub/../../../../.."} << "501 CWD failed. No permission";
    // Naming a file, not a folder, is refused with the same message as a missing folder.
    QTest::newRow("cwd into a file") << true << L{"CWD song.mp3"} << "501 CWD failed. No permission";
    // Unlike NOOP's echo, a CR in a folder name is rejected as bad syntax.
    QTest::newRow("cwd cr") << true << L{"CWD s\rub"} << "501 CWD failed. Invalid directory name syntax";
    QTest::newRow("cdup from home") << true << L{"CDUP"} << "501 CWD failed. No permission";
    QTest::newRow("retr dot") << true << L{"RETR ./song.mp3"} << "501 Cannot RETR. Cannot accept relative path using dot notation";
    QTest::newRow("retr unc") << true << L{"RETR \\\\server\\song.mp3"} << "501 Cannot RETR. Cannot accept UNC path";
    QTest::newRow("retr trailing separator") << true << L{"RETR song.mp3/"} << "501 Cannot RETR. Invalid directory name syntax";
    // With PASV given, a folder name reaches the file check and fails there as not found.
    QTest::newRow("retr folder") << true << L{"PASV", "RETR sub"} << "501 Cannot RETR. File not found";
    QTest::newRow("retr absolute outside") << true << L{"RETR /etc/passwd"} << "500 Cannot RETR.";
    QTest::newRow("size folder") << true << L{"SIZE sub"} << "550 Command failed: File not found.";
    QTest::newRow("size absolute inside") << true << L{"SIZE $HOMEsong.mp3"} << "213 1000";
    // A number too large for the offset fails as a syntax error, not as a wrapped-around value.
    QTest::newRow("rest too large") << true << L{"REST 99999999999999999999"} << "501 Syntax error in parameter: 99999999999999999999.";
    QTest::newRow("pasv twice") << true << L{"PASV", "PASV"} << "227 Entering Passive Mode (127,0,0,1,*";
    QTest::newRow("abor with a passive port") << true << L{"PASV", "ABOR"} << "225 ABOR command successful.";
    QTest::newRow("list outside") << true << L{"PASV", "LIST /"} << "451 Failed: Directory not found.";
    // The owner rewrites "alias.mp3" to song.mp3's path, yet the opening reply names what the
    // client sent.
    QTest::newRow("retr named as sent, not as rewritten") << true << L{"PASV", "RETR alias.mp3"} << "150 Opening data connection for alias.mp3.";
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
    for (QByteArray line : std::as_const(lines))
        reply = client.command(line.replace("$HOME", f.share.toUtf8()));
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
    // The refusal comes in place of the greeting, and then the connection closes.
    QCOMPARE(seventh.connectTo(port), QStringLiteral("421 Too many users connected."));
    QVERIFY(seventh.waitClosed());
    // The refused connection never took a place.
    QCOMPARE(f.server.clientCount(), 6);
    QCOMPARE(clients[0]->command("QUIT"), QStringLiteral("221 Goodbye."));
    // The session is removed after QUIT is answered, so the count is polled until it drops.
    QTRY_COMPARE(f.server.clientCount(), 5);
    FtpTestClient next;
    QCOMPARE(next.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    // The full server did not disturb the sessions already there.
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
    // The per-address limit has its own message, distinct from the overall one.
    QCOMPARE(fourth.connectTo(port), QStringLiteral("421 Too many users connected from your address."));
    QVERIFY(fourth.waitClosed());
    FtpTestClient other;
    // From another loopback address the limit counts afresh. Three plus this one make four.
    QCOMPARE(other.connectTo(port, QHostAddress(QStringLiteral("127.0.0.2"))),
             QStringLiteral("220 ICS FTP Server ready."));
    QTRY_COMPARE(f.server.clientCount(), 4);
}

void TestFtpServer::idleConnectionClosed()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    // Short only from here, so that a slow login cannot run into it.
    QCOMPARE(f.server.clients().size(), 1);
    // 300 ms, so the close comes without the client sending anything further.
    f.server.clients().constFirst()->setIdleTimeout(300);
    QCOMPARE(client.readReply(), QStringLiteral("421 Connection idle too long, closing."));
    QVERIFY(client.waitClosed());
    QTRY_COMPARE(f.server.clientCount(), 0);
}

void TestFtpServer::loginDeadline()
{
    Fixture f;
    // Two seconds to log in, counted from the connection.
    f.server.setLoginTimeout(2000);
    FtpTestClient early;
    // This session logs in before the other one opens and must outlive its deadline.
    QVERIFY(f.logIn(early));
    FtpTestClient idle;
    QCOMPARE(idle.connectTo(f.server.serverPort()), QStringLiteral("220 ICS FTP Server ready."));
    QCOMPARE(idle.command("USER u"), QStringLiteral("331 Password required for u."));
    QCOMPARE(idle.command("PASS wrong"), QStringLiteral("530 Login incorrect."));
    // NOOP is answered before a login, but it does not keep a place that nobody logs in to.
    QString reply;
    // The loop keeps sending NOOP until the answer changes, and gives up after a minute so a
    // missing time-out fails the test rather than hanging it.
    QDeadlineTimer giveUp(60000);
    do {
        reply = idle.command("NOOP");
    } while (reply == QLatin1String("200 Ok. Parameter was ''.") && !giveUp.hasExpired());
    QCOMPARE(reply, QStringLiteral("421 Login time-out, closing."));
    QVERIFY(idle.waitClosed());
    // Only the session that logged in remains.
    QTRY_COMPARE(f.server.clientCount(), 1);
    // The session that logged in earlier has outlived that deadline: a login stops its clock.
    QCOMPARE(early.command("NOOP x"), QStringLiteral("200 Ok. Parameter was 'x'."));
}

void TestFtpServer::connectionsThatNeverLogInFreeTheirPlaces()
{
    Fixture f;
    f.server.setMaxClients(6);
    f.server.setMaxClientsPerAddress(3);
    f.server.setLoginTimeout(1500);
    const quint16 port = f.start();
    // Three connections from each of two addresses fill the server and keep sending NOOP.
    std::vector<std::unique_ptr<FtpTestClient>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<FtpTestClient>());
        // Three connections from each of two addresses fill the six places without reaching the
        // per-address limit of three.
        const QHostAddress from(i < 3 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        QCOMPARE(idle.back()->connectTo(port, from), QStringLiteral("220 ICS FTP Server ready."));
    }
    FtpTestClient turnedAway;
    // A third address meets the overall limit, and gets that message rather than the per-address
    // one.
    QCOMPARE(turnedAway.connectTo(port, QHostAddress(QStringLiteral("127.0.0.3"))),
             QStringLiteral("421 Too many users connected."));
    for (auto &client : idle) {
        QString reply;
        QDeadlineTimer giveUp(60000);
        do {
            reply = client->command("NOOP");
        } while (reply.startsWith(QLatin1String("200 ")) && !giveUp.hasExpired());
        QCOMPARE(reply, QStringLiteral("421 Login time-out, closing."));
    }
    // Once every connection has timed out, no places are held.
    QTRY_COMPARE(f.server.clientCount(), 0);
    FtpTestClient user;
    // The freed places take a new connection, which can log in.
    QCOMPARE(user.connectTo(port, QHostAddress(QStringLiteral("127.0.0.3"))), QStringLiteral("220 ICS FTP Server ready."));
    QVERIFY(user.login("u", "p"));
}

void TestFtpServer::stopEndsEverySession()
{
    Fixture f;
    FtpTestClient loggedIn;
    QVERIFY(f.logIn(loggedIn));
    const quint16 port = f.server.serverPort();
    FtpTestClient greeted;
    QCOMPARE(greeted.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    // Polled until the server has registered both connections, so the stop meets both.
    QTRY_COMPARE(f.server.clientCount(), 2);
    f.server.stop();
    QVERIFY(!f.server.isListening());
    for (FtpTestClient *client : {&loggedIn, &greeted}) {
        // Logged in or only greeted, each session is told 421 and then closed.
        QCOMPARE(client->readReply(), QStringLiteral("421 Server shutting down."));
        QVERIFY(client->waitClosed());
    }
    QTRY_COMPARE(f.server.clientCount(), 0);
    FtpTestClient late;
    // After the stop no one listens on the port, so the connection is refused and no greeting
    // arrives.
    QCOMPARE(late.connectTo(port), QString());
    QCOMPARE(late.socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestFtpServer::startOnTakenPort()
{
    Fixture f;
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which this holder then keeps busy.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    f.server.setPort(holder.serverPort());
    QVERIFY(!f.server.start());
    QVERIFY(!f.server.isListening());
    QVERIFY(!f.server.errorString().isEmpty());
    // Failing to listen is the caller's to report; the server carries on and can start later.
    QVERIFY(f.home.errorLogLines().isEmpty());
    // Port 0 again lets the server take any free port, showing it can start after a failed
    // attempt.
    f.server.setPort(0);
    QVERIFY(f.server.start());
    FtpTestClient client;
    QCOMPARE(client.connectTo(f.server.serverPort()), QStringLiteral("220 ICS FTP Server ready."));
}

void TestFtpServer::dataConnectionBusy()
{
    Fixture f;
    // A 1 GiB sparse file keeps the transfer running for the whole test.
    writeSparseFile(f.share + QStringLiteral("huge.bin"), qint64(1) << 30);
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const std::unique_ptr<QTcpSocket> data = client.openPassive(4096);
    QVERIFY(data);
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    // Bytes on the data connection show the transfer has begun.
    QVERIFY(QTest::qWaitFor([&] { return data->bytesAvailable() > 0; }, 20000));
    // PASV, RETR and NLST all need the data connection, so each is refused while the transfer
    // holds it.
    for (const char *line : {"PASV", "RETR song.mp3", "NLST"})
        QCOMPARE(client.command(line), QStringLiteral("425 Data connection already in use."));
    QCOMPARE(client.command("ABOR"), QStringLiteral("225 ABOR command successful."));
    QString opening, final;
    // After ABOR a new passive transfer delivers song.mp3 in full.
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), f.song);
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
}

void TestFtpServer::dataConnectionDropped_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<QString>("failure"); // the final reply, up to the error number
    QTest::newRow("retrieve") << QByteArray("RETR huge.bin") << QStringLiteral("501 Cannot RETR. Error #");
    // Only the prefix is compared, because the error number after it depends on the system.
    QTest::newRow("listing") << QByteArray("LIST many") << QStringLiteral("451 Failed: Error #");
}

void TestFtpServer::dataConnectionDropped()
{
    QFETCH(QByteArray, transfer);
    QFETCH(QString, failure);
    Fixture f;
    writeSparseFile(f.share + QStringLiteral("huge.bin"), qint64(1) << 30);
    // A listing of some megabytes, more than the connection can hold unread.
    QVERIFY(QDir().mkpath(f.share + QStringLiteral("many")));
    // 8000 names of more than 200 characters each come to well over 1.6 MB of names alone, before
    // the other fields of each LIST line.
    const QString longName(200, QLatin1Char('n'));
    for (int i = 0; i < 8000; ++i)
        QVERIFY(QFile(f.share + QStringLiteral("many/%1%2.mp3").arg(longName).arg(i)).open(QIODevice::WriteOnly));
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QVERIFY(dataPort != 0);
    // A small receive window, set before connecting, keeps the transfer from fitting in the
    // kernels' buffers.
    QTcpSocket data;
    data.setReadBufferSize(4096);
    // Binding first gives the socket a descriptor, so the receive buffer can be set before the
    // connection is made.
    QVERIFY(data.bind(QHostAddress::LocalHost, 0));
    const int window = 4096;
    QCOMPARE(::setsockopt(int(data.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    data.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, 20000));
    // Only "150 " is compared, since the opening reply names the file or the listing.
    QCOMPARE(client.command(transfer).left(4), QStringLiteral("150 "));
    QVERIFY(QTest::qWaitFor([&] { return data.bytesAvailable() > 0; }, 20000));
    // Closed with unread bytes: the server's next write meets a reset connection.
    data.abort();
    // The failure arrives as the transfer's final reply on the control connection.
    const QString reply = client.readReply();
    QVERIFY2(reply.startsWith(failure), qPrintable(reply));
    // A failed transfer leaves the session usable.
    QCOMPARE(client.command("NOOP after"), QStringLiteral("200 Ok. Parameter was 'after'."));
}

void TestFtpServer::unusedPassivePortClosed()
{
    Fixture f;
    // The passive port waits only 300 ms for its data connection.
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
    // RETR is still accepted with 150. The 425 follows once no data connection can be opened.
    QCOMPARE(client.command("RETR song.mp3"), QStringLiteral("150 Opening data connection for song.mp3."));
    QCOMPARE(client.readReply(), QStringLiteral("425 Can't open data connection."));
}

void TestFtpServer::passiveConnectionFromOtherAddressDropped()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QTcpSocket intruder;
    intruder.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    intruder.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return intruder.state() == QAbstractSocket::UnconnectedState; }, 20000));
    QTcpSocket data;
    // The port is still listening after the intruder was dropped, so the client from the control
    // address is accepted.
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
    // None of the file reached the intruder.
    QCOMPARE(intruder.bytesAvailable(), 0);
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
}

void TestFtpServer::activeRetrieveWithRestart()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    QTcpServer dataListener;
    QVERIFY(dataListener.listen(QHostAddress::LocalHost, 0));
    const quint16 dataPort = dataListener.serverPort();
    // Ports below 1024 are refused by PORT (see the "port privileged" row), so the test checks the
    // listener got one at or above it.
    QVERIFY(dataPort >= 1024);
    // Port 40000, for example, is sent as 156,64, because 156*256 + 64 = 40000.
    QCOMPARE(client.command(QStringLiteral("PORT 127,0,0,1,%1,%2").arg(dataPort >> 8).arg(dataPort & 0xff).toLatin1()),
             QStringLiteral("200 Port command successful."));
    QCOMPARE(client.command("REST 1000000"), QStringLiteral("350 REST supported. Ready to resume at byte offset 1000000."));
    QCOMPARE(client.command("RETR big.bin"), QStringLiteral("150 Opening data connection for big.bin."));
    // In active mode the server connects to the listener after sending 150.
    QVERIFY(QTest::qWaitFor([&] { return dataListener.hasPendingConnections(); }, 20000));
    std::unique_ptr<QTcpSocket> data(dataListener.nextPendingConnection());
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] {
        received += data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 60000));
    received += data->readAll();
    // big.bin has 3145851 bytes, so the resume from 1000000 delivers the last 2145851.
    QCOMPARE(received.size(), f.big.size() - 1000000);
    QVERIFY(received == f.big.mid(1000000));
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
}

void TestFtpServer::listings()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    QString opening, final;
    // NLST without a parameter lists the current folder, here the share.
    const QByteArray names = client.passiveTransfer("NLST", &opening, &final);
    QCOMPARE(opening, QStringLiteral("150 Opening data connection for directory list."));
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    // Hidden entries and the link that leads out of the share are left out.
    QCOMPARE(names, QByteArray("big.bin\r\nforbidden\r\nsong.mp3\r\nsub\r\n"));
    // The "-la" option is skipped, and sub is listed.
    const QByteArray list = client.passiveTransfer("LIST -la sub", &opening, &final);
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    const QList<QByteArray> lines = list.split('\n');
    // Two entries (deeper, inner.mp3) plus the empty element after the last CRLF.
    QCOMPARE(lines.size(), 3);
    // The time form shows a folder made this year, as the fixture just made it.
    QVERIFY2(QRegularExpression(QStringLiteral("^drw-rw-rw-   1 ftp      ftp  "
                                               "          0 [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d deeper\r$"))
                 .match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
    QVERIFY2(lines[1].startsWith("-rw-rw-rw-   1 ftp      ftp            5 ") && lines[1].endsWith(" inner.mp3\r"),
             lines[1].constData());
    // LIST gets a fresh passive port, so "escape" is refused for leading outside rather than for
    // lacking a data connection.
    QCOMPARE(client.command("PASV").left(4), QStringLiteral("227 "));
    QCOMPARE(client.command("LIST escape"), QStringLiteral("451 Failed: Directory not found."));
}

void TestFtpServer::abortDuringTransfer()
{
    Fixture f;
    // 64 MiB of real content, far more than the slow reader takes in before ABOR.
    writeFile(f.share + QStringLiteral("huge.bin"), patternBytes(64 * 1024 * 1024, 3));
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QTcpSocket data;
    data.setReadBufferSize(4096); // a slow reader: the server must not run ahead
    data.connectToHost(QHostAddress::LocalHost, dataPort);
    QVERIFY(QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, 20000));
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    QVERIFY(QTest::qWaitFor([&] { return data.bytesAvailable() > 0; }, 20000));
    QCOMPARE(client.command("ABOR"), QStringLiteral("225 ABOR command successful."));
    // After ABOR the server closes the data connection. Reading everything keeps the wait from
    // stalling on full buffers.
    QVERIFY(QTest::qWaitFor([&] {
        data.readAll();
        return data.state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QCOMPARE(client.command("NOOP after"), QStringLiteral("200 Ok. Parameter was 'after'."));
}

void TestFtpServer::abortBeforeDataConnection_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::newRow("list") << QByteArray("LIST");
    QTest::newRow("nlst") << QByteArray("NLST sub");
    QTest::newRow("retr") << QByteArray("RETR big.bin");
}

void TestFtpServer::abortBeforeDataConnection()
{
    QFETCH(QByteArray, transfer);
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const quint16 dataPort = FtpTestClient::passivePort(client.command("PASV"));
    QVERIFY(dataPort != 0);
    // The opening reply is sent though nothing has connected to the passive port yet.
    QCOMPARE(client.command(transfer).left(4), QStringLiteral("150 "));
    QCOMPARE(client.command("ABOR"), QStringLiteral("225 ABOR command successful."));
    // No late reply of the ended transfer comes after the ABOR's, and its port is gone.
    QCOMPARE(client.command("NOOP after"), QStringLiteral("200 Ok. Parameter was 'after'."));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, dataPort);
    // The passive port of the ended transfer is closed, so a late connection is refused.
    QVERIFY(QTest::qWaitFor([&] { return late.state() == QAbstractSocket::UnconnectedState; }, 20000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    QString opening, final;
    // A new transfer after the abort delivers song.mp3 in full.
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), f.song);
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
}

void TestFtpServer::urgentAbort_data()
{
    QTest::addColumn<QByteArray>("normal");
    QTest::addColumn<QByteArray>("urgent");
    QTest::addColumn<QByteArray>("after");
    // Python's ftplib sends the whole "ABOR\r\n" as urgent data: its last byte is the urgent one.
    QTest::newRow("ftplib") << QByteArray() << QByteArray("ABOR\r\n") << QByteArray();
    // lftp sends Telnet IP and IAC, the DM byte urgent, then the command (RFC 959, 4.1.3).
    QTest::newRow("lftp") << QByteArray("\xff\xf4\xff") << QByteArray("\xf2") << QByteArray("ABOR\r\n");
}

void TestFtpServer::urgentAbort()
{
    QFETCH(QByteArray, normal);
    QFETCH(QByteArray, urgent);
    QFETCH(QByteArray, after);
    Fixture f;
    writeSparseFile(f.share + QStringLiteral("huge.bin"), qint64(1) << 30);
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const std::unique_ptr<QTcpSocket> data = client.openPassive(4096);
    QVERIFY(data);
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    QVERIFY(QTest::qWaitFor([&] { return data->bytesAvailable() > 0; }, 20000));
    // QTcpSocket has no way to send urgent data, so the bytes go through send() on its descriptor.
    const int fd = int(client.socket.socketDescriptor());
    // The three parts go in order: normal bytes, the urgent part, then the rest. For the ftplib
    // row the first and last are empty and send nothing.
    QCOMPARE(::send(fd, normal.constData(), size_t(normal.size()), 0), ssize_t(normal.size()));
    QCOMPARE(::send(fd, urgent.constData(), size_t(urgent.size()), MSG_OOB), ssize_t(urgent.size()));
    QCOMPARE(::send(fd, after.constData(), size_t(after.size()), 0), ssize_t(after.size()));
    // The abort is answered with 225 even though the transfer was still running.
    QCOMPARE(client.readReply(), QStringLiteral("225 ABOR command successful."));
    data->setReadBufferSize(0); // drain what the kernel still holds quickly
    QVERIFY(QTest::qWaitFor([&] {
        data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QCOMPARE(client.command("NOOP after"), QStringLiteral("200 Ok. Parameter was 'after'."));
}

void TestFtpServer::retrieveBeyondEnd()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    QString opening, final;
    // Nothing lies beyond the end: a "226" there would pass for a completed resume.
    QCOMPARE(client.command("REST 5000"), QStringLiteral("350 REST supported. Ready to resume at byte offset 5000."));
    // The refusal arrives as the opening reply, and no data at all is sent.
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), QByteArray());
    QCOMPARE(opening, QStringLiteral("501 Cannot RETR. Restart offset 5000 lies beyond the end of the file"));
    // song.mp3 has 1000 bytes, so offsets 0 to 1000 are valid and 1001 is one past the end.
    QCOMPARE(client.command("REST 1001"), QStringLiteral("350 REST supported. Ready to resume at byte offset 1001."));
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), QByteArray());
    QCOMPARE(opening, QStringLiteral("501 Cannot RETR. Restart offset 1001 lies beyond the end of the file"));
    // At the very end: a resume of a whole file, with nothing left to send.
    QCOMPARE(client.command("REST 1000"), QStringLiteral("350 REST supported. Ready to resume at byte offset 1000."));
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), QByteArray());
    QCOMPARE(opening, QStringLiteral("150 Opening data connection for song.mp3."));
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    // The offset was used up: the next retrieve starts at the beginning.
    QCOMPARE(client.passiveTransfer("RETR song.mp3", &opening, &final), f.song);
}

void TestFtpServer::retrieveFifo()
{
    Fixture f;
    const QString pipe = f.share + QStringLiteral("pipe.mp3");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    // Opening a FIFO would block the whole server until a writer came.
    QCOMPARE(client.command("SIZE pipe.mp3"), QStringLiteral("550 Command failed: File not found."));
    QCOMPARE(client.command("PASV").left(4), QStringLiteral("227 "));
    // The FIFO is refused as not found, before any open that could wait for a writer.
    QCOMPARE(client.command("RETR pipe.mp3"), QStringLiteral("501 Cannot RETR. File not found"));
    QString opening, final;
    // The listing still comes back, without the FIFO, which shows the server was not blocked.
    QCOMPARE(client.passiveTransfer("NLST", &opening, &final), QByteArray("big.bin\r\nforbidden\r\nsong.mp3\r\nsub\r\n"));
    QCOMPARE(client.command("NOOP x"), QStringLiteral("200 Ok. Parameter was 'x'."));
}

void TestFtpServer::fileChangedDuringTransfer_data()
{
    QTest::addColumn<bool>("removed"); // else shrunk to 1000 bytes
    QTest::newRow("removed: the open file keeps its content") << true;
    QTest::newRow("shrunk: the transfer ends where the file now ends") << false;
}

void TestFtpServer::fileChangedDuringTransfer()
{
    QFETCH(bool, removed);
    Fixture f;
    const QString path = f.share + QStringLiteral("changing.bin");
    // 64 MiB, so the file changes while most of it is still unsent.
    const QByteArray content = patternBytes(64 * 1024 * 1024, 5);
    writeFile(path, content);
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    const std::unique_ptr<QTcpSocket> data = client.openPassive(4096);
    QVERIFY(data);
    QCOMPARE(client.command("RETR changing.bin"), QStringLiteral("150 Opening data connection for changing.bin."));
    QVERIFY(QTest::qWaitFor([&] { return data->bytesAvailable() > 0; }, 20000));
    // While the transfer runs, the file is either deleted or cut to 1000 bytes.
    QVERIFY(removed ? QFile::remove(path) : QFile::resize(path, 1000));
    data->setReadBufferSize(0);
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] {
        received += data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 60000));
    received += data->readAll();
    if (removed) {
        // The deleted file stays readable through the server's open descriptor, so all of it
        // arrives.
        QVERIFY(received == content);
    } else {
        // What was read before, no wait and no garbage.
        QVERIFY(received.size() >= 1000 && received.size() < content.size());
        QVERIFY(received == content.left(received.size()));
    }
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
    // Once the transfer ends, no descriptor remains on the file. A deleted file's /proc target
    // carries the " (deleted)" suffix.
    QCOMPARE(openDescriptorsOn(removed ? path + QStringLiteral(" (deleted)") : path), 0);
}

void TestFtpServer::controlClosedDuringTransfer()
{
    Fixture f;
    const QString path = f.share + QStringLiteral("huge.bin");
    writeSparseFile(path, qint64(1) << 30);
    const quint16 port = f.start();
    // Counts retrSessionClosed emissions, which must be exactly one once the session ends
    // mid-transfer.
    QSignalSpy retrieved(&f.server, &TFtpServer::retrSessionClosed);
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const std::unique_ptr<QTcpSocket> data = client.openPassive(4096);
    QVERIFY(data);
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    QVERIFY(QTest::qWaitFor([&] { return data->bytesAvailable() > 0; }, 20000));
    // During the transfer the server holds exactly one descriptor on the file.
    QCOMPARE(openDescriptorsOn(path), 1);
    // The control connection drops without QUIT while the download runs.
    client.socket.abort();
    // The data connection and the file are closed with the session.
    data->setReadBufferSize(0);
    QVERIFY(QTest::qWaitFor([&] {
        data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QTRY_COMPARE(f.server.clientCount(), 0);
    QTRY_COMPARE(openDescriptorsOn(path), 0);
    QCOMPARE(retrieved.size(), 1);
}

void TestFtpServer::stalledTransferTimesOut()
{
    Fixture f;
    const QString path = f.share + QStringLiteral("huge.bin");
    writeSparseFile(path, qint64(1) << 30);
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    // A client that starts a transfer and never reads it does not hold its session for ever.
    const std::unique_ptr<QTcpSocket> data = client.openPassive(4096);
    QVERIFY(data);
    QCOMPARE(client.command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    // Short only once the transfer runs; while it still moves, it starts the clock again.
    f.server.clients().constFirst()->setIdleTimeout(1000);
    // The idle reply comes although a transfer is open, because the client stopped reading and
    // nothing moves.
    QCOMPARE(client.readReply(), QStringLiteral("421 Connection idle too long, closing."));
    QVERIFY(client.waitClosed());
    data->setReadBufferSize(0);
    QVERIFY(QTest::qWaitFor([&] {
        data->readAll();
        return data->state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    QTRY_COMPARE(f.server.clientCount(), 0);
    // The timed-out session also closes its file.
    QTRY_COMPARE(openDescriptorsOn(path), 0);
}

void TestFtpServer::repeatedPasvKeepsOneListener()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    QVERIFY(client.login("u", "p"));
    const quint16 first = FtpTestClient::passivePort(client.command("PASV"));
    QVERIFY(first != 0);
    // Counted after the first PASV, so that first listener is already part of the base.
    const qsizetype descriptors = openDescriptorTargets().size();
    // 200 PASV lines are sent without waiting, then all 200 replies are read, and the port of the
    // last one is kept.
    for (int i = 0; i < 200; ++i)
        client.sendRaw("PASV\r\n");
    quint16 last = 0;
    for (int i = 0; i < 200; ++i)
        last = FtpTestClient::passivePort(client.readReply());
    QVERIFY(last != 0);
    // Each PASV replaces the port before it: no listeners pile up.
    QVERIFY2(openDescriptorTargets().size() <= descriptors + 1,
             qPrintable(openDescriptorTargets().join(QLatin1Char(' '))));
    QTcpSocket old;
    // The first port was replaced, so nothing accepts there any longer.
    old.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY(QTest::qWaitFor([&] { return old.state() == QAbstractSocket::UnconnectedState; }, 20000));
    QTcpSocket data;
    data.connectToHost(QHostAddress::LocalHost, last);
    QVERIFY(QTest::qWaitFor([&] { return data.state() == QAbstractSocket::ConnectedState; }, 20000));
    // Only the port from the last PASV carries the transfer.
    QCOMPARE(client.command("RETR song.mp3"), QStringLiteral("150 Opening data connection for song.mp3."));
    QCOMPARE(client.readReply(), QStringLiteral("226 File sent ok"));
}

void TestFtpServer::slowReadersBoundedMemory()
{
    Fixture f;
    const QString path = f.share + QStringLiteral("huge.bin");
    writeSparseFile(path, qint64(1) << 30);
    const quint16 port = f.start();
    // Measured after the server started, so only the sessions' growth is counted.
    const qint64 before = residentKib();
    QVERIFY(before > 0);
    // Six clients start a 1 GiB download each and read nothing.
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    std::vector<std::unique_ptr<QTcpSocket>> data;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<FtpTestClient>());
        clients.back()->connectTo(port);
        QVERIFY(clients.back()->login("u", "p"));
        data.push_back(clients.back()->openPassive(4096));
        QVERIFY(data.back());
        QCOMPARE(clients.back()->command("RETR huge.bin"), QStringLiteral("150 Opening data connection for huge.bin."));
    }
    // Measured once the last session's transfer has stood still for a second (its idle clock
    // runs out): by then a server that read ahead without bound has shown it.
    f.server.clients().constLast()->setIdleTimeout(1000);
    QCOMPARE(clients.back()->readReply(), QStringLiteral("421 Connection idle too long, closing."));
    const qint64 grown = residentKib() - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    // The session that timed out is dropped, leaving five.
    clients.pop_back();
    data.pop_back();
    // The event loop still serves everyone.
    FtpTestClient other;
    QCOMPARE(other.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    // A session from the middle still answers while the others' downloads stand still.
    QCOMPARE(clients[3]->command("NOOP busy"), QStringLiteral("200 Ok. Parameter was 'busy'."));
    for (auto &client : clients)
        QCOMPARE(client->command("QUIT"), QStringLiteral("221 Goodbye."));
    // After five QUITs, only the connection from "other" remains.
    QTRY_COMPARE(f.server.clientCount(), 1);
    QTRY_COMPARE(openDescriptorsOn(path), 0);
}

void TestFtpServer::passiveAddressReachable_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("announced");
    // The Part's text for a client at 127.0.0.1, whatever address the server listens on.
    QTest::newRow("from 127.0.0.1") << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("from 127.0.0.3") << "127.0.0.3" << "127.0.0.2";
}

void TestFtpServer::passiveAddressReachable()
{
    QFETCH(QString, client);
    QFETCH(QString, announced);
    Fixture f;
    const QHostAddress serverAddress(QStringLiteral("127.0.0.2"));
    f.server.setAddress(serverAddress);
    const quint16 port = f.start();
    QVERIFY(port != 0);
    FtpTestClient ftp;
    // The client connects from the address in the row to the server's own address.
    QCOMPARE(ftp.connectTo(port, QHostAddress(client), serverAddress), QStringLiteral("220 ICS FTP Server ready."));
    QVERIFY(ftp.login("u", "p"));
    const QString reply = ftp.command("PASV");
    // The announced address depends on where the client came from, as the rows give it.
    QCOMPARE(FtpTestClient::passiveAddress(reply), QHostAddress(announced));
    // ABOR drops the passive port that this PASV opened.
    QCOMPARE(ftp.command("ABOR"), QStringLiteral("225 ABOR command successful."));
    // The announced address and port take the data connection, and so does the server's own
    // address with that port (curl ignores the announced address).
    for (const bool toControlHost : {false, true}) {
        const std::unique_ptr<QTcpSocket> data = ftp.openPassive(0, toControlHost);
        QVERIFY(data);
        QCOMPARE(ftp.command("RETR song.mp3"), QStringLiteral("150 Opening data connection for song.mp3."));
        QByteArray received;
        QVERIFY(QTest::qWaitFor([&] {
            received += data->readAll();
            return data->state() == QAbstractSocket::UnconnectedState;
        }, 20000));
        received += data->readAll();
        // Both ways of reaching the passive port deliver song.mp3 in full.
        QCOMPARE(received, f.song);
        QCOMPARE(ftp.readReply(), QStringLiteral("226 File sent ok"));
    }
}

void TestFtpServer::addressLimitFreedOnClose()
{
    Fixture f;
    f.server.setMaxClients(6);
    f.server.setMaxClientsPerAddress(3);
    const quint16 port = f.start();
    FtpTestClient a[3];
    for (FtpTestClient &client : a)
        QCOMPARE(client.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    FtpTestClient refused;
    // The fourth connection from the same address is refused.
    QVERIFY(refused.connectTo(port).startsWith(QLatin1String("421 ")));
    QVERIFY(refused.waitClosed());
    QCOMPARE(f.server.clientCount(), 3);
    // A session that quits and one whose client just goes both free their places.
    QCOMPARE(a[0].command("QUIT"), QStringLiteral("221 Goodbye."));
    QTRY_COMPARE(f.server.clientCount(), 2);
    FtpTestClient b;
    // The place freed by QUIT goes to a new connection.
    QCOMPARE(b.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    // This client just goes, without QUIT.
    a[1].socket.abort();
    // Its place is freed too: a[2] and b remain.
    QTRY_COMPARE(f.server.clientCount(), 2);
    FtpTestClient c;
    QCOMPARE(c.connectTo(port), QStringLiteral("220 ICS FTP Server ready."));
    FtpTestClient d;
    // a[2], b and c are three from one address, so d is refused.
    QVERIFY(d.connectTo(port).startsWith(QLatin1String("421 ")));
    QVERIFY(d.waitClosed());
    QTRY_COMPARE(f.server.clientCount(), 3);
}

void TestFtpServer::homeFolderReplacedAfterLogin()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    // The share is moved away and a link to a folder outside takes its name.
    QVERIFY(QDir().rename(f.share, f.root + QStringLiteral("moved")));
    QVERIFY(QFile::link(f.root + QStringLiteral("outside"), f.root + QStringLiteral("share")));
    // By name, secret.txt now lies in "share", but it is still refused as not found.
    QCOMPARE(client.command("SIZE secret.txt"), QStringLiteral("550 Command failed: File not found."));
    QCOMPARE(client.command("PASV").left(4), QStringLiteral("227 "));
    QCOMPARE(client.command("RETR secret.txt"), QStringLiteral("500 Cannot RETR."));
    QCOMPARE(client.command("LIST"), QStringLiteral("451 Failed: Directory not found."));
    // The share's own absolute path now leads outside through the link, so CWD to it is refused.
    QCOMPARE(client.command("CWD " + f.share.toUtf8()), QStringLiteral("501 CWD failed. No permission"));
    // The session's folder stays the home folder.
    QCOMPARE(client.command("PWD"), QStringLiteral("257 \"/\" is current directory."));
}

void TestFtpServer::homeFolderDeletedAfterLogin()
{
    Fixture f;
    FtpTestClient client;
    QVERIFY(f.logIn(client));
    // The share is deleted with everything in it while the session is logged in.
    QVERIFY(QDir(f.share).removeRecursively());
    QCOMPARE(client.command("SIZE song.mp3"), QStringLiteral("550 Command failed: File not found."));
    QCOMPARE(client.command("CWD sub"), QStringLiteral("501 CWD failed. No permission"));
    QCOMPARE(client.command("PASV").left(4), QStringLiteral("227 "));
    QCOMPARE(client.command("RETR song.mp3"), QStringLiteral("500 Cannot RETR."));
    QCOMPARE(client.command("NLST"), QStringLiteral("451 Failed: Directory not found."));
    // Failures inside a vanished share leave the session open.
    QCOMPARE(client.command("NOOP x"), QStringLiteral("200 Ok. Parameter was 'x'."));
    // Made again at the same place, it serves the session again.
    writeFile(f.share + QStringLiteral("song.mp3"), f.song);
    QCOMPARE(client.command("SIZE song.mp3"), QStringLiteral("213 1000"));
}

void TestFtpServer::endlessLineBounded()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient client;
    client.connectTo(port);
    // 4 MiB with no line end, sent as one NOOP parameter.
    const QByteArray flood(4 * 1024 * 1024, 'a');
    client.sendRaw("NOOP ");
    client.sendRaw(flood);
    client.sendRaw("\r\nNOOP next\r\n");
    const QString first = client.readReply();
    // The echoed parameter holds 250 of the 4 MiB "a"s. The rest is dropped, and the next line is
    // read normally.
    QCOMPARE(first, QStringLiteral("200 Ok. Parameter was '%1'.").arg(QString(250, QLatin1Char('a'))));
    QCOMPARE(client.readReply(), QStringLiteral("200 Ok. Parameter was 'next'."));
}

void TestFtpServer::ftplibSession()
{
    Fixture f;
    const quint16 port = f.start();
    const QString out = f.root + QStringLiteral("out.bin");
    const QString part = f.root + QStringLiteral("part.bin");
    // The first 777777 bytes of big.bin, for the resumed download to complete.
    writeFile(part, f.big.left(777777));
    QByteArray output;
    // Each argument after the port is one step for the script, and each step's outcome is expected
    // as one "OK" or "ERR" line. Login accounts for two lines (greeting and 230), which makes 14.
    const int code = runClientProgram(QStringLiteral("/usr/bin/python3"),
        {QFINDTESTDATA("ftp_client.py"), QStringLiteral("127.0.0.1"), QString::number(port),
         QStringLiteral("login:u:p"), QStringLiteral("pwd"), QStringLiteral("nlst"),
         QStringLiteral("size:big.bin"), QStringLiteral("retr:big.bin:") + out,
         QStringLiteral("rest:big.bin:777777:") + part, QStringLiteral("abort:big.bin"),
         QStringLiteral("cmd:NOOP after abort"), QStringLiteral("cwd:sub"),
         QStringLiteral("cwd:.."), QStringLiteral("cwd:.."), QStringLiteral("cmd:STOR x"),
         QStringLiteral("quit")}, &output);
    QCOMPARE(code, 0);
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = {
        QStringLiteral("OK 220 ICS FTP Server ready."),
        QStringLiteral("OK 230 User u logged in."),
        QStringLiteral("OK /"),
        QStringLiteral("OK big.bin,forbidden,song.mp3,sub"),
        QStringLiteral("OK %1").arg(f.big.size()),
        QStringLiteral("OK 226 File sent ok"),
        QStringLiteral("OK 226 File sent ok"),
        QStringLiteral("OK 225 ABOR command successful."),
        QStringLiteral("OK 200 Ok. Parameter was 'after abort'."),
        QStringLiteral("OK 250 CWD command successful. \"/sub\" is current directory."),
        QStringLiteral("OK 250 CWD command successful. \"/\" is current directory."),
        QStringLiteral("ERR 501 CWD failed. No permission"),
        QStringLiteral("ERR 501 Permission Denied"),
        QStringLiteral("OK 221 Goodbye."),
    };
    // The second "cwd:.." is refused because the first one already returned to the home folder.
    QCOMPARE(lines, expected);
    QFile downloaded(out), resumed(part);
    QVERIFY(downloaded.open(QIODevice::ReadOnly) && resumed.open(QIODevice::ReadOnly));
    QVERIFY(downloaded.readAll() == f.big);
    // Both the fresh download and the resumed one equal big.bin.
    QVERIFY(resumed.readAll() == f.big);
}

void TestFtpServer::curlDownloads()
{
    Fixture f;
    const quint16 port = f.start();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(port);
    const QString out = f.root + QStringLiteral("curl.bin");
    const QString part = f.root + QStringLiteral("curl-part.bin");
    // With "-C -", curl resumes from the partial file's length, 1234567 bytes.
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
    // "get -c" continues from these 2000001 bytes, while the first get fetches the whole file.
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
