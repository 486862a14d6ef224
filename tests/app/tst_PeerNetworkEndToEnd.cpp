// The peer network on one machine, made of the real programs: the user server, three desktop
// programs and one share node (cadenzo-node), each with its own program folder and address,
// talking over loopback. The desktop programs run offscreen, the node without any display; all
// report sign-on and every change of their on-line users through the "cadenzo.peer" logging
// category, which the test reads from their error output.

#include "Mp3Maker.h"
#include "TestSupport.h"
#include "UserServerProcess.h"
#include "peer/Datagrams.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace {
// Every address derives from the test's own, so runs side by side never meet.
const QString ServerAddress = testAddress(1).toString();
const QString ProbeAddress = testAddress(9).toString();
constexpr quint16 PeerPort = 3593;
constexpr int StartTimeoutMs = 60000;

struct User
{
    QString nick;
    QString address;
    int connectionType;
    bool node = false; // runs as cadenzo-node, without windows
};

const QList<User> Users{{QStringLiteral("ann"), testAddress(2).toString(), 7},
                        {QStringLiteral("bob"), testAddress(3).toString(), 6},
                        {QStringLiteral("cleo"), testAddress(4).toString(), 8},
                        {QStringLiteral("dora"), testAddress(5).toString(), 5, true}};

// One running program and what it last said about the users on line.
struct Peer
{
    User user;
    QString home;
    std::unique_ptr<QProcess> process;
    QByteArray pending;
    QByteArray log; // the last few kilobytes the program wrote, for a failure message
    QStringList online; // "nick@address:port" as last reported
    bool endedOnPurpose = false;

    void readOutput()
    {
        const QByteArray output = process->readAllStandardError();
        pending += output;
        log = (log + output).right(4000);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            static const QString marker = QStringLiteral("online users:");
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                online = line.mid(at + marker.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    QStringList onlineNicks() const
    {
        QStringList nicks;
        for (const QString &entry : online)
            nicks << entry.section(QLatin1Char('@'), 0, 0);
        nicks.sort();
        return nicks;
    }
    quint16 fileServerPortOf(const QString &nick) const
    {
        for (const QString &entry : online)
            if (entry.startsWith(nick + QLatin1Char('@')))
                return quint16(entry.section(QLatin1Char(':'), -1).toUInt());
        return 0;
    }
};

// Children end with the test, also when the test itself is killed (a CTest time-out), so no
// program is left holding the test's addresses.
void endWithTheTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

QStringList allNicks()
{
    QStringList nicks;
    for (const User &u : Users)
        nicks << u.nick;
    nicks.sort();
    return nicks;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "rate" cell of the row of `path` in the program's download list as `cadenzo-ctl
// downloads` shows it; empty when there is no such row.
QString downloadRate(const QString &home, const QString &path)
{
    QByteArray out;
    if (runProgram(builtProgram(QStringLiteral("cadenzo-ctl")),
                   {QStringLiteral("--home"), home, QStringLiteral("--json"), QStringLiteral("downloads")}, &out)
        != 0)
        return {};
    const QJsonArray rows =
        QJsonDocument::fromJson(out).object().value(QStringLiteral("data")).toObject().value(QStringLiteral("rows")).toArray();
    for (const QJsonValue &row : rows) {
        if (row.toArray().first().toString() == path)
            return row.toArray().at(4).toString();
    }
    return {};
}
} // namespace

class TestPeerNetworkEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void everyProgramListsTheOthers();
    void searchIsAnsweredFromTheDatabase_data();
    void searchIsAnsweredFromTheDatabase();
    void fileServerServesSongsAndDatabase_data();
    void fileServerServesSongsAndDatabase();
    void wrongPasswordGetsNoAnswer();
    void announcementsOfOneWindowReachThePrograms();
    void nodeIsDrivenThroughItsControlSocket();
    void messageReachesTheNodeEscaped();
    void nodeKeepsFailedDownloadsOverARestart();
    void nodeLeavesADownloadPendingWhileItsOwnerIsAway();
    void exitSignsOff_data();
    void exitSignsOff();
    void cleanupTestCase();

private:
    Peer &peer(const QString &nick);
    bool startPeer(Peer &peer);
    QStringList runningNicks() const;
    QList<QByteArray> searchAnswerLines(const QString &address, const QByteArray &query);
    QList<Datagrams::Frame> receiveFrames(int kind, int atLeast);

    QTemporaryDir dir_;
    UserServerProcess userServer_;
    quint16 userServerPort_ = 0;
    QList<std::shared_ptr<Peer>> peers_;
    QUdpSocket probe_;
};

void TestPeerNetworkEndToEnd::initTestCase()
{
    const QString desktop = builtProgram(QStringLiteral("cadenzo"));
    const QString node = builtProgram(QStringLiteral("cadenzo-node"));
    const QString server = buildDir() + QStringLiteral("/tools/userserver/cadenzo-userserver");
    for (const QString &program : {desktop, node, server})
        QVERIFY2(QFile::exists(program), qPrintable(program));

    // The probe plays a fourth peer: it asks searches and signs on by hand.
    QVERIFY2(probe_.bind(QHostAddress(ProbeAddress), PeerPort), qPrintable(probe_.errorString()));

    QVERIFY(userServer_.start(ServerAddress));
    userServerPort_ = userServer_.port();

    for (const User &user : Users) {
        auto p = std::make_shared<Peer>();
        p->user = user;
        p->home = dir_.filePath(user.nick);
        const QString share = p->home + QStringLiteral("/share/");
        QVERIFY(Mp3Maker::make(share + user.nick + QStringLiteral(" - Morning Song.mp3"), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
        QVERIFY(Mp3Maker::make(share + QStringLiteral("Live/") + user.nick + QStringLiteral(" - Evening Song.mp3"), 22050, 1,
                               {QStringLiteral("-b"), QStringLiteral("64")}));
        QVERIFY(writeFile(share + QStringLiteral("cover.jpg"), "not a song"));
        QVERIFY(writeFile(p->home + QStringLiteral("/Cadenzo.ini"),
                          QStringLiteral("[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nNickName=%1\r\nNickNamePwd=%1pw\r\n"
                                         "ConnectionType=%2\r\nBaseDir=%3\r\n")
                              .arg(user.nick)
                              .arg(user.connectionType)
                              .arg(share)
                              .toUtf8()));

        p->process = std::make_unique<QProcess>();
        Peer *raw = p.get();
        connect(raw->process.get(), &QProcess::readyReadStandardError, this, [raw] { raw->readOutput(); });
        QVERIFY(startPeer(*raw));
        peers_ << p;
    }
}

bool TestPeerNetworkEndToEnd::startPeer(Peer &peer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (peer.user.node) {
        // A server or a NAS has no display at all.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("cadenzo.peer.debug=true"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), peer.home + QStringLiteral("/config"));
    peer.process->setProcessEnvironment(env);
    endWithTheTest(*peer.process);
    peer.process->setProgram(builtProgram(peer.user.node ? QStringLiteral("cadenzo-node") : QStringLiteral("cadenzo")));
    peer.process->setArguments({QStringLiteral("--home"), peer.home, QStringLiteral("--bind"), peer.user.address,
                                QStringLiteral("--user-server"),
                                ServerAddress + QLatin1Char(':') + QString::number(userServerPort_)});
    peer.online.clear();
    peer.endedOnPurpose = false;
    peer.process->start();
    return peer.process->waitForStarted();
}

void TestPeerNetworkEndToEnd::init()
{
    // A program that died (a crash) fails the next test at once, with what it said last,
    // instead of letting every wait run to its time-out.
    QVERIFY2(userServer_.process().state() == QProcess::Running, "the user server ended");
    for (const auto &p : peers_) {
        // A program that an earlier case ended comes back, so each case starts from all four.
        if (p->process->state() == QProcess::NotRunning && p->endedOnPurpose)
            QVERIFY(startPeer(*p));
        if (p->process->state() != QProcess::Running && !p->endedOnPurpose)
            QFAIL(qPrintable(p->user.nick + QStringLiteral(" ended: ") + QString::fromUtf8(p->log)));
    }
}

Peer &TestPeerNetworkEndToEnd::peer(const QString &nick)
{
    for (const auto &p : peers_)
        if (p->user.nick == nick)
            return *p;
    qFatal("no peer %s", qPrintable(nick));
}

void TestPeerNetworkEndToEnd::everyProgramListsTheOthers()
{
    // The user server includes the user's own record in the list, so every table holds all three.
    for (const auto &p : peers_)
        QTRY_COMPARE_WITH_TIMEOUT(p->onlineNicks(), allNicks(), StartTimeoutMs);
    // Each program's entry for the others carries the other's own address and file-server port.
    const Peer &ann = peer(QStringLiteral("ann"));
    for (const QString &entry : ann.online) {
        const QString nick = entry.section(QLatin1Char('@'), 0, 0);
        QVERIFY2(entry.startsWith(nick + QLatin1Char('@') + peer(nick).user.address + QLatin1Char(':')), qPrintable(entry));
        const quint16 port = ann.fileServerPortOf(nick);
        QVERIFY2(port >= 10000 && port <= 14999, qPrintable(entry));
    }
}

QList<Datagrams::Frame> TestPeerNetworkEndToEnd::receiveFrames(int kind, int atLeast)
{
    QList<Datagrams::Frame> frames;
    QElapsedTimer waited;
    waited.start();
    while (frames.size() < atLeast && waited.elapsed() < StartTimeoutMs) {
        if (!probe_.hasPendingDatagrams() && !probe_.waitForReadyRead(1000))
            continue;
        const QNetworkDatagram datagram = probe_.receiveDatagram();
        const std::optional<Datagrams::Frame> frame = Datagrams::decodeFrame(datagram.data());
        if (frame && frame->kind == kind)
            frames << *frame;
    }
    return frames;
}

QList<QByteArray> TestPeerNetworkEndToEnd::searchAnswerLines(const QString &address, const QByteArray &query)
{
    probe_.writeDatagram(Datagrams::encodeSearchRequest(0, 0, query), QHostAddress(address), PeerPort);
    const QList<Datagrams::Frame> frames = receiveFrames(4, 1);
    QList<QByteArray> lines;
    for (const Datagrams::Frame &frame : frames) {
        const std::optional<Datagrams::SearchAnswer> answer = Datagrams::decodeSearchAnswer(frame);
        if (answer)
            lines << answer->identity << answer->lines;
    }
    return lines;
}

void TestPeerNetworkEndToEnd::searchIsAnsweredFromTheDatabase_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("expectedFiles");
    QTest::newRow("every song, any case") << "ann" << QByteArray("SONG")
                                          << QStringList{"ann - Morning Song.mp3", "Live\\ann - Evening Song.mp3"};
    QTest::newRow("by folder") << "bob" << QByteArray("live\\") << QStringList{"Live\\bob - Evening Song.mp3"};
    QTest::newRow("by channels field") << "cleo" << QByteArray("mono") << QStringList{"Live\\cleo - Evening Song.mp3"};
    QTest::newRow("share node") << "dora" << QByteArray("song")
                                << QStringList{"dora - Morning Song.mp3", "Live\\dora - Evening Song.mp3"};
}

void TestPeerNetworkEndToEnd::searchIsAnsweredFromTheDatabase()
{
    QFETCH(QString, nick);
    QFETCH(QByteArray, query);
    QFETCH(QStringList, expectedFiles);
    const Peer &p = peer(nick);
    QTRY_COMPARE_WITH_TIMEOUT(p.onlineNicks(), allNicks(), StartTimeoutMs);
    // A query that matches nothing is not answered; the answer to the next query arrives first.
    probe_.writeDatagram(Datagrams::encodeSearchRequest(0, 0, "no such song"), QHostAddress(p.user.address), PeerPort);

    const QList<QByteArray> lines = searchAnswerLines(p.user.address, query);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), (nick + QStringLiteral("\t%1\tbt38w961\t7r2m58x6").arg(p.fileServerPortOf(nick))).toUtf8());

    // Every answered line is the program's own database line, unchanged.
    const QList<QByteArray> database = readAll(p.home + QStringLiteral("/SharedDB.dat")).split('\n');
    QStringList files;
    for (const QByteArray &line : lines.mid(1)) {
        QVERIFY2(database.contains(line + '\r'), line.constData());
        files << QString::fromUtf8(line.left(line.indexOf('\t')));
    }
    files.sort();
    expectedFiles.sort();
    QCOMPARE(files, expectedFiles);
}

void TestPeerNetworkEndToEnd::fileServerServesSongsAndDatabase_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("desktop program") << "ann";
    QTest::newRow("share node") << "dora";
}

void TestPeerNetworkEndToEnd::fileServerServesSongsAndDatabase()
{
    QFETCH(QString, nick);
    const Peer &owner = peer(nick);
    QTRY_COMPARE_WITH_TIMEOUT(owner.onlineNicks(), allNicks(), StartTimeoutMs);
    const QString base = QStringLiteral("ftp://bt38w961:7r2m58x6@%1:%2/").arg(owner.user.address).arg(owner.fileServerPortOf(nick));

    // A peer download names the folder and the file as the database line does.
    QByteArray song;
    QCOMPARE(runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"),
                                                 base + QStringLiteral("Live/%1%20-%20Evening%20Song.mp3").arg(nick)},
                        &song),
             0);
    QCOMPARE(song, readAll(owner.home + QStringLiteral("/share/Live/%1 - Evening Song.mp3").arg(nick)));

    // The packed database comes from the program folder, not from the share.
    const QString zip = dir_.filePath(nick + QStringLiteral("-SharedDB.zip"));
    QCOMPARE(runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"), QStringLiteral("-o"), zip,
                                                 base + QStringLiteral("SharedDB.zip")}),
             0);
    QByteArray unpacked;
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, QStringLiteral("SharedDB.dat")}, &unpacked), 0);
    QCOMPARE(unpacked, readAll(owner.home + QStringLiteral("/SharedDB.dat")));

    // Anything but songs and the database is refused.
    QVERIFY(runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"), QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), base + QStringLiteral("cover.jpg")})
            != 0);
}

void TestPeerNetworkEndToEnd::wrongPasswordGetsNoAnswer()
{
    const Peer &ann = peer(QStringLiteral("ann"));
    QTRY_COMPARE_WITH_TIMEOUT(ann.onlineNicks(), allNicks(), StartTimeoutMs);
    while (probe_.hasPendingDatagrams())
        probe_.receiveDatagram();

    // ann is registered with "annpw". The server handles requests in order, so if the wrong
    // password were taken, its answer would come first and would move ann to the probe's address.
    Datagrams::LoginRequest impostor{QStringLiteral("ann"), QStringLiteral("guess"), 0, 0, 12000, 0};
    Datagrams::LoginRequest probe{QStringLiteral("probe"), QStringLiteral("probepw"), 0, 0, 12001, 0};
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(ProbeAddress), 0));
    const QHostAddress server(ServerAddress);
    sender.writeDatagram(Datagrams::encodeLoginRequest(impostor), server, userServerPort_);
    sender.writeDatagram(Datagrams::encodeLoginRequest(probe), server, userServerPort_);

    const QList<Datagrams::Frame> frames = receiveFrames(6, 1);
    QCOMPARE(frames.size(), 1);
    const std::optional<QList<Datagrams::UserRecord>> records = Datagrams::decodeUserList(frames.first());
    QVERIFY(records);
    QStringList nicks;
    for (const Datagrams::UserRecord &record : *records) {
        nicks << record.nick;
        if (record.nick == QLatin1String("ann"))
            QCOMPARE(QHostAddress(record.address), QHostAddress(ann.user.address));
    }
    nicks.sort();
    QCOMPARE(nicks, (QStringList{"ann", "bob", "cleo", "dora", "probe"}));
    // The programs see the probe come, and ann stays where she was.
    QTRY_VERIFY_WITH_TIMEOUT(ann.onlineNicks().contains(QStringLiteral("probe")), StartTimeoutMs);
    QVERIFY(ann.online.contains(QStringLiteral("ann@%1:%2").arg(ann.user.address).arg(ann.fileServerPortOf(QStringLiteral("ann")))));
    sender.writeDatagram(Datagrams::encodeLogOffRequest(QStringLiteral("probe")), server, userServerPort_);
    QTRY_VERIFY_WITH_TIMEOUT(!ann.onlineNicks().contains(QStringLiteral("probe")), StartTimeoutMs);
}

void TestPeerNetworkEndToEnd::announcementsOfOneWindowReachThePrograms()
{
    // The user server gathers sign-ons for a short window and announces them in user lists of
    // many records, and users who leave in gone notices of many nicks: the programs take both.
    for (const auto &p : peers_)
        QTRY_COMPARE_WITH_TIMEOUT(p->onlineNicks(), allNicks(), StartTimeoutMs);
    const QHostAddress server(ServerAddress);
    std::vector<std::unique_ptr<QUdpSocket>> crowd;
    QStringList nicks = allNicks();
    for (int i = 0; i < 10; ++i) {
        crowd.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(crowd.back()->bind(testAddress(30 + i), 0));
        const QString nick = QStringLiteral("crowd%1").arg(i);
        crowd.back()->writeDatagram(Datagrams::encodeLoginRequest({nick, QStringLiteral("pw"), 1, 1, quint16(12000 + i), 1}),
                                    server, userServerPort_);
        nicks << nick;
    }
    nicks.sort();
    for (const auto &p : peers_)
        QTRY_COMPARE_WITH_TIMEOUT(p->onlineNicks(), nicks, StartTimeoutMs);
    for (int i = 0; i < 10; ++i)
        crowd.at(i)->writeDatagram(Datagrams::encodeLogOffRequest(QStringLiteral("crowd%1").arg(i)), server, userServerPort_);
    for (const auto &p : peers_)
        QTRY_COMPARE_WITH_TIMEOUT(p->onlineNicks(), allNicks(), StartTimeoutMs);
}

void TestPeerNetworkEndToEnd::nodeIsDrivenThroughItsControlSocket()
{
    const Peer &dora = peer(QStringLiteral("dora"));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), allNicks(), StartTimeoutMs);
    const QString ctl = builtProgram(QStringLiteral("cadenzo-ctl"));

    QByteArray out;
    QCOMPARE(runProgram(ctl, {QStringLiteral("--home"), dora.home, QStringLiteral("--json"), QStringLiteral("status")}, &out), 0);
    const QJsonObject status = QJsonDocument::fromJson(out).object().value(QStringLiteral("data")).toObject();
    QCOMPARE(status.value(QStringLiteral("nick")).toString(), QStringLiteral("dora"));
    QVERIFY(status.value(QStringLiteral("signedOn")).toBool());
    QCOMPARE(status.value(QStringLiteral("songs")).toInt(), 2);
    QCOMPARE(status.value(QStringLiteral("usersOnline")).toInt(), Users.size());
    QCOMPARE(quint16(status.value(QStringLiteral("fileServerPort")).toInt()), dora.fileServerPortOf(QStringLiteral("dora")));

    // For people: the on-line table, one user a line under a heading.
    QCOMPARE(runProgram(ctl, {QStringLiteral("--home"), dora.home, QStringLiteral("users")}, &out), 0);
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), Users.size() + 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("nick")), out.constData());
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^bob +Cable"))).size() == 1, out.constData());

    // The desktop program serves the same socket.
    const Peer &ann = peer(QStringLiteral("ann"));
    QCOMPARE(runProgram(ctl, {QStringLiteral("--home"), ann.home, QStringLiteral("--json"), QStringLiteral("status")}, &out), 0);
    QCOMPARE(QJsonDocument::fromJson(out).object().value(QStringLiteral("data")).toObject().value(QStringLiteral("nick")).toString(),
             QStringLiteral("ann"));
}

void TestPeerNetworkEndToEnd::messageReachesTheNodeEscaped()
{
    // A message that would set the terminal's title, clear the screen and fake the node's last
    // line reaches the node's standard error with its controls shown, not obeyed.
    const Peer &dora = peer(QStringLiteral("dora"));
    const Peer &ann = peer(QStringLiteral("ann"));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), allNicks(), StartTimeoutMs);
    const QString text = QStringLiteral("hi\x1b]0;owned\x07\x1b[2J\rSigned off; ending.\u009b2J");
    QCOMPARE(runProgram(builtProgram(QStringLiteral("cadenzo-ctl")),
                        {QStringLiteral("--home"), ann.home, QStringLiteral("say"), QStringLiteral("dora"), text}),
             0);
    const QByteArray shown = "Message from ann: hi\\x1b]0;owned\\x07\\x1b[2J\\rSigned off; ending.\\x9b2J\n";
    QTRY_VERIFY2_WITH_TIMEOUT(dora.log.contains(shown), dora.log.constData(), StartTimeoutMs);
    QVERIFY(!dora.log.contains('\x1b'));
    QVERIFY(!dora.log.contains("\xc2\x9b"));
}

// A download that failed comes back after the node ends and starts again, and Retry there
// fetches the song.
void TestPeerNetworkEndToEnd::nodeKeepsFailedDownloadsOverARestart()
{
    Peer &dora = peer(QStringLiteral("dora"));
    const Peer &bob = peer(QStringLiteral("bob"));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), allNicks(), StartTimeoutMs);
    const QString ctl = builtProgram(QStringLiteral("cadenzo-ctl"));
    QVERIFY(QDir().mkpath(dora.home + QStringLiteral("/got")));
    const QString path = dora.home + QStringLiteral("/got/Late Song.mp3");
    const QString late = bob.home + QStringLiteral("/share/Late Song.mp3");
    QFile::remove(late);

    // bob has no such song (yet): the download fails.
    QCOMPARE(runProgram(ctl, {QStringLiteral("--home"), dora.home, QStringLiteral("get"), QStringLiteral("bob"),
                              QStringLiteral("Late Song.mp3"), path}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(downloadRate(dora.home, path).startsWith(QLatin1String("Failed: ")), StartTimeoutMs);
    const QString failed = downloadRate(dora.home, path);

    dora.endedOnPurpose = true;
    dora.process->terminate();
    QVERIFY(dora.process->waitForFinished(StartTimeoutMs));
    QVERIFY(startPeer(dora));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), allNicks(), StartTimeoutMs);
    QCOMPARE(downloadRate(dora.home, path), failed);

    QVERIFY(QFile::copy(bob.home + QStringLiteral("/share/bob - Morning Song.mp3"), late));
    QCOMPARE(runProgram(ctl, {QStringLiteral("--home"), dora.home, QStringLiteral("retry"), path}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(downloadRate(dora.home, path), QStringLiteral("Done"), StartTimeoutMs);
    QVERIFY(readAll(path) == readAll(late));
    QVERIFY(QFile::remove(late));
}

// In the node too a song of a user who went off line waits for the user: "download" of its
// result row answers with the path, the row waits, and the song arrives once the user is back.
void TestPeerNetworkEndToEnd::nodeLeavesADownloadPendingWhileItsOwnerIsAway()
{
    Peer &dora = peer(QStringLiteral("dora"));
    Peer &bob = peer(QStringLiteral("bob"));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), allNicks(), StartTimeoutMs);
    const QString ctl = builtProgram(QStringLiteral("cadenzo-ctl"));
    const QStringList atDora{QStringLiteral("--home"), dora.home};
    QCOMPARE(runProgram(ctl, atDora + QStringList{QStringLiteral("search"), QStringLiteral("Evening")}), 0);
    // The row of bob's song, 1 for the first.
    const auto bobsRow = [&] {
        QByteArray out;
        if (runProgram(ctl, atDora + QStringList{QStringLiteral("--json"), QStringLiteral("results")}, &out) != 0)
            return 0;
        const QJsonArray rows =
            QJsonDocument::fromJson(out).object().value(QStringLiteral("data")).toObject().value(QStringLiteral("rows")).toArray();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).toArray().at(4).toString() == QLatin1String("bob"))
                return row + 1;
        }
        return 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bobsRow() > 0, StartTimeoutMs);
    QCOMPARE(runProgram(ctl, atDora + QStringList{QStringLiteral("stop")}), 0);
    const int row = bobsRow();

    bob.endedOnPurpose = true;
    bob.process->terminate();
    QVERIFY(bob.process->waitForFinished(StartTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(dora.onlineNicks(), runningNicks(), StartTimeoutMs);

    QVERIFY(QDir().mkpath(dora.home + QStringLiteral("/away")));
    const QString path = dora.home + QStringLiteral("/away/Evening.mp3");
    QByteArray out;
    QCOMPARE(runProgram(ctl, atDora + QStringList{QStringLiteral("download"), QString::number(row), path}, &out), 0);
    QVERIFY2(out.contains(path.toUtf8()), out.constData());
    QCOMPARE(downloadRate(dora.home, path), QStringLiteral("Waiting for bob"));

    QVERIFY(startPeer(bob));
    QTRY_COMPARE_WITH_TIMEOUT(downloadRate(dora.home, path), QStringLiteral("Done"), StartTimeoutMs);
    const QByteArray song = readAll(bob.home + QStringLiteral("/share/Live/bob - Evening Song.mp3"));
    QVERIFY(!song.isEmpty());
    QVERIFY(readAll(path) == song);
}

void TestPeerNetworkEndToEnd::exitSignsOff_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("savesPlacement");
    QTest::newRow("desktop program") << "cleo" << true;
    QTest::newRow("share node") << "dora" << false;
}

void TestPeerNetworkEndToEnd::exitSignsOff()
{
    QFETCH(QString, nick);
    QFETCH(bool, savesPlacement);
    Peer &leaving = peer(nick);
    QTRY_COMPARE_WITH_TIMEOUT(leaving.onlineNicks(), runningNicks(), StartTimeoutMs);
    // SIGTERM ends the program the way Exit does: it signs off and saves its settings.
    leaving.endedOnPurpose = true;
    leaving.process->terminate();
    QVERIFY(leaving.process->waitForFinished(StartTimeoutMs));
    QCOMPARE(leaving.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(leaving.process->exitCode(), 0);
    for (const QString &other : runningNicks())
        QTRY_COMPARE_WITH_TIMEOUT(peer(other).onlineNicks(), runningNicks(), StartTimeoutMs);
    if (savesPlacement) {
        const QByteArray settings = readAll(leaving.home + QStringLiteral("/Cadenzo.ini"));
        QVERIFY2(settings.contains("Width=") || settings.contains("Maximized=1"), settings.constData());
    }
    // The control socket goes with the program.
    QVERIFY(!QFile::exists(leaving.home + QStringLiteral("/control.sock")));
}

QStringList TestPeerNetworkEndToEnd::runningNicks() const
{
    QStringList nicks;
    for (const auto &p : peers_)
        if (p->process->state() == QProcess::Running)
            nicks << p->user.nick;
    nicks.sort();
    return nicks;
}

void TestPeerNetworkEndToEnd::cleanupTestCase()
{
    for (const auto &p : peers_) {
        if (p->process->state() != QProcess::NotRunning) {
            p->process->terminate();
            if (!p->process->waitForFinished(10000))
                p->process->kill();
        }
    }
}

QTEST_GUILESS_MAIN(TestPeerNetworkEndToEnd)
#include "tst_PeerNetworkEndToEnd.moc"
