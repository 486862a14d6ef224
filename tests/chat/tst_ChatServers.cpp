// The server list, the server drawn from it, the alternative nick, the channel-list check and the
// reconnect back-off.

#include "TestSupport.h"

#include "chat/ChannelList.h"
#include "chat/ChatServers.h"
#include "chat/ReconnectBackOff.h"

#include <QtTest>

namespace {
// A random source that always answers `value` and records the bounds it was asked for.
RandomSource fixedRandom(int value, QList<int> *bounds = nullptr)
{
    // Each call appends the bound it is asked for when bounds is set, and answers value whatever
    // the bound; the list behind bounds must outlive the returned source.
    return [value, bounds](int bound) {
        if (bounds)
            bounds->append(bound);
        return value;
    };
}
} // namespace

// Tests server list reading and parsing, the random draws behind server and nick choice, channel
// list acceptance and reconnect delays, with random sources fixed so each result is known.
class TestChatServers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readServerListKeepsDalnetLines();
    void missingServerListIsLogged();
    void serverLine_data();
    void serverLine();
    void randomLineIsDrawnFromTheWholeList();
    void brokenLinesGiveNoServer_data();
    void brokenLinesGiveNoServer();
    void alternativeNick_data();
    void alternativeNick();
    void channelList_data();
    void channelList();
    void backOff();
};

// Of n0 to n3, only the lines with DALnet in any letter case stay, whole with their n0= keys:
// EFnet goes, and so does Undernet's dal-net with its hyphen. The section line goes, and CRLF, LF
// and a last line without an ending are all read.
void TestChatServers::readServerListKeepsDalnetLines()
{
    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("servers.ini")),
                      "[servers]\r\n"
                      "n0=Random DALnet serverSERVER:irc.dal.net:6660-6667GROUP:01\r\n"
                      "n1=Random EFnet serverSERVER:irc.efnet.org:6667GROUP:EFnet\r\n"
                      "n2=dalNET: EU, NL, AmsterdamSERVER:amsterdam.nl.eu.dal.net:7000GROUP:DALnet\n"
                      "n3=Undernet: dal-net lookalikeSERVER:x.undernet.org:6667GROUP:Undernet"));
    QCOMPARE(ReadServerList(home.file(QStringLiteral("servers.ini"))),
             (QStringList{QStringLiteral("n0=Random DALnet serverSERVER:irc.dal.net:6660-6667GROUP:01"),
                          QStringLiteral("n2=dalNET: EU, NL, AmsterdamSERVER:amsterdam.nl.eu.dal.net:7000GROUP:DALnet")}));

    // The shipped list gives servers that all parse.
    const QStringList shipped = ReadServerList(sourceDir() + QStringLiteral("/data/servers.ini"));
    // Drawing index i with fixedRandom(i) takes each shipped line once; every one must parse to a
    // dal.net host with a port from 6660 up.
    QVERIFY(!shipped.isEmpty());
    for (int i = 0; i < shipped.size(); ++i) {
        const std::optional<ChatServer> server = GetRandomServer(shipped, fixedRandom(i));
        QVERIFY(server);
        QVERIFY2(server->host.endsWith(QLatin1String(".dal.net")), qPrintable(server->host));
        QVERIFY(server->portNumber() >= 6660);
    }
    QVERIFY(home.errorLogLines().isEmpty());
}

// An empty list gives no server and two log lines, first the reader's, then the draw's.
void TestChatServers::missingServerListIsLogged()
{
    TestHome home;
    const QStringList servers = ReadServerList(home.file(QStringLiteral("servers.ini")));
    QVERIFY(servers.isEmpty());
    QVERIFY(!GetRandomServer(servers, fixedRandom(0)));
    QCOMPARE(home.errorLogLines(), (QStringList{QStringLiteral("Error in function:\tChat/ReadServerList"),
                                                QStringLiteral("Error in function:\tChat/GetRandomServer")}));
}

// The host follows the first colon on lines naming Random, and the second colon on the others,
// whose label holds a colon of its own; it runs to the next colon. The port is the run of up to
// five digits after that colon, only the first of a range, and portNumber is their value.
void TestChatServers::serverLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("portNumber");
    QTest::newRow("Random, 6660-6667") << "n0=Random DALnet serverSERVER:irc.dal.net:6660-6667GROUP:01"
                                       << "irc.dal.net" << "6660" << 6660;
    QTest::newRow("not Random, 7000") << "n3=DALnet: EU, DE, BerlinSERVER:berlin.de.eu.dal.net:7000GROUP:DALnet"
                                      << "berlin.de.eu.dal.net" << "7000" << 7000;
    QTest::newRow("not Random, 6660-6667") << "n4=DALnet: US, CA, San JoseSERVER:sanjose.ca.us.dal.net:6660-6667GROUP:DALnet"
                                           << "sanjose.ca.us.dal.net" << "6660" << 6660;
    // A port of three digits, and in the next row one of two digits at the very end of the line,
    // still parse.
    QTest::newRow("short port field") << "n5=DALnet: US, TX, DallasSERVER:dallas.tx.us.dal.net:666GROUP:DALnet"
                                      << "dallas.tx.us.dal.net" << "666" << 666;
    QTest::newRow("port at the end") << "n6=DALnet: AS, SG, SingaporeSERVER:singapore.sg.as.dal.net:66"
                                     << "singapore.sg.as.dal.net" << "66" << 66;
    QTest::newRow("five digits") << "n8=DALnet: EU, NL, AmsterdamSERVER:ams.nl.eu.dal.net:16667GROUP:DALnet"
                                 << "ams.nl.eu.dal.net" << "16667" << 16667;
    QTest::newRow("five-digit range") << "n9=Random DALnet serverSERVER:irc.dal.net:16660-16667GROUP:01"
                                      << "irc.dal.net" << "16660" << 16660;
    // Lower-case random counts as no Random, so the colon in its label is skipped like the colon
    // in any other label.
    QTest::newRow("lower-case random has a colon of its own")
        << "n7=random dalnet: cheapSERVER:low.dal.net:6667GROUP:DALnet" << "low.dal.net" << "6667" << 6667;
}

// A one-line list with draw 0 gives that line's server.
void TestChatServers::serverLine()
{
    QFETCH(QString, line);
    const std::optional<ChatServer> server = GetRandomServer({line}, fixedRandom(0));
    QVERIFY(server);
    QTEST(server->host, "host");
    QTEST(server->port, "port");
    QTEST(int(server->portNumber()), "portNumber");
}

// The source is asked once, with the list's length, 3, and its answer is the index: 2 picks the
// third line, c.dal.net.
void TestChatServers::randomLineIsDrawnFromTheWholeList()
{
    const QStringList servers{QStringLiteral("Random DALnet:a.dal.net:6667"), QStringLiteral("Random DALnet:b.dal.net:6668"),
                              QStringLiteral("Random DALnet:c.dal.net:6669")};
    QList<int> bounds;
    const std::optional<ChatServer> server = GetRandomServer(servers, fixedRandom(2, &bounds));
    QVERIFY(server);
    QCOMPARE(server->host, QStringLiteral("c.dal.net"));
    QCOMPARE(bounds, QList<int>{3});
}

// Each row gives no server and exactly one log line from the draw.
void TestChatServers::brokenLinesGiveNoServer_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("no colon") << "DALnet server";
    QTest::newRow("one colon, not Random") << "DALnet: somewhere";
    QTest::newRow("no port") << "Random DALnet:irc.dal.net";
    QTest::newRow("empty port") << "Random DALnet:irc.dal.net:";
    QTest::newRow("port without digits") << "Random DALnet:irc.dal.net:GROUP:01";
    // Ports must lie from 1 to 65535, so 70000 and 0 are both refused.
    QTest::newRow("port past 65535") << "Random DALnet:irc.dal.net:70000";
    QTest::newRow("port 0") << "Random DALnet:irc.dal.net:0";
    // An empty host between the colons is refused as well.
    QTest::newRow("empty host") << "Random DALnet::6667";
}

void TestChatServers::brokenLinesGiveNoServer()
{
    QFETCH(QString, line);
    // A fresh home for each row keeps the error log to this row's line alone.
    TestHome home;
    QVERIFY(!GetRandomServer({line}, fixedRandom(0)));
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tChat/GetRandomServer")});
}

// The alternative nick keeps at most five characters of the nick and adds 100 plus a draw from a
// bound of 900, giving 100 to 999: ann with 417 gives ann517, and abcdefgh with 417 gives
// abcde517.
void TestChatServers::alternativeNick_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<int>("drawn");
    QTest::addColumn<QString>("alternative");
    QTest::newRow("3 characters") << "ann" << 417 << "ann517";
    QTest::newRow("8 characters") << "abcdefgh" << 417 << "abcde517";
    QTest::newRow("lowest number") << "abcdefgh" << 0 << "abcde100";
    QTest::newRow("highest number") << "ann" << 899 << "ann999";
}

void TestChatServers::alternativeNick()
{
    QFETCH(QString, nick);
    QFETCH(int, drawn);
    QList<int> bounds;
    QTEST(AlternativeNick(nick, fixedRandom(drawn, &bounds)), "alternative");
    // The source is asked exactly once, with bound 900.
    QCOMPARE(bounds, QList<int>{900});
}

// AcceptedChannelList takes a status and a body; each row gives whether the list is accepted and
// which names it yields.
void TestChatServers::channelList_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("channels");
    // Mixes CRLF and LF, a blank line, a name without # and a name with blanks around it: the
    // blank line is dropped and the names come back trimmed.
    const QByteArray list("#music\r\nrock\r\n\r\n  #mp3  \n");
    const QStringList names{QStringLiteral("#music"), QStringLiteral("rock"), QStringLiteral("#mp3")};
    QTest::newRow("200 list") << 200 << list << true << names;
    // Status 0, as the row name has it, is a body read from a file, and it is accepted like 200.
    QTest::newRow("file read") << 0 << list << true << names;
    // A list without a single name is refused, whether the body is empty or holds blank lines
    // only.
    QTest::newRow("204 empty") << 204 << QByteArray() << false << QStringList{};
    QTest::newRow("200 blank lines only") << 200 << QByteArray("\r\n\r\n") << false << QStringList{};
    // Any status other than 200 or 0 is refused, whatever the body holds.
    QTest::newRow("404 with list-like body") << 404 << QByteArray("NotFound\n") << false << QStringList{};
    QTest::newRow("500") << 500 << list << false << QStringList{};
    QTest::newRow("302") << 302 << list << false << QStringList{};
    QTest::newRow("html page") << 200 << QByteArray("<html><body>Error</body></html>\n") << false << QStringList{};
    // One bad line refuses the whole list, even after a good name.
    QTest::newRow("words with blanks") << 200 << QByteArray("#music\nService unavailable\n") << false
                                       << QStringList{};
    // Control bytes, bytes that are not UTF-8, and a UTF-8 sequence cut off at the end each refuse
    // the list.
    QTest::newRow("control bytes") << 200 << QByteArray("#a\x01\n", 4) << false << QStringList{};
    QTest::newRow("not UTF-8") << 200 << QByteArray("#caf\xe9\n") << false << QStringList{};
    QTest::newRow("cut UTF-8 at the end") << 200 << QByteArray("#caf\xc3") << false << QStringList{};
    // One character past MaxChannelNameLength.
    QTest::newRow("name too long") << 200 << QByteArray("#" + QByteArray(MaxChannelNameLength + 1, 'x')) << false
                                   << QStringList{};
    // Three bytes per line times MaxChannelListBytes / 3 + 1 lines is always more than
    // MaxChannelListBytes, by one to three bytes.
    QTest::newRow("too large") << 200 << QByteArray("#a\n").repeated(MaxChannelListBytes / 3 + 1) << false
                               << QStringList{};
    // A valid UTF-8 name with é is kept as it is.
    QTest::newRow("UTF-8 name") << 200 << QStringLiteral("#café\n").toUtf8() << true
                                << QStringList{QStringLiteral("#café")};
}

// Names are compared only when a list is expected.
void TestChatServers::channelList()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    const std::optional<QStringList> channels = AcceptedChannelList(status, body);
    QCOMPARE(channels.has_value(), accepted);
    if (accepted)
        QTEST(*channels, "channels");
}

// With zero jitter, three immediate tries come first; the wait then starts at 10000 ms and
// doubles, and 160000 ms doubled to 320000 is cut to 300000.
void TestChatServers::backOff()
{
    // With no jitter drawn: three at once, then 10 s doubling to the cap of five minutes.
    ChatReconnectBackOff steady(fixedRandom(0));
    QList<int> delays;
    for (int i = 0; i < 40; ++i)
        delays << steady.nextDelayMs();
    QCOMPARE(delays.mid(0, 9), (QList<int>{0, 0, 0, 10000, 20000, 40000, 80000, 160000, 300000}));
    // From the ninth call on, over forty calls in all, every delay stays at the cap.
    QVERIFY(std::all_of(delays.cbegin() + 8, delays.cend(), [](int d) { return d == 300000; }));

    // A session that held starts again at once.
    steady.reset();
    // reset returns the sequence to its start, so the next try is immediate.
    QCOMPARE(steady.nextDelayMs(), 0);

    // A shorter first wait doubles the same way.
    ChatReconnectBackOff quick(fixedRandom(0));
    // The first non-zero wait becomes 50 ms; the three immediate tries stay, and doubling goes on
    // from 50.
    quick.setFirstDelayMs(50);
    QList<int> quickDelays;
    for (int i = 0; i < 6; ++i)
        quickDelays << quick.nextDelayMs();
    QCOMPARE(quickDelays, (QList<int>{0, 0, 0, 50, 100, 200}));

    // The jitter takes up to a quarter off, never more, and never adds.
    QList<int> bounds;
    // The source answers 2500 and records its bounds, which shows which calls draw.
    ChatReconnectBackOff jittered(fixedRandom(2500, &bounds));
    for (int i = 0; i < 3; ++i)
        jittered.nextDelayMs();
    // The first real wait is 10000 ms and a quarter of it is 2500, drawn in full here, so 10000 −
    // 2500 = 7500.
    QCOMPARE(jittered.nextDelayMs(), 7500);
    // Only one bound is asked for, 2501, so the immediate tries draw nothing, and a bound one past
    // the quarter lets the whole quarter be taken.
    QCOMPARE(bounds, QList<int>{2501});
}

QTEST_GUILESS_MAIN(TestChatServers)
#include "tst_ChatServers.moc"
