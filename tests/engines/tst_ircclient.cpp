// Our IRC client against a real IRC server (ngircd) on loopback, with other users played by plain
// sockets, and through a real SOCKS5 proxy (microsocks).

#include "IrcTestServer.h"

#include "engines/irc/IrcClient.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
constexpr int WaitMs = 20000;
const QByteArray Password("w7p2qx");
const QString Home = QStringLiteral("#velmssoftware");

// The first recorded emission whose arguments satisfy `match`, as a list; empty when none.
template <typename Match>
QList<QVariant> findEmission(const QSignalSpy &spy, Match match)
{
    for (const QList<QVariant> &arguments : spy) {
        if (match(arguments))
            return arguments;
    }
    return {};
}

IrcUser userAt(const QList<QVariant> &arguments, int index) { return arguments.value(index).value<IrcUser>(); }
} // namespace

class TestIrcClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void signOnJoinTalkLeave();
    void reconnectForgetsChannelsWithoutDisconnectEvent();
    void nickTakenGivesAlternative_data();
    void nickTakenGivesAlternative();
    void pingIsAnsweredAndServerLossIsReported();
    void unsafeTextIsRefused_data();
    void unsafeTextIsRefused();
    void commandsNeedConnection();
    void unreachableServerEndsTheAttempt();
    void signOnThroughSocksProxy();
    void exactLinesAndOverlongServerLines();
    void burstIsHandledInTurnsAndLastLinesBeforeTheEnd();
    void floodOfTalkKeepsTheNewestLinesWithinBounds();
    void serverThatDoesNotReadIsLeft();
    void killOfUsIsReported();

private:
    // A client signed on to a listening socket that plays the server, welcomed; the server's
    // end of the connection in `peer`.
    std::unique_ptr<IrcClient> welcomedByFake(QTcpServer &fake, std::unique_ptr<QTcpSocket> &peer)
    {
        if (!fake.listen(QHostAddress(testBindAddress()), 0))
            return nullptr;
        IrcSettings settings = settingsFor(QStringLiteral("ann"));
        settings.port = fake.serverPort();
        auto client = std::make_unique<IrcClient>();
        client->setSettings(settings);
        client->connectToServer();
        if (!QTest::qWaitFor([&] { return fake.hasPendingConnections(); }, WaitMs))
            return nullptr;
        peer.reset(fake.nextPendingConnection());
        peer->write(":srv 001 ann :Welcome\r\n");
        if (!QTest::qWaitFor([&] { return client->state() == IrcClient::State::Connected; }, WaitMs))
            return nullptr;
        return client;
    }

    IrcSettings settingsFor(const QString &nick) const
    {
        IrcSettings settings;
        settings.nick = nick;
        settings.altNick = nick.left(5) + QStringLiteral("517");
        settings.server = server_.address();
        settings.port = server_.port();
        settings.password = QString::fromLatin1(Password);
        return settings;
    }
    // A client of `settings` that has been welcomed; null (and the test failed) otherwise.
    std::unique_ptr<IrcClient> welcomed(const IrcSettings &settings)
    {
        auto client = std::make_unique<IrcClient>();
        client->setSettings(settings);
        QSignalSpy state(client.get(), &IrcClient::stateChanged);
        client->connectToServer();
        if (!QTest::qWaitFor([&] { return client->state() == IrcClient::State::Connected; }, WaitMs))
            return nullptr;
        return client;
    }

    IrcServerProcess server_;
    // The shared room of the injection rows: our client and a plain-socket listener in it.
    std::unique_ptr<IrcClient> speaker_;
    std::unique_ptr<LineClient> listener_;
};

void TestIrcClient::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/ngircd")), "ngircd is missing: run scripts/setup");
    QVERIFY2(server_.start(testBindAddress(), QString::fromLatin1(Password)), server_.log().constData());
}

void TestIrcClient::signOnJoinTalkLeave()
{
    IrcClient ann;
    ann.setSettings(settingsFor(QStringLiteral("ann")));
    QSignalSpy states(&ann, &IrcClient::stateChanged);
    QSignalSpy connected(&ann, &IrcClient::connected);
    QSignalSpy disconnected(&ann, &IrcClient::disconnected);
    QSignalSpy system(&ann, &IrcClient::system);
    QSignalSpy joined(&ann, &IrcClient::joined);
    QSignalSpy userJoined(&ann, &IrcClient::userJoined);
    QSignalSpy message(&ann, &IrcClient::message);
    QSignalSpy userParted(&ann, &IrcClient::userParted);
    QSignalSpy userQuit(&ann, &IrcClient::userQuit);
    QSignalSpy errors(&ann, &IrcClient::error);
    QSignalSpy namesListed(&ann, &IrcClient::namesListed);

    // Sign-on: Connecting, LoggingOn, then Connected with the welcome.
    ann.connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(ann.state() == IrcClient::State::Connected, WaitMs);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(states.count(), 3);
    QCOMPARE(states[0][0].value<IrcClient::State>(), IrcClient::State::Connecting);
    QCOMPARE(states[1][0].value<IrcClient::State>(), IrcClient::State::LoggingOn);
    QCOMPARE(states[2][0].value<IrcClient::State>(), IrcClient::State::Connected);
    QCOMPARE(system.first()[1].toString(), QStringLiteral("WELCOME"));
    QCOMPARE(ann.currentNick(), QStringLiteral("ann"));

    // Our own join and the names of the channel.
    QVERIFY(ann.join(Home));
    QTRY_COMPARE_WITH_TIMEOUT(joined.count(), 1, WaitMs);
    QCOMPARE(joined.first()[0].toString(), Home);
    QTRY_VERIFY_WITH_TIMEOUT(!findEmission(system, [](const QList<QVariant> &a) {
                                 return a[2].toString().contains(QLatin1String("End of /NAMES list"));
                             }).isEmpty(), WaitMs);
    // The names come as a typed event before their end; no names come as text.
    QCOMPARE(namesListed.count(), 1);
    QCOMPARE(namesListed.first()[0].toString(), Home);
    QCOMPARE(namesListed.first()[1].toStringList(), QStringList{QStringLiteral("@ann")});
    QVERIFY(findEmission(system, [](const QList<QVariant> &a) {
                return a[1].toString() == QLatin1String("NAMES") && !a[2].toString().contains(QLatin1String("End of"));
            }).isEmpty());
    QCOMPARE(ann.channels(), QStringList{Home});

    // Another user joins, speaks in the channel and to us alone, hears us, leaves and quits.
    LineClient bob;
    QVERIFY(bob.signOn(server_, "bob", Password));
    bob.send("JOIN " + Home.toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(userJoined.count(), 1, WaitMs);
    QCOMPARE(userAt(userJoined.first(), 0).nick, QStringLiteral("bob"));
    QCOMPARE(userAt(userJoined.first(), 0).user, QStringLiteral("~bob"));
    QCOMPARE(userJoined.first()[1].toString(), Home);

    bob.send("PRIVMSG " + Home.toUtf8() + " :hello: all, see http://x:80/");
    bob.send("PRIVMSG ann :just for you");
    bob.send("PRIVMSG " + Home.toUtf8() + " :cr\xc3\xa8me"); // UTF-8
    bob.send("PRIVMSG " + Home.toUtf8() + " :caf\xe9");       // Latin-1 from an older client
    QTRY_COMPARE_WITH_TIMEOUT(message.count(), 4, WaitMs);
    QCOMPARE(userAt(message[0], 0).nick, QStringLiteral("bob"));
    QCOMPARE(message[0][1].toString(), Home);
    QCOMPARE(message[0][2].toString(), QStringLiteral("hello: all, see http://x:80/"));
    QCOMPARE(message[1][1].toString(), QString());
    QCOMPARE(message[1][2].toString(), QStringLiteral("just for you"));
    QCOMPARE(message[2][2].toString(), QStringLiteral("crème"));
    QCOMPARE(message[3][2].toString(), QStringLiteral("café"));

    QVERIFY(ann.say(Home, QStringLiteral("hi bob")));
    QVERIFY(bob.waitFor(":ann!~username@"));
    QVERIFY(bob.lines.last().endsWith(" PRIVMSG " + Home.toUtf8() + " :hi bob"));

    bob.send("PART " + Home.toUtf8() + " :later");
    QTRY_COMPARE_WITH_TIMEOUT(userParted.count(), 1, WaitMs);
    QCOMPARE(userAt(userParted.first(), 0).nick, QStringLiteral("bob"));
    QCOMPARE(userParted.first()[1].toString(), Home);
    QCOMPARE(userParted.first()[2].toString(), QStringLiteral("later"));

    bob.send("JOIN " + Home.toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(userJoined.count(), 2, WaitMs);
    bob.send("QUIT :bye now");
    QTRY_COMPARE_WITH_TIMEOUT(userQuit.count(), 1, WaitMs);
    QCOMPARE(userAt(userQuit.first(), 0).nick, QStringLiteral("bob"));
    QVERIFY(userQuit.first()[1].toString().contains(QLatin1String("bye now")));

    // Our own part, then our quit: the server closes and the disconnect event comes once.
    QVERIFY(ann.part(Home));
    QTRY_COMPARE_WITH_TIMEOUT(userParted.count(), 2, WaitMs);
    QCOMPARE(userAt(userParted.last(), 0).nick, QStringLiteral("ann"));
    QVERIFY(ann.channels().isEmpty());
    QVERIFY(ann.quit(QStringLiteral("good night")));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, WaitMs);
    QCOMPARE(ann.state(), IrcClient::State::Disconnected);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(2).toString()));
}

void TestIrcClient::reconnectForgetsChannelsWithoutDisconnectEvent()
{
    IrcSettings settings = settingsFor(QStringLiteral("cleo"));
    settings.userMode = QStringLiteral("+i");
    const auto cleo = std::make_unique<IrcClient>();
    cleo->setSettings(settings);
    QSignalSpy joined(cleo.get(), &IrcClient::joined);
    QSignalSpy system(cleo.get(), &IrcClient::system);
    QSignalSpy raw(cleo.get(), &IrcClient::raw);
    QSignalSpy disconnected(cleo.get(), &IrcClient::disconnected);
    cleo->connectToServer();

    // The user mode is set after the welcome.
    QTRY_VERIFY_WITH_TIMEOUT(!findEmission(raw, [](const QList<QVariant> &a) {
                                 return a[1].toString() == QLatin1String("MODE") && a[2].toString().contains(QLatin1String("+i"));
                             }).isEmpty(), WaitMs);
    QCOMPARE(cleo->state(), IrcClient::State::Connected);
    system.clear();
    QVERIFY(cleo->join(QStringLiteral("#again")));
    QTRY_COMPARE_WITH_TIMEOUT(joined.count(), 1, WaitMs);

    cleo->connectToServer();
    QVERIFY(cleo->channels().isEmpty());
    QCOMPARE(cleo->state(), IrcClient::State::Connecting);
    QTRY_VERIFY_WITH_TIMEOUT(!findEmission(system, [](const QList<QVariant> &a) {
                                 return a[1].toString() == QLatin1String("WELCOME");
                             }).isEmpty(), WaitMs);
    QCOMPARE(cleo->state(), IrcClient::State::Connected);

    cleo->close();
    QCOMPARE(cleo->state(), IrcClient::State::Disconnected);
    QCOMPARE(disconnected.count(), 0);
}

void TestIrcClient::nickTakenGivesAlternative_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("alternative");
    QTest::newRow("3 characters") << QStringLiteral("dan") << QStringLiteral("dan517");
    QTest::newRow("8 characters") << QStringLiteral("abcdefgh") << QStringLiteral("abcde517");
}

void TestIrcClient::nickTakenGivesAlternative()
{
    QFETCH(QString, nick);
    QFETCH(QString, alternative);
    LineClient holder;
    QVERIFY(holder.signOn(server_, nick.toUtf8(), Password));

    const std::unique_ptr<IrcClient> client = welcomed(settingsFor(nick));
    QVERIFY(client);
    QCOMPARE(client->currentNick(), alternative);

    // With the alternative taken too, the server's refusal comes as an error event.
    IrcClient third;
    third.setSettings(settingsFor(nick));
    QSignalSpy errors(&third, &IrcClient::error);
    third.connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), WaitMs);
    QCOMPARE(errors.first()[1].toInt(), 433);
    QVERIFY(errors.first()[2].toString().contains(alternative));
    QVERIFY(third.state() != IrcClient::State::Connected);
}

void TestIrcClient::pingIsAnsweredAndServerLossIsReported()
{
    // A server that pings after one idle second and drops a client whose PONG does not come.
    IrcServerProcess eager;
    QVERIFY2(eager.start(testBindAddress(), QString::fromLatin1(Password), 1), eager.log().constData());
    IrcSettings settings = settingsFor(QStringLiteral("pinged"));
    settings.port = eager.port();
    IrcClient client;
    client.setSettings(settings);
    QSignalSpy raw(&client, &IrcClient::raw);
    QSignalSpy disconnected(&client, &IrcClient::disconnected);
    client.connectToServer();

    const auto pings = [&] {
        return std::count_if(raw.cbegin(), raw.cend(),
                             [](const QList<QVariant> &a) { return a[1].toString() == QLatin1String("PING"); });
    };
    // Each PING after the first shows that the server took our PONG to the one before.
    QTRY_VERIFY_WITH_TIMEOUT(pings() >= 2 || !disconnected.isEmpty(), 60000);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(pings() >= 2);
    QCOMPARE(client.state(), IrcClient::State::Connected);

    // The server going away ends the connection with one disconnect event.
    eager.stop();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, WaitMs);
    QCOMPARE(client.state(), IrcClient::State::Disconnected);
    QVERIFY(client.channels().isEmpty());
}

void TestIrcClient::unsafeTextIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    const QString room = QStringLiteral("#room");
    QTest::newRow("say CR LF") << "say" << room << QStringLiteral("hi\r\nJOIN #evil");
    QTest::newRow("say LF") << "say" << room << QStringLiteral("hi\nJOIN #evil");
    QTest::newRow("say CR") << "say" << room << QStringLiteral("hi\rJOIN #evil");
    QTest::newRow("say NUL") << "say" << room << QString::fromLatin1("hi\0JOIN #evil", 13);
    QTest::newRow("target with LF") << "say" << QStringLiteral("#room\nJOIN #evil") << QStringLiteral("hi");
    QTest::newRow("target with blank") << "say" << QStringLiteral("#room #evil") << QStringLiteral("hi");
    QTest::newRow("join with CR LF") << "join" << QStringLiteral("#evil\r\nPRIVMSG #room :x") << QString();
    QTest::newRow("raw with LF") << "raw" << QString() << QStringLiteral("PRIVMSG #room :hi\nJOIN #evil");
    QTest::newRow("quit with LF") << "quit" << QString() << QStringLiteral("bye\nJOIN #evil");
}

void TestIrcClient::unsafeTextIsRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, target);
    QFETCH(QString, text);
    if (!speaker_) {
        speaker_ = welcomed(settingsFor(QStringLiteral("eve")));
        QVERIFY(speaker_);
        QSignalSpy joined(speaker_.get(), &IrcClient::joined);
        speaker_->join(QStringLiteral("#room"));
        QTRY_COMPARE_WITH_TIMEOUT(joined.count(), 1, WaitMs);
        listener_ = std::make_unique<LineClient>();
        QVERIFY(listener_->signOn(server_, "lou", Password));
        listener_->send("JOIN #room");
        QVERIFY(listener_->waitFor(" 366 lou #room "));
    }
    QSignalSpy errors(speaker_.get(), &IrcClient::error);
    bool sent = true;
    if (command == QLatin1String("say"))
        sent = speaker_->say(target, text);
    else if (command == QLatin1String("join"))
        sent = speaker_->join(target);
    else if (command == QLatin1String("raw"))
        sent = speaker_->sendRaw(text);
    else
        sent = speaker_->quit(text);
    QVERIFY(!sent);
    QCOMPARE(errors.count(), 1);
    QVERIFY(userAt(errors.first(), 0).isEmpty());
    QCOMPARE(errors.first()[1].toInt(), 0);

    // Nothing of it reached the server: the next line the listener hears is the marker, and the
    // speaker is still connected, in #room only.
    const qsizetype before = listener_->lines.size();
    const QByteArray marker = "marker " + QByteArray(QTest::currentDataTag());
    QVERIFY(speaker_->say(QStringLiteral("#room"), QString::fromUtf8(marker)));
    QVERIFY(listener_->waitFor(marker));
    const QByteArrayList heard = listener_->lines.mid(before);
    QCOMPARE(heard.size(), 1);
    QVERIFY(heard.first().endsWith("PRIVMSG #room :" + marker));
    QCOMPARE(speaker_->channels(), QStringList{QStringLiteral("#room")});
    QCOMPARE(speaker_->state(), IrcClient::State::Connected);
}

void TestIrcClient::commandsNeedConnection()
{
    IrcClient client;
    QSignalSpy errors(&client, &IrcClient::error);
    QVERIFY(!client.say(Home, QStringLiteral("hello")));
    QVERIFY(!client.sendRaw(QStringLiteral("JOIN #x")));
    QCOMPARE(errors.count(), 2);
    QVERIFY(userAt(errors.first(), 0).isEmpty());
    QCOMPARE(errors.first()[1].toInt(), 0);
    QCOMPARE(errors.first()[2].toString(), QStringLiteral("Not connected to server."));
}

void TestIrcClient::unreachableServerEndsTheAttempt()
{
    IrcSettings settings = settingsFor(QStringLiteral("gus"));
    settings.port = freePort(testBindAddress());
    IrcClient client;
    client.setSettings(settings);
    QSignalSpy errors(&client, &IrcClient::error);
    QSignalSpy disconnected(&client, &IrcClient::disconnected);
    client.connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, WaitMs);
    QCOMPARE(client.state(), IrcClient::State::Disconnected);
    QCOMPARE(errors.count(), 1);
    QVERIFY(!errors.first()[2].toString().isEmpty());
}

void TestIrcClient::signOnThroughSocksProxy()
{
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/microsocks")), "microsocks is missing: run scripts/setup");
    SocksProxyProcess proxy;
    QVERIFY2(proxy.start(testBindAddress()), proxy.output().constData());
    IrcSettings settings = settingsFor(QStringLiteral("sox"));
    settings.socksServer = testBindAddress();
    settings.socksPort = proxy.port();
    const std::unique_ptr<IrcClient> client = welcomed(settings);
    QVERIFY(client);

    // The server saw the connection come from the proxy's address, not from our own (127.0.0.1).
    QSignalSpy raw(client.get(), &IrcClient::raw);
    QVERIFY(client->join(QStringLiteral("#proxied")));
    QTRY_VERIFY_WITH_TIMEOUT(!findEmission(raw, [](const QList<QVariant> &a) {
                                 return a[1].toString() == QLatin1String("JOIN");
                             }).isEmpty(), WaitMs);
    const QList<QVariant> join = findEmission(raw, [](const QList<QVariant> &a) {
        return a[1].toString() == QLatin1String("JOIN");
    });
    QCOMPARE(userAt(join, 0).host, testBindAddress());
}

// The exact bytes of the sign-on and of a PONG, and a server that sends a line far over 512
// bytes: a listening socket plays that server, since a real one never sends such lines.
void TestIrcClient::exactLinesAndOverlongServerLines()
{
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress(testBindAddress()), 0));
    IrcSettings settings = settingsFor(QStringLiteral("ann"));
    settings.port = fake.serverPort();
    IrcClient client;
    client.setSettings(settings);
    QSignalSpy message(&client, &IrcClient::message);
    client.connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(fake.hasPendingConnections(), WaitMs);
    const std::unique_ptr<QTcpSocket> peer(fake.nextPendingConnection());

    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).count('\n') >= 3, WaitMs);
    const QByteArrayList lines = received.split('\n');
    QCOMPARE(lines[0], QByteArray("PASS w7p2qx\r"));
    QCOMPARE(lines[1], QByteArray("NICK ann\r"));
    QVERIFY2(lines[2].startsWith("USER username ") && lines[2].endsWith(' ' + testBindAddress().toUtf8() + " :Real name\r"),
             lines[2].constData());
    QCOMPARE(client.state(), IrcClient::State::LoggingOn);

    const QByteArray head(":bob!b@h PRIVMSG #x :");
    peer->write(":srv 001 ann :Welcome\r\n" + head + QByteArray(100000, 'y') + "\r\n" + head + "after\r\nPING :tok en\r\n");
    received.clear();
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).contains('\n'), WaitMs);
    QCOMPARE(received, QByteArray("PONG :tok en\r\n"));
    QCOMPARE(message.count(), 2);
    QCOMPARE(message[0][2].toString(), QString(IrcMaxLineLength - head.size(), QLatin1Char('y')));
    QCOMPARE(message[1][2].toString(), QStringLiteral("after"));
    QCOMPARE(client.state(), IrcClient::State::Connected);
}

// A burst that is all there at once (written out before the client reads anything, then the
// connection closed) is handled in several turns of the event loop, in order, and the lines
// still waiting for their turn when the end is seen come before the disconnect event.
void TestIrcClient::burstIsHandledInTurnsAndLastLinesBeforeTheEnd()
{
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress(testBindAddress()), 0));
    IrcSettings settings = settingsFor(QStringLiteral("ann"));
    settings.port = fake.serverPort();
    IrcClient client;
    client.setSettings(settings);
    client.connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(fake.hasPendingConnections(), WaitMs);
    const std::unique_ptr<QTcpSocket> peer(fake.nextPendingConnection());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), IrcClient::State::LoggingOn, WaitMs);

    constexpr int Lines = 10 * IrcClient::MaxLinesPerTurn;
    QByteArray burst = ":srv 001 ann :Welcome\r\n";
    for (int i = 0; i < Lines; ++i)
        burst += ":bob!b@h PRIVMSG #x :" + QByteArray::number(i) + "\r\n";
    burst += "ERROR :Closing link\r\n";
    peer->write(burst);
    while (peer->bytesToWrite() > 0)
        QVERIFY(peer->waitForBytesWritten(WaitMs)); // without running the client's event loop
    peer->disconnectFromHost();

    // Lines handled between two ticks of a timer that runs at every turn of the event loop.
    int sinceTick = 0;
    int mostInOneTurn = 0;
    QTimer turns;
    connect(&turns, &QTimer::timeout, this, [&] { sinceTick = 0; });
    turns.start(0);
    QList<int> said;
    QStringList events;
    connect(&client, &IrcClient::message, this, [&](const IrcUser &, const QString &, const QString &content) {
        said << content.toInt();
        mostInOneTurn = qMax(mostInOneTurn, ++sinceTick);
    });
    connect(&client, &IrcClient::system, this, [&](const IrcUser &, const QString &command, const QString &) {
        events << command;
    });
    connect(&client, &IrcClient::disconnected, this, [&] { events << QStringLiteral("disconnected"); });
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("disconnected")), WaitMs);

    QCOMPARE(said.size(), Lines);
    for (int i = 0; i < Lines; ++i)
        QCOMPARE(said[i], i);
    QCOMPARE(events, (QStringList{QStringLiteral("WELCOME"), QStringLiteral("ERROR"), QStringLiteral("disconnected")}));
    QVERIFY2(mostInOneTurn <= IrcClient::MaxLinesPerTurn, qPrintable(QString::number(mostInOneTurn)));
}

// A server that talks much faster than its lines are handled: what waits stays within the
// bounds, the oldest lines give way to the newest, and the dropping is reported once.
void TestIrcClient::floodOfTalkKeepsTheNewestLinesWithinBounds()
{
    QTcpServer fake;
    std::unique_ptr<QTcpSocket> peer;
    const std::unique_ptr<IrcClient> client = welcomedByFake(fake, peer);
    QVERIFY(client);
    QSignalSpy dropped(client.get(), &IrcClient::linesDropped);
    qsizetype mostLines = 0;
    qsizetype mostBytes = 0;
    int said = 0;
    QString last;
    const auto measure = [&] {
        mostLines = qMax(mostLines, client->queuedLines());
        mostBytes = qMax(mostBytes, client->queuedBytes());
    };
    connect(client.get(), &IrcClient::message, this, [&](const IrcUser &, const QString &, const QString &content) {
        ++said;
        last = content;
        measure();
    });

    // 400,000 lines (about 24 MB), written as fast as the connection takes them.
    constexpr int Chunks = 100;
    constexpr int LinesPerChunk = 4000;
    QByteArray chunk;
    for (int i = 0; i < LinesPerChunk; ++i)
        chunk += ":bob!b@h PRIVMSG #x :talk talk talk talk talk talk\r\n";
    int written = 0;
    const auto pump = [&] {
        measure();
        while (written < Chunks && peer->bytesToWrite() < 4 * chunk.size()) {
            peer->write(chunk);
            if (++written == Chunks)
                peer->write(":bob!b@h PRIVMSG #x :the end\r\n");
        }
    };
    connect(peer.get(), &QTcpSocket::bytesWritten, this, pump);
    pump();
    QTRY_COMPARE_WITH_TIMEOUT(last, QStringLiteral("the end"), 4 * WaitMs);

    QVERIFY2(mostLines <= IrcClient::MaxQueuedLines, qPrintable(QString::number(mostLines)));
    QVERIFY2(mostBytes <= IrcClient::MaxQueuedBytes, qPrintable(QString::number(mostBytes)));
    QVERIFY(client->droppedLines() > 0);
    QCOMPARE(said + client->droppedLines(), qint64(Chunks) * LinesPerChunk + 1);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(client->state(), IrcClient::State::Connected);
}

// A server that floods PINGs and never reads our PONGs: what we have not sent yet stays within
// its bound, and the connection is closed (the owner hears it ended).
void TestIrcClient::serverThatDoesNotReadIsLeft()
{
    QTcpServer fake;
    std::unique_ptr<QTcpSocket> peer;
    const std::unique_ptr<IrcClient> client = welcomedByFake(fake, peer);
    QVERIFY(client);
    peer->setReadBufferSize(4096); // and nothing is ever read: the socket stops taking bytes
    QSignalSpy ended(client.get(), &IrcClient::disconnected);
    QSignalSpy errors(client.get(), &IrcClient::error);
    qint64 mostUnsent = 0;
    int pings = 0;
    connect(client.get(), &IrcClient::raw, this, [&](const IrcUser &, const QString &command, const QString &) {
        pings += command == QLatin1String("PING");
        mostUnsent = qMax(mostUnsent, client->unsentBytes());
    });

    // Up to 64 MB of PINGs with long tokens; the answers would be as many bytes.
    QByteArray chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += "PING :" + QByteArray(400, 'p') + "\r\n";
    int written = 0;
    const auto pump = [&] {
        while (written < 160 && peer->state() == QAbstractSocket::ConnectedState && peer->bytesToWrite() < 4 * chunk.size()) {
            peer->write(chunk);
            ++written;
        }
    };
    connect(peer.get(), &QTcpSocket::bytesWritten, this, pump);
    pump();
    QVERIFY(ended.wait(4 * WaitMs));
    QCOMPARE(ended.size(), 1);
    QVERIFY(pings > 0);
    QVERIFY2(mostUnsent <= IrcClient::MaxUnsentBytes, qPrintable(QString::number(mostUnsent)));
    QVERIFY(!findEmission(errors, [](const QList<QVariant> &arguments) {
                 return arguments.at(2).toString() == IrcClient::notReadingText();
             }).isEmpty());
    QCOMPARE(client->state(), IrcClient::State::Disconnected);
    QCOMPARE(client->unsentBytes(), 0);
}

// A KILL of us is the server's word that our session ends; a KILL of another is not.
void TestIrcClient::killOfUsIsReported()
{
    QTcpServer fake;
    std::unique_ptr<QTcpSocket> peer;
    const std::unique_ptr<IrcClient> client = welcomedByFake(fake, peer);
    QVERIFY(client);
    QSignalSpy system(client.get(), &IrcClient::system);
    peer->write(":op!o@h KILL bob :disconnected by op\r\n:op!o@h KILL ann :disconnected by op\r\n");
    QVERIFY(system.wait(WaitMs));
    QCOMPARE(system.size(), 1);
    QCOMPARE(system[0][1].toString(), QStringLiteral("KILL"));
    QCOMPARE(system[0][2].toString(), QStringLiteral("disconnected by op"));
}

QTEST_GUILESS_MAIN(TestIrcClient)
#include "tst_ircclient.moc"
