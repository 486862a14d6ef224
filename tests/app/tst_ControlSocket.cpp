// The control socket of a share node, in process: what each command answers, and that bad
// clients (malformed requests, endless lines, too many connections) get an error line and leave
// the program serving the others.

#include "Mp3Maker.h"
#include "TestSupport.h"

#include "app/CommandLine.h"
#include "core/RunState.h"
#include "app/ShareNode.h"
#include "control/ControlClient.h"
#include "control/ControlCommands.h"
#include "control/ControlServer.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One share node on the test's own program folder, sharing one song, with its control socket.
struct NodeFixture
{
    NodeFixture()
    {
        ProgramFolder::use(home.path());
        share = home.file(QStringLiteral("share/"));
        Mp3Maker::make(share + QStringLiteral("First Song.mp3"), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")});
        settings = std::make_unique<IniSettings>(home.file(QStringLiteral("Cadenzo.ini")));
        settings->writeString(QStringLiteral("Options"), QStringLiteral("NickName"), QStringLiteral("ann"));
        settings->writeInteger(QStringLiteral("Options"), QStringLiteral("ConnectionType"), 7);
        settings->writeString(QStringLiteral("Options"), QStringLiteral("BaseDir"), share);
        commandLine.bind = QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
        // The random source always draws 0.
        node = std::make_unique<ShareNode>(ShareNode::Parts{*settings, commandLine, state, [](int) { return 0; }});
        // The exit action only counts its calls, so a quit command is observed without ending the
        // test process.
        node->setExitAction([this] { ++exits; });
        node->ensurePassword();
        node->keepProfile();
        // After this scan the node holds exactly one song, which the status row of commandsAnswer
        // expects.
        node->scan(share);
    }

    QString socketPath() const { return node->control().path(); }

    TestHome home;
    QString share;
    std::unique_ptr<IniSettings> settings;
    CommandLine commandLine;
    RunState state;
    std::unique_ptr<ShareNode> node;
    int exits = 0;
};

// When the socket is not connected at once, waits for the connected signal with QSignalSpy's
// default time-out; returns false if the signal never comes.
bool connectTo(QLocalSocket &socket, const QString &path)
{
    socket.connectToServer(path);
    return socket.state() == QLocalSocket::ConnectedState || QSignalSpy(&socket, &QLocalSocket::connected).wait();
}

// Sends `line` and waits for one answer line.
QJsonObject ask(QLocalSocket &socket, const QByteArray &line)
{
    // The newline ends the request, because the server reads one request per line.
    socket.write(line + '\n');
    QSignalSpy readable(&socket, &QLocalSocket::readyRead);
    // Waits one readyRead round at a time until a whole line is buffered, since an answer can
    // arrive in pieces. A round that brings nothing within the time-out returns an empty object,
    // which callers treat as no answer.
    while (!socket.canReadLine()) {
        if (!readable.wait())
            return {};
    }
    // A line that does not parse as a JSON object also gives an empty object.
    return QJsonDocument::fromJson(socket.readLine()).object();
}

// Returns an empty string when the answer has no "error" field.
QString errorOf(const QJsonObject &answer) { return answer.value(QStringLiteral("error")).toString(); }

} // namespace

class tst_ControlSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commandsAnswer_data();
    void commandsAnswer();
    void rescanCountsTheNewSongs();
    void quitAnswersThenEnds();
    void oversizedLineIsRefusedAndTheNextServed_data();
    void oversizedLineIsRefusedAndTheNextServed();
    void ninthClientIsRefused();
    void clientThatNeverReadsIsDropped();
    void idleClientsMakeRoom();
    void peopleSeeControlsEscaped_data();
    void peopleSeeControlsEscaped();
    void socketIsTheOwnersOnly();
    void otherFileAtThePathIsLeftAlone();
    void staleSocketIsReplaced();
};

// The rows cover the three commands that succeed without arguments and each way a request is
// refused: an unknown command, an extra argument, a non-text argument, a missing command, and text
// that is not a JSON object.
void tst_ControlSocket::commandsAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("error"); // empty: the command succeeds
    QTest::newRow("status") << QByteArray(R"({"command":"status"})") << QString();
    QTest::newRow("users") << QByteArray(R"({"command":"users","args":[]})") << QString();
    QTest::newRow("help") << QByteArray(R"({"command":"help"})") << QString();
    QTest::newRow("unknown command") << QByteArray(R"({"command":"fly"})") << QStringLiteral("unknown command: fly");
    QTest::newRow("extra argument") << QByteArray(R"({"command":"status","args":["now"]})") << QStringLiteral("usage: status");
    QTest::newRow("argument not text") << QByteArray(R"({"command":"status","args":[1]})")
                                       << QStringLiteral("args must be a list of strings");
    QTest::newRow("no command") << QByteArray(R"({"args":[]})") << QStringLiteral("the request names no command");
    // The three parse failures share the prefix "not a JSON object: ". The test compares only
    // prefixes, so whatever follows the colon is not checked.
    QTest::newRow("not JSON") << QByteArray("status please") << QStringLiteral("not a JSON object: ");
    QTest::newRow("JSON, not an object") << QByteArray(R"(["status"])") << QStringLiteral("not a JSON object: ");
    QTest::newRow("cut off") << QByteArray(R"({"command":"sta)") << QStringLiteral("not a JSON object: ");
}

void tst_ControlSocket::commandsAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, error);
    // Each row builds a fresh node, so no row sees another row's state.
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    const QJsonObject answer = ask(client, request);
    QVERIFY2(!answer.isEmpty(), "no answer");
    // "ok" must be true exactly when no error is expected.
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), error.isEmpty());
    if (!error.isEmpty()) {
        QVERIFY2(errorOf(answer).startsWith(error), qPrintable(errorOf(answer)));
        // The program goes on serving the same client.
        QVERIFY(ask(client, R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
        return;
    }
    const QJsonValue data = answer.value(QStringLiteral("data"));
    // The command name is read back from the request to choose which data checks apply; help falls
    // through to the last branch.
    const QString command = QJsonDocument::fromJson(request).object().value(QStringLiteral("command")).toString();
    if (command == QLatin1String("status")) {
        const QJsonObject status = data.toObject();
        QCOMPARE(status.value(QStringLiteral("nick")).toString(), QStringLiteral("ann"));
        // The node never signs on in this fixture, so no users are online and the users table has
        // no rows.
        QCOMPARE(status.value(QStringLiteral("signedOn")).toBool(), false);
        QCOMPARE(status.value(QStringLiteral("songs")).toInt(), 1);
        QCOMPARE(status.value(QStringLiteral("usersOnline")).toInt(), 0);
        QCOMPARE(status.value(QStringLiteral("fileServerPort")).toInt(), 0); // not started in this fixture
    } else if (command == QLatin1String("users")) {
        QCOMPARE(data.toObject().value(QStringLiteral("columns")).toArray(),
                 QJsonArray::fromStringList({"nick", "connection", "songs", "mb", "ping"}));
        QCOMPARE(data.toObject().value(QStringLiteral("rows")).toArray().size(), 0);
    } else {
        const QJsonArray lines = data.toArray();
        // help answers with a list of lines, and each of these command names must appear in it as
        // a whole entry.
        for (const char *name : {"status", "users", "rescan", "quit"})
            QVERIFY2(lines.contains(QJsonValue(QLatin1String(name))), name);
    }
}

void tst_ControlSocket::rescanCountsTheNewSongs()
{
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    // The second song is made in a subfolder after the fixture's scan, so only rescan can find it;
    // the answer and the node's song list must then both count 2.
    QVERIFY(Mp3Maker::make(f.share + QStringLiteral("Live/Second Song.mp3"), 22050, 1, {QStringLiteral("-b"), QStringLiteral("64")}));
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    const QJsonObject answer = ask(client, R"({"command":"rescan"})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(errorOf(answer)));
    QCOMPARE(answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("songs")).toInt(), 2);
    QCOMPARE(int(f.node->songs().GetCount()), 2);
}

void tst_ControlSocket::quitAnswersThenEnds()
{
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    // The answer must come back before the exit action runs; exits is the fixture's counter.
    const QJsonObject answer = ask(client, R"({"command":"quit"})");
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    QCOMPARE(answer.value(QStringLiteral("data")).toString(), QStringLiteral("ending"));
    // The program ends after the answer went out, through the same Exit as the tray's.
    QTRY_COMPARE(f.exits, 1);
}

void tst_ControlSocket::oversizedLineIsRefusedAndTheNextServed_data()
{
    QTest::addColumn<bool>("inPieces");
    QTest::newRow("at once") << false;
    QTest::newRow("in pieces, no end yet") << true;
}

void tst_ControlSocket::oversizedLineIsRefusedAndTheNextServed()
{
    QFETCH(bool, inPieces);
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    // A valid status request padded 10 bytes past MaxLineBytes, so only its length makes it
    // invalid.
    const QByteArray huge = R"({"command":"status","pad":")" + QByteArray(ControlServer::MaxLineBytes + 10, 'x') + R"("})";
    QSignalSpy readable(&client, &QLocalSocket::readyRead);
    if (inPieces) {
        // No line end yet: the refusal comes once the limit is passed, not after the line.
        for (qsizetype at = 0; at < huge.size(); at += 4096)
            client.write(huge.mid(at, 4096));
        // The refusal must arrive while the request is still open, because its newline has not
        // been sent yet.
        QTRY_VERIFY(client.canReadLine());
        QVERIFY(errorOf(QJsonDocument::fromJson(client.readLine()).object()).startsWith(QLatin1String("request longer than")));
        // This text has no braces and still belongs to the refused line, so the server skips it up
        // to its newline and must not answer it.
        client.write("still the same line\n");
        const QJsonObject next = ask(client, R"({"command":"status"})");
        QVERIFY2(next.value(QStringLiteral("ok")).toBool(), qPrintable(errorOf(next)));
    } else {
        // Sent whole, with its newline, the long line gets exactly one refusal.
        const QJsonObject answer = ask(client, huge);
        QVERIFY(errorOf(answer).startsWith(QLatin1String("request longer than")));
        QVERIFY(ask(client, R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
    }
    QVERIFY(!client.canReadLine()); // one answer per request, nothing for the skipped rest
}

// Fills every client slot, then checks that one more client gets a single error line and is
// disconnected, and that a slot freed by a leaving client is given to the next one.
void tst_ControlSocket::ninthClientIsRefused()
{
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < ControlServer::MaxClients; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        QVERIFY(connectTo(*clients.back(), f.socketPath()));
        // Asking each client forces the server to accept it before the next one connects, so every
        // slot is taken when the extra client arrives.
        QVERIFY(ask(*clients.back(), R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
    }
    QLocalSocket ninth;
    // The connection itself succeeds; the refusal arrives afterwards as an answer line.
    QVERIFY(connectTo(ninth, f.socketPath()));
    QTRY_VERIFY(ninth.canReadLine());
    QVERIFY(errorOf(QJsonDocument::fromJson(ninth.readLine()).object()).startsWith(QLatin1String("too many control clients")));
    QTRY_COMPARE(ninth.state(), QLocalSocket::UnconnectedState);

    // A client that leaves makes room for the next.
    clients.front()->disconnectFromServer();
    // Waits until the server has seen the client leave, otherwise the new client could still be
    // refused.
    QTRY_COMPARE(f.node->control().clientCount(), ControlServer::MaxClients - 1);
    QLocalSocket next;
    QVERIFY(connectTo(next, f.socketPath()));
    QVERIFY(ask(next, R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
}

void tst_ControlSocket::clientThatNeverReadsIsDropped()
{
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    const QByteArray request = R"({"command":"status"})";
    QVERIFY(ask(client, request).value(QStringLiteral("ok")).toBool());
    QLocalSocket probe;
    QVERIFY(connectTo(probe, f.socketPath()));
    // One compact status answer plus its newline, measured on a second client. This is the slack
    // allowed above MaxUnsentBytes, since the answer that passes the bound is still queued.
    const qsizetype oneAnswer = QJsonDocument(ask(probe, request)).toJson(QJsonDocument::Compact).size() + 1;
    QVERIFY(oneAnswer > 1);

    // A script writes requests and never takes an answer (the socket takes no more than a
    // little from the system): the program holds at most the bound (plus the answer due when
    // it is passed), then drops the client.
    client.setReadBufferSize(1024);
    const QByteArray batch = (request + '\n').repeated(1000);
    qint64 largest = 0;
    // Each poll records the largest unsent count the server reports. While connected, it adds
    // another batch of 1000 requests whenever less than one batch is still queued, and it reports
    // done once the server has closed the connection.
    const auto dropped = [&] {
        largest = std::max(largest, f.node->control().unsentBytes());
        if (client.state() == QLocalSocket::ConnectedState && client.bytesToWrite() < batch.size())
            client.write(batch);
        return client.state() == QLocalSocket::UnconnectedState;
    };
    // Up to 30 seconds, since filling the bound can take many rounds of writes.
    QTRY_VERIFY_WITH_TIMEOUT(dropped(), 30000);
    QVERIFY2(largest <= ControlServer::MaxUnsentBytes + oneAnswer, QByteArray::number(largest).constData());
    // Only the probe stays connected, and the dropped client's queued answers are released.
    QTRY_COMPARE(f.node->control().clientCount(), 1);
    QTRY_VERIFY(f.node->control().unsentBytes() < oneAnswer);
    // The others are still served.
    QVERIFY(ask(probe, request).value(QStringLiteral("ok")).toBool());
}

void tst_ControlSocket::idleClientsMakeRoom()
{
    NodeFixture f;
    // The time-out is set to 300 ms before the socket starts, so the closings come quickly.
    f.node->control().setIdleTimeout(std::chrono::milliseconds(300));
    QVERIFY(f.node->startControlSocket());
    // Eight scripts connect and stay without a word (one after its first answer).
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < ControlServer::MaxClients; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        QVERIFY(connectTo(*idle.back(), f.socketPath()));
    }
    // The first client gets its answer and then stays silent, so idleness also counts after a
    // request has been served.
    QVERIFY(ask(*idle.front(), R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
    // Waits until the server has accepted every connection, so the time-out runs against a full
    // set of clients.
    QTRY_COMPARE(f.node->control().clientCount(), ControlServer::MaxClients);
    // After the time-out they are closed, and a ninth client is served.
    for (const auto &socket : idle)
        QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);
    // Every slot is free again once the idle clients are closed.
    QTRY_COMPARE(f.node->control().clientCount(), 0);
    QLocalSocket ninth;
    QVERIFY(connectTo(ninth, f.socketPath()));
    const QJsonObject answer = ask(ninth, R"({"command":"status"})");
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(errorOf(answer)));
}

void tst_ControlSocket::peopleSeeControlsEscaped_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("shown");
    const QString evil = QStringLiteral("a\x1b]0;owned\x07\x1b[2J\nSigned off; ending.\u009b\u202e");
    const QString escaped = QStringLiteral("a\\x1b]0;owned\\x07\\x1b[2J\\nSigned off; ending.\\x9b\\u202e");
    // A text answer ends in one newline; an error gets "Error: " in front, a list gets one line
    // per entry, and an object gets "key: value" with the key escaped as well.
    QTest::newRow("text") << ControlReply::success(evil).toJson() << escaped + QLatin1Char('\n');
    QTest::newRow("error") << ControlReply::failure(evil).toJson() << QStringLiteral("Error: ") + escaped + QLatin1Char('\n');
    QTest::newRow("list") << ControlReply::success(QJsonArray{evil, QStringLiteral("b")}).toJson()
                          << escaped + QStringLiteral("\nb\n");
    QTest::newRow("object") << ControlReply::success(QJsonObject{{evil, evil}}).toJson()
                            << escaped + QStringLiteral(": ") + escaped + QLatin1Char('\n');
    // A browse or results table: cells are escaped before the columns are lined up.
    QTest::newRow("table")
        << ControlReply::success(QJsonObject{{QStringLiteral("columns"), QJsonArray{QStringLiteral("file"), QStringLiteral("kbps")}},
                                             {QStringLiteral("rows"), QJsonArray{QJsonArray{QStringLiteral("\x1b[2J"), 128},
                                                                                 QJsonArray{QStringLiteral("ok.mp3"), 64}}}})
               .toJson()
        << QStringLiteral("file     kbps\n\\x1b[2J  128\nok.mp3   64\n");
}

void tst_ControlSocket::peopleSeeControlsEscaped()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, shown);
    // formatForPeople is tested directly on the JSON, with no node or socket.
    QCOMPARE(formatForPeople(answer), shown);
}

void tst_ControlSocket::socketIsTheOwnersOnly()
{
    NodeFixture f;
    QVERIFY(f.node->startControlSocket());
    // The socket lives in the program folder as control.sock.
    QCOMPARE(f.socketPath(), f.home.file(QStringLiteral("control.sock")));
    struct stat info {};
    // lstat checks the path itself rather than a link target: it must be a socket whose permission
    // bits are exactly 0600, read and write for the owner only.
    QCOMPARE(::lstat(QFile::encodeName(f.socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // Closing removes it.
    f.node->control().close();
    QVERIFY(!QFile::exists(f.socketPath()));
}

void tst_ControlSocket::otherFileAtThePathIsLeftAlone()
{
    NodeFixture f;
    const QString path = f.home.file(QStringLiteral("control.sock"));
    QVERIFY(writeFile(path, "the user's own file"));
    // A regular file at the socket path makes startControlSocket fail with "not a socket" and log
    // under Control/Listen, and the file's content stays untouched.
    QVERIFY(!f.node->startControlSocket());
    QVERIFY(f.node->control().errorString().contains(QLatin1String("not a socket")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own file"));
    QVERIFY(f.home.errorLogLines().contains(QStringLiteral("Error in function:\tControl/Listen")));
}

void tst_ControlSocket::staleSocketIsReplaced()
{
    NodeFixture f;
    // A socket file left by a program that was killed: bound once, never removed.
    const QByteArray path = QFile::encodeName(f.home.file(QStringLiteral("control.sock")));
    // Binding a Unix socket and closing it without unlinking leaves its file behind with nothing
    // listening on it; startControlSocket must succeed over that file and serve a client.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // qstrncpy copies at most sizeof sun_path bytes, terminator included, so a longer path would
    // be cut short.
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

    QVERIFY2(f.node->startControlSocket(), qPrintable(f.node->control().errorString()));
    QLocalSocket client;
    QVERIFY(connectTo(client, f.socketPath()));
    QVERIFY(ask(client, R"({"command":"status"})").value(QStringLiteral("ok")).toBool());
}

QTEST_GUILESS_MAIN(tst_ControlSocket)
#include "tst_ControlSocket.moc"
