// The program's share on its own FTP server: the account, the confinement to the shared folder,
// the packed database, the read-only rules and the limits, over real sockets.

#include "../engines/FtpTestClient.h"
#include "TestSupport.h"

#include "engines/ftp/FtpServer.h"
#include "library/SharePolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
struct Fixture
{
    // Members are built in declaration order, so home and server already exist when policy is
    // built from them. The lambda reads sharedFolder each time the policy calls it, so the
    // assignment in the body, and any later one, is what the policy sees.
    Fixture()
        : policy(server, [this] { return sharedFolder; }, home.path())
    {
        // canonicalPath resolves any links in the temporary folder's own path, so root, share and
        // every $ROOT/$SHARE expansion are in resolved form.
        root = QDir(dir.path()).canonicalPath();
        // The trailing slash lets "$SHARESong.MP3" expand to a full file path. With root "/tmp/q",
        // "$ROOT/other$SHAREsong.mp3" becomes "/tmp/q/other/tmp/q/x/share/song.mp3".
        share = root + QStringLiteral("/x/share/");
        sharedFolder = share;
        // The database sits in the program's home folder, not in the share. Its text is 22 bytes
        // long, which the SIZE rows expect as "213 22".
        writeFile(home.file(QStringLiteral("SharedDB.zip")), "the program's database");
        // Four bytes, hence "213 4". The upper-case extension is still served.
        writeFile(share + QStringLiteral("Song.MP3"), "song");
        writeFile(share + QStringLiteral("cover.jpg"), "jpeg");
        // Eight bytes, hence "213 8" once the shared folder is moved to sub/.
        writeFile(share + QStringLiteral("sub/a.mp3"), "sub song");
        // share2 sits beside the share, and its path starts with the share's path minus the
        // trailing slash. The "beside the share" rows use it.
        writeFile(root + QStringLiteral("/x/share2/secret.mp3"), "not shared");
        writeFile(root + QStringLiteral("/other") + share + QStringLiteral("song.mp3"), "not shared either");
        // This link and the next stay inside the share but point outside it. The rows about links
        // expect both to be refused.
        QFile::link(root + QStringLiteral("/x/share2/secret.mp3"), share + QStringLiteral("out.mp3"));
        QFile::link(root + QStringLiteral("/x/share2"), share + QStringLiteral("outdir"));
        server.setAddress(QHostAddress::LocalHost);
    }
    // A failed start yields port 0. That is passed straight on, so the failure shows as a failed
    // connection.
    quint16 start() { return server.start() ? server.serverPort() : 0; }
    QString expand(QString text) const
    {
        // $ROOT is replaced first. Neither replacement text contains the other placeholder, so the
        // order does not change the result.
        return text.replace(QLatin1String("$ROOT"), root).replace(QLatin1String("$SHARE"), share);
    }

    TestHome home;
    QTemporaryDir dir;
    QString root;
    QString share;
    QString sharedFolder;
    TFtpServer server;
    SharePolicy policy;
};

// The login succeeds only with the exact greeting and the shared account. from picks the local
// source address, which seventhClientTurnedAway varies.
bool shareLogin(FtpTestClient &client, quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
{
    return client.connectTo(port, from) == QLatin1String("220 ICS FTP Server ready.")
        && client.login("bt38w961", "7r2m58x6");
}
} // namespace

class TestSharePolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void login_data();
    void login();
    void retrieve_data();
    void retrieve();
    void databaseStillPackedIsWaitedFor();
    void commands_data();
    void commands();
    void traceLines();
    void sharedFolderChangeAppliesToNewLogins();
    void seventhClientTurnedAway();
    void sharePort();
};

void TestSharePolicy::login_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("expected");
    // Only this exact user and password pair is accepted. The next rows show that case counts in
    // both fields and that anonymous login is refused.
    QTest::newRow("shared account") << QByteArray("bt38w961") << QByteArray("7r2m58x6") << "230 User bt38w961 logged in.";
    QTest::newRow("user in other case") << QByteArray("BT38W961") << QByteArray("7r2m58x6") << "530 Login incorrect.";
    QTest::newRow("password in other case") << QByteArray("bt38w961") << QByteArray("7R2M58X6") << "530 Login incorrect.";
    QTest::newRow("anonymous") << QByteArray("anonymous") << QByteArray("a@b") << "530 Login incorrect.";
}

void TestSharePolicy::login()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, expected);
    Fixture f;
    FtpTestClient client;
    QCOMPARE(client.connectTo(f.start()), QStringLiteral("220 ICS FTP Server ready."));
    client.command("USER " + user);
    QCOMPARE(client.command("PASS " + password), expected);
    // PWD is checked only after a successful login. It shows the share as "/".
    if (expected.startsWith(QLatin1String("230")))
        QCOMPARE(client.command("PWD"), QStringLiteral("257 \"/\" is current directory."));
    QVERIFY(f.home.errorLogLines().isEmpty());
}

void TestSharePolicy::retrieve_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: refused with "500 Cannot RETR."
    QTest::newRow("SharedDB.zip from the program folder") << "SharedDB.zip" << QByteArray("the program's database");
    // Only the exact name is mapped to the home folder's database. The lower-case spelling is
    // looked for as an ordinary file and refused.
    QTest::newRow("shareddb.zip is not rewritten") << "shareddb.zip" << QByteArray();
    QTest::newRow("Song.MP3") << "Song.MP3" << QByteArray("song");
    QTest::newRow("song in a subfolder") << "sub/a.mp3" << QByteArray("sub song");
    // A backslash works as a folder separator, reaching the same file as "sub/a.mp3".
    QTest::newRow("song, backslash") << "sub\\a.mp3" << QByteArray("sub song");
    // The file exists in the share but is still refused, unlike the songs.
    QTest::newRow("cover.jpg") << "cover.jpg" << QByteArray();
    QTest::newRow("missing .mp3") << "missing.mp3" << QByteArray();
    QTest::newRow("symlink to a song outside") << "out.mp3" << QByteArray();
    QTest::newRow("through a linked folder") << "outdir/secret.mp3" << QByteArray();
    QTest::newRow("up and over") << "../share2/secret.mp3" << QByteArray();
    QTest::newRow("absolute, beside the share") << "$ROOT/x/share2/secret.mp3" << QByteArray();
    // The full share path nested under another folder is refused, although it ends in the share's
    // own path.
    QTest::newRow("absolute, share path inside another") << "$ROOT/other$SHAREsong.mp3" << QByteArray();
    QTest::newRow("absolute, inside the share") << "$SHARESong.MP3" << QByteArray("song");
}

void TestSharePolicy::retrieve()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    Fixture f;
    FtpTestClient client;
    QVERIFY(shareLogin(client, f.start()));
    QCOMPARE(client.command("TYPE I"), QStringLiteral("200 Type set to I."));
    QString opening, final;
    // The name is expanded before sending. Both the opening reply and the final reply of the
    // passive transfer are captured.
    const QByteArray received = client.passiveTransfer("RETR " + f.expand(name).toUtf8(), &opening, &final);
    // For a refusal, only the opening reply is compared. No data or final reply is expected.
    if (content.isEmpty()) {
        QCOMPARE(opening, QStringLiteral("500 Cannot RETR."));
        return;
    }
    // Named as the client asked for it: the database's place on this machine stays unsaid.
    QCOMPARE(opening, QStringLiteral("150 Opening data connection for %1.").arg(f.expand(name)));
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    QCOMPARE(received, content);
}

// The database is packed after a scan, in the background: a fetch of it waits until it is in
// place, even the first one, when no archive was there before; a song fetch does not wait.
void TestSharePolicy::databaseStillPackedIsWaitedFor()
{
    Fixture f;
    // The archive is removed so that the fetch below finds none, as on the very first scan.
    QVERIFY(QFile::remove(f.home.file(QStringLiteral("SharedDB.zip"))));
    int waits = 0;
    // The callback counts its calls and writes the archive, the way the background packing would
    // finish.
    f.policy.setArchiveWait([&] {
        ++waits;
        writeFile(f.home.file(QStringLiteral("SharedDB.zip")), "packed just now");
    });
    FtpTestClient client;
    QVERIFY(shareLogin(client, f.start()));
    QCOMPARE(client.command("TYPE I"), QStringLiteral("200 Type set to I."));
    QString opening, final;
    QCOMPARE(client.passiveTransfer("RETR Song.MP3", &opening, &final), QByteArray("song"));
    // The song fetch must not have waited on the archive.
    QCOMPARE(waits, 0);
    QCOMPARE(client.passiveTransfer("RETR SharedDB.zip", &opening, &final), QByteArray("packed just now"));
    QCOMPARE(final, QStringLiteral("226 File sent ok"));
    // The database fetch waited exactly once and then sent what the wait wrote.
    QCOMPARE(waits, 1);
}

void TestSharePolicy::commands_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("expected");
    using L = QList<QByteArray>;
    // "CWD .." from the share's top is refused. The next row shows that CDUP instead stays at "/".
    QTest::newRow("cd .. from the share") << L{"CWD .."} << "501 CWD failed. No permission";
    QTest::newRow("cdup from the share") << L{"CDUP", "PWD"} << "257 \"/\" is current directory.";
    QTest::newRow("cd into a subfolder") << L{"CWD sub"} << "250 CWD command successful. \"/sub\" is current directory.";
    QTest::newRow("cd through a link out") << L{"CWD outdir"} << "501 CWD failed. No permission";
    QTest::newRow("cd beside the share") << L{"CWD $ROOT/x/share2"} << "501 CWD failed. No permission";
    QTest::newRow("cd share path inside another") << L{"CWD $ROOT/other$SHARE"} << "501 CWD failed. No permission";
    // "/" is refused as an absolute path, although PWD shows the share as "/".
    QTest::newRow("cd to the root") << L{"CWD /"} << "501 CWD failed. No permission";
    QTest::newRow("size outside") << L{"SIZE $ROOT/x/share2/secret.mp3"} << "550 Command failed: File not found.";
    // curl asks the size before it retrieves: the packed database must have one.
    QTest::newRow("size of the database") << L{"SIZE SharedDB.zip"} << "213 22";
    QTest::newRow("size of a song") << L{"SIZE Song.MP3"} << "213 4";
    QTest::newRow("size of what cannot be fetched") << L{"SIZE cover.jpg"} << "550 Command failed: File not found.";
    // Only the exact name "SharedDB.zip" is the program's database, from whatever folder.
    QTest::newRow("database from a subfolder") << L{"CWD sub", "SIZE SharedDB.zip"} << "213 22";
    QTest::newRow("database, lower case") << L{"SIZE shareddb.zip"} << "550 Command failed: File not found.";
    // A leading "./" is rejected with a reply of its own, before any name matching.
    QTest::newRow("database, dot first") << L{"PASV", "RETR ./SharedDB.zip"} << "501 Cannot RETR. Cannot accept relative path using dot notation";
    QTest::newRow("database, from the root") << L{"PASV", "RETR /SharedDB.zip"} << "500 Cannot RETR.";
    QTest::newRow("database, in a folder") << L{"PASV", "RETR sub/SharedDB.zip"} << "500 Cannot RETR.";
    // The trailing blank makes the name inexact, so it is not taken as the database.
    QTest::newRow("database, trailing blank") << L{"PASV", "RETR SharedDB.zip "} << "500 Cannot RETR.";
    QTest::newRow("database as a folder") << L{"CWD SharedDB.zip"} << "501 CWD failed. No permission";
    // The database name is not a folder, so listing it finds no directory.
    QTest::newRow("database listed") << L{"PASV", "LIST SharedDB.zip"} << "451 Failed: Directory not found.";
    QTest::newRow("song through a linked folder") << L{"SIZE outdir/secret.mp3"} << "550 Command failed: File not found.";
    QTest::newRow("list outside") << L{"PASV", "LIST $ROOT/x/share2"} << "451 Failed: Directory not found.";
    QTest::newRow("nlst outside") << L{"PASV", "NLST /"} << "451 Failed: Directory not found.";
    QTest::newRow("port to another address") << L{"PORT 10,0,0,9,31,64"} << "501 Invalid PORT command.";
    // Every row from here tries to write. commands() then checks that the share is unchanged.
    QTest::newRow("stor") << L{"STOR new.mp3"} << "501 Permission Denied";
    QTest::newRow("appe") << L{"APPE Song.MP3"} << "500 Cannot APPE.";
    QTest::newRow("dele") << L{"DELE Song.MP3"} << "500 Cannot DELE.";
    QTest::newRow("rnfr rnto") << L{"RNFR Song.MP3", "RNTO x.mp3"} << "450 File 'Song.MP3' can't be renamed.";
    QTest::newRow("mkd") << L{"MKD new"} << "550 'new': can't create directory.";
    QTest::newRow("xmkd") << L{"XMKD new"} << "550 'new': can't create directory.";
    QTest::newRow("rmd") << L{"RMD sub"} << "550 'sub': can't remove directory.";
    QTest::newRow("xrmd") << L{"XRMD sub"} << "550 'sub': can't remove directory.";
}

void TestSharePolicy::commands()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, expected);
    Fixture f;
    FtpTestClient client;
    QVERIFY(shareLogin(client, f.start()));
    QString reply;
    // The lines are sent in order, and only the last reply is kept for comparison.
    for (const QByteArray &line : std::as_const(lines))
        reply = client.command(f.expand(QString::fromUtf8(line)).toUtf8());
    QCOMPARE(reply, f.expand(expected));
    // This listing shows that no command created, removed or renamed anything in the share. The
    // line after it checks that sub is still a folder.
    const QStringList left = QDir(f.share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    QCOMPARE(left, QStringList({QStringLiteral("Song.MP3"), QStringLiteral("cover.jpg"), QStringLiteral("out.mp3"),
                                QStringLiteral("outdir"), QStringLiteral("sub")}));
    QVERIFY(QDir(f.share + QStringLiteral("sub")).exists());
}

void TestSharePolicy::traceLines()
{
    Fixture f;
    // The spy is attached before login, so the trace from the login itself is cleared below.
    QSignalSpy trace(&f.policy, &SharePolicy::traceLine);
    FtpTestClient client;
    QVERIFY(shareLogin(client, f.start()));
    trace.clear();
    client.command("SIZE SharedDB.zip");
    client.command("NOOP shareddb.zip");
    QStringList lines;
    for (const QList<QVariant> &args : std::as_const(trace))
        lines << args.at(0).toString();
    // Each command yields three trace lines: the command, an empty line and its argument. For the
    // exact database name, the argument shows the full home path; for the other name, it shows the
    // text as sent.
    QCOMPARE(lines, QStringList({QStringLiteral("SIZE"), QString(), f.home.file(QStringLiteral("SharedDB.zip")),
                                 QStringLiteral("NOOP"), QString(), QStringLiteral("shareddb.zip")}));
}

void TestSharePolicy::sharedFolderChangeAppliesToNewLogins()
{
    Fixture f;
    const quint16 port = f.start();
    FtpTestClient before;
    QVERIFY(shareLogin(before, port));
    // The shared folder changes after before has logged in and before after logs in.
    f.sharedFolder = f.share + QStringLiteral("sub/");
    FtpTestClient after;
    QVERIFY(shareLogin(after, port));
    // Each is shown its own share as "/".
    QCOMPARE(before.command("PWD"), QStringLiteral("257 \"/\" is current directory."));
    QCOMPARE(after.command("PWD"), QStringLiteral("257 \"/\" is current directory."));
    // a.mp3 sits at the top of after's share, but it is not at the top of the share before still
    // holds.
    QCOMPARE(after.command("SIZE a.mp3"), QStringLiteral("213 8"));
    QCOMPARE(before.command("SIZE a.mp3"), QStringLiteral("550 Command failed: File not found."));
    QCOMPARE(after.command("CWD .."), QStringLiteral("501 CWD failed. No permission"));
    // before still has the old share, in which sub is an ordinary subfolder.
    QCOMPARE(before.command("CWD sub"), QStringLiteral("250 CWD command successful. \"/sub\" is current directory."));
}

void TestSharePolicy::seventhClientTurnedAway()
{
    Fixture f;
    const quint16 port = f.start();
    // Three per address at most, so six clients come from three addresses.
    std::vector<std::unique_ptr<FtpTestClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<FtpTestClient>());
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(1 + i / 2));
        QVERIFY(shareLogin(*clients.back(), port, from));
    }
    QCOMPARE(f.server.clientCount(), 6);
    FtpTestClient seventh;
    // The seventh client comes from a fresh address and is still turned away, so the overall limit
    // is six.
    QCOMPARE(seventh.connectTo(port, QHostAddress(QStringLiteral("127.0.0.9"))),
             QStringLiteral("421 Too many users connected."));
    // The server closes the refused connection, and the six clients below go on being served.
    QVERIFY(seventh.waitClosed());
    for (auto &client : clients)
        QCOMPARE(client->command("NOOP"), QStringLiteral("200 Ok. Parameter was ''."));
}

void TestSharePolicy::sharePort()
{
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString port = chooseSharePort();
        const int number = port.toInt();
        // Each port must lie within 10000 to 14999 and be written as plain decimal, since the
        // round trip through toInt rules out leading zeros or signs.
        QVERIFY2(number >= 10000 && number <= 14999 && QString::number(number) == port, qPrintable(port));
        seen.insert(port);
    }
    // The 50 draws must give at least two different ports, so the choice is not fixed.
    QVERIFY(seen.size() > 1);
}

QTEST_GUILESS_MAIN(TestSharePolicy)
#include "tst_sharepolicy.moc"
