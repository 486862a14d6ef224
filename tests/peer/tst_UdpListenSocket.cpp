/*
 * Tests TUdpListenSocket, which takes datagrams from the peer port and acts on their kind and
 * source. It updates the OnlineUsers table from the user server, passes user messages and search
 * answers on as signals, or runs a search and has a TClientsReport send the answer. Most cases
 * call handleDatagram() directly with a chosen source address; a few bind real loopback sockets on
 * PeerPort to cover the network path. The search cases pin the per-asker answer allowance and the
 * request rate limits through injected clocks, so budgets refill only when the test moves `now`.
 * The listener's counters record how each datagram was judged, and the checks read them.
 */
#include "TestSupport.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UdpListenSocket.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

namespace {
// The addresses of this test program, derived from its own (CADENZO_TEST_BIND, 127.0.5.N), so
// that two runs of the suite on one machine do not meet: the listener listens on the test's own
// address; the others are 127.5.N.k, a block that no other test program uses.
QHostAddress testBind()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
}
QHostAddress derived(int k)
{
    return QHostAddress((127u << 24) | (5u << 16) | ((testBind().toIPv4Address() & 0xff) << 8) | quint32(k));
}
const QHostAddress Server = derived(10);
const QHostAddress Stranger = derived(11);
const QHostAddress ListenerAddress = testBind();
const QHostAddress Asker = derived(13);
// A separate address for the bind-conflict test, so its two listeners on PeerPort do not meet the
// main listener address.
const QHostAddress SecondListener = derived(14);
// Peers at 127.5.N.20 and up; their entries in the table are only text.
QString peerText(int k) { return derived(20 + k).toString(); }

// The first line of every search result is this identity; answers carry it separately from the
// matching lines.
const QByteArray Identity = "Ann\t12345\tbt38w961\t7r2m58x6";

// A search that records each call and answers `matches` lines of 60 bytes, at most maxLines.
struct RecordingSearch
{
    int matches = 0;
    QList<int> maxLines;
    LimitedSearchFunction function()
    {
        // The lambda captures `this`, so the RecordingSearch must outlive every listener that
        // holds the function. A negative limit means no cap.
        return [this](const QByteArray &, int, int, int limit) {
            maxLines.append(limit);
            QList<QByteArray> lines{Identity};
            // For example, 100 matches with a limit of 48 give the identity plus 48 lines; each
            // call's limit is recorded even when nothing matches.
            for (int i = 0; i < matches && (limit < 0 || i < limit); ++i)
                lines.append(QByteArray::number(i).rightJustified(8, '0') + QByteArray(52, 's'));
            return lines;
        };
    }
};

// Drops spaces first, so test rows can group their hex by field.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

UserRecord record(const QString &nick, const QString &address, int files, int type = 7)
{
    // The result of ipv4FromText is dereferenced without a check, so callers pass only parseable
    // addresses.
    return {nick, *ipv4FromText(address), 3, quint16(files), 12000, type};
}
} // namespace

class tst_UdpListenSocket : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        TestHome home;
        OnlineUsers users;
        // Declared after `users`, so the table it refers to is built before the listener and
        // destroyed after it.
        TUdpListenSocket listener{users, LimitedSearchFunction(), nullptr};
        // Without this the listener accepts no table change from anyone, as the second half of the
        // next test shows.
        Fixture() { listener.setUserServerAddress(Server); }
        QStringList nicks() const
        {
            QStringList out;
            for (const FtpSitePtr &site : users.entries())
                out.append(site->Nick);
            return out;
        }
    };

private Q_SLOTS:
    void userListChangesOnlyFromTheUserServer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("user list") << encodeUserList({record(QStringLiteral("Eve"), QStringLiteral("10.0.0.9"), 1)});
        QTest::newRow("user online") << encodeUserOnline({QStringLiteral("Eve"), 1, 1, 10001, 3});
        QTest::newRow("user gone") << encodeUserGone({QStringLiteral("Bob")});
    }
    void userListChangesOnlyFromTheUserServer()
    {
        QFETCH(QByteArray, datagram);
        Fixture f;
        // Bob is put straight into the table, so the test can show that a stray datagram neither
        // adds nor removes anyone.
        f.users.upsert({QStringLiteral("Bob"), peerText(0), 1, 1, 1, 10000},
                       OnlineUsers::NickMatch::Exact);
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy listed(&f.listener, &TUdpListenSocket::userListReceived);
        f.listener.handleDatagram(datagram, Stranger);
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Bob")});
        // Each of the three kinds from a source other than the server is counted as notFromServer
        // and emits no signal.
        QCOMPARE(f.listener.counters().notFromServer, 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(listed.count(), 0);

        // Before the session knows its server, nobody may change the table.
        OnlineUsers users;
        TUdpListenSocket unbound(users, LimitedSearchFunction(), nullptr);
        unbound.handleDatagram(datagram, Server);
        QCOMPARE(users.count(), 0);
    }

    void nickMatching()
    {
        Fixture f;
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("Bob"), peerText(0), 5),
                                                  record(QStringLiteral("Ann"), peerText(1), 6)}),
                                  Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        const FtpSitePtr bob = f.users.find(QStringLiteral("Bob"), OnlineUsers::NickMatch::Exact);

        // A user list matches ignoring letter case: "bob" updates Bob.
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("bob"), peerText(2), 9, 2)}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        // The existing record object is updated in place, so the pointer taken before the update
        // sees the new values, including the port turned into text.
        QCOMPARE(bob->Address, peerText(2));
        QCOMPARE(bob->SharedFiles, 9);
        QCOMPARE(bob->ConnectionType, 2);
        QCOMPARE(bob->FtpPort, QStringLiteral("12000"));

        // User gone and user online match exactly: "bob" neither removes nor updates Bob.
        f.listener.handleDatagram(encodeUserGone({QStringLiteral("bob")}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        f.listener.handleDatagram(encodeUserOnline({QStringLiteral("ann"), 1, 1, 10001, 3}), Server);
        // Because matching is exact here, "ann" is added as a new entry beside "Ann" instead of
        // updating it.
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann"), QStringLiteral("ann")}));

        // A nick that is not in the table, such as "Nobody", is passed over and does not stop the
        // removal of the others.
        f.listener.handleDatagram(encodeUserGone({QStringLiteral("Bob"), QStringLiteral("Nobody")}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Ann"), QStringLiteral("ann")}));
        // The removed record stays valid for whoever still holds it.
        QCOMPARE(bob->Nick, QStringLiteral("Bob"));
    }

    void userOnlineKeepsPingAndLogin()
    {
        Fixture f;
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("Ann"), peerText(1), 6)}), Server);
        const FtpSitePtr ann = f.users.find(QStringLiteral("Ann"), OnlineUsers::NickMatch::Exact);
        f.users.setPingMs(peerText(1), 42);
        ann->FtpUser = QStringLiteral("bt38w961");
        ann->PingPending = false;
        f.listener.handleDatagram(encodeUserOnline({QStringLiteral("Ann"), 70, 8, 14999, 9}), Server);
        QCOMPARE(f.users.count(), 1);
        // The address comes from the datagram's sender, the server, not from any field inside the
        // datagram.
        QCOMPARE(ann->Address, Server.toString()); // the datagram's source address
        QCOMPARE(ann->SharedFiles, 70);
        QCOMPARE(ann->SharedMb, 8);
        QCOMPARE(ann->FtpPort, QStringLiteral("14999"));
        QCOMPARE(ann->ConnectionType, 9);
        // User online refreshes the shared counts, port and type but leaves the ping, pending flag
        // and login name set locally.
        QCOMPARE(ann->PingMs, 42);
        QCOMPARE(ann->PingPending, false);
        QCOMPARE(ann->FtpUser, QStringLiteral("bt38w961"));
    }

    void lengthRules_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("user online of 19 bytes") << hex("02 0013 416e6e0000000000 000a 0102 2ee0 06 00");
        QTest::newRow("length field 20, 18 bytes") << hex("02 0014 416e6e0000000000 000a 0102 2ee0 06");
        QTest::newRow("user list not a multiple of 19") << hex("06 0004 00");
        QTest::newRow("user gone not a multiple of 8") << hex("01 0004 00");
        QTest::newRow("unknown kind") << hex("09 0003");
        QTest::newRow("search request without floors") << hex("03 0004 00");
    }
    void lengthRules()
    {
        QFETCH(QByteArray, datagram);
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        f.listener.handleDatagram(datagram, Server);
        QCOMPARE(f.users.count(), 0);
        QCOMPARE(changed.count(), 0);
        // Each bad row is counted once as malformed, changes nothing and writes no error log line.
        QCOMPARE(f.listener.counters().malformed, 1);
        QCOMPARE(f.home.errorLogLines(), QStringList());
    }

    void emptyUserListStopsTheWatchdog()
    {
        Fixture f;
        f.users.upsert({QStringLiteral("Bob"), peerText(0), 1, 1, 1, 10000},
                       OnlineUsers::NickMatch::Exact);
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy listed(&f.listener, &TUdpListenSocket::userListReceived);
        // A header alone, with a length of 3, is an empty user list.
        f.listener.handleDatagram(hex("06 0003"), Server);
        QCOMPARE(listed.count(), 1);
        QCOMPARE(changed.count(), 1);
        // An empty list still counts as a user list, so both signals fire once, yet the table
        // keeps Bob instead of being cleared.
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Bob")});
    }

    void answersAndMessagesGoOnWithTheirSource()
    {
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy messages(&f.listener, &TUdpListenSocket::userMessageReceived);
        QSignalSpy answers(&f.listener, &TUdpListenSocket::searchAnswerReceived);
        // Messages and answers are accepted from any source, not only from the server.
        f.listener.handleDatagram(encodeUserMessage(QStringLiteral("Ann"), QStringLiteral("hi|there")), Stranger);
        f.listener.handleDatagram(packSearchAnswer({"Ann\t1\tu\tp", "a.mp3"}).first(), Stranger);
        QCOMPARE(messages.count(), 1);
        // The signal carries the claimed nick and the text joined by a bar; the bar inside the
        // text stays as it is.
        QCOMPARE(messages.first().at(0).toByteArray(), QByteArray("Ann|hi|there"));
        QCOMPARE(messages.first().at(1).value<QHostAddress>(), Stranger);
        QCOMPARE(answers.count(), 1);
        // The lines of the answer reach the signal with a carriage return after each one, the
        // identity included.
        QCOMPARE(answers.first().at(0).toByteArray(), QByteArray("Ann\t1\tu\tp\ra.mp3\r"));
        QCOMPARE(answers.first().at(1).value<QHostAddress>(), Stranger);
        QCOMPARE(f.listener.counters().malformed, 0);
        QCOMPARE(changed.count(), 0);
    }

    void badConnectionTypeKeepsEarlierRecords()
    {
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QByteArray list = encodeUserList({record(QStringLiteral("Ann"), peerText(1), 6),
                                          record(QStringLiteral("Bob"), peerText(2), 6),
                                          record(QStringLiteral("Cid"), peerText(3), 6)});
        // 3 is the frame header (kind byte and length field, as in "06 0003"), 19 is Ann's whole
        // record, and 18 is the last byte of Bob's record.
        list[3 + 19 + 18] = 'x'; // Bob's type is no digit
        f.listener.handleDatagram(list, Server);
        // Records before the bad one are kept, while the bad one and every later one (Cid) are
        // dropped. The table still changes once, and an error line is logged.
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Ann")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.home.errorLogLines(),
                 QStringList{QStringLiteral("Error in function:\tUdpListen/WSocketError")});
    }

    void searchIsAnsweredOverTheNetwork()
    {
        TestHome home;
        QUdpSocket asker;
        QVERIFY(asker.bind(Asker, 0));
        OnlineUsers users;
        // The answer goes to the asker's port, so that this test needs no second port 3593.
        TClientsReport answerer(ListenerAddress, asker.localPort());
        QList<std::tuple<QByteArray, int, int>> calls;
        const QByteArray identity = "Ann\t12345\tbt38w961\t7r2m58x6";
        const auto search = [&](const QByteArray &query, int minFrequency, int minBitrate) {
            calls.append({query, minFrequency, minBitrate});
            if (query == "nothing")
                return QList<QByteArray>{identity};
            QList<QByteArray> lines{identity};
            for (int i = 0; i < 20; ++i)
                lines.append("Rock\\Love " + QByteArray::number(i) + ".mp3\t4000000\t128\t44100\tStereo");
            return lines;
        };
        TUdpListenSocket listener(users, search, &answerer);
        // Binds the real socket on PeerPort at the test's own address; the asker's requests below
        // go there.
        QVERIFY(listener.Create(ListenerAddress, PeerPort));
        QVERIFY(listener.isListening());

        // No match: no answer, proven by the answer to the next request coming first.
        asker.writeDatagram(encodeSearchRequest(0, 0, "nothing"), ListenerAddress, PeerPort);
        asker.writeDatagram(encodeSearchRequest(44, 128, QStringLiteral("L\u00f6ve").toUtf8()),
                            ListenerAddress, PeerPort);
        QList<QByteArray> received;
        while (received.size() < 20) {
            QTRY_VERIFY(asker.hasPendingDatagrams());
            const QNetworkDatagram datagram = asker.receiveDatagram();
            QCOMPARE(datagram.senderAddress(), ListenerAddress);
            QVERIFY(datagram.data().size() <= MaxAnswerSize);
            // Each answer datagram is unframed and decoded on its own; the twenty lines may arrive
            // split over several datagrams, each within MaxAnswerSize.
            const auto answer = decodeSearchAnswer(*decodeFrame(datagram.data()));
            QVERIFY(answer);
            QCOMPARE(answer->identity, identity);
            received += answer->lines;
        }
        // This call to `search` is the test's own and is the third entry in `calls`; dropping the
        // identity leaves the twenty lines expected in order.
        QCOMPARE(received, search("x", 0, 0).mid(1));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(0), std::make_tuple(QByteArray("nothing"), 0, 0));
        // The search receives 44000 and 127 for the request's 44 and 128, so the listener converts
        // both floors before searching.
        QCOMPARE(calls.at(1), std::make_tuple(QStringLiteral("L\u00f6ve").toUtf8(), 44000, 127));
        QVERIFY(home.errorLogLines().isEmpty());
    }

    // An asker whose answer allowance is spent costs a look-up, not a search; a search that
    // runs builds no more lines than the allowance can carry.
    void spentAllowanceCostsNoSearch()
    {
        TestHome home;
        QUdpSocket asker;
        QVERIFY(asker.bind(Asker, 0));
        OnlineUsers users;
        TClientsReport answerer(ListenerAddress, asker.localPort());
        qint64 now = 0;
        answerer.setClock([&] { return now; });
        // The clock is shared with the listener, so both see the same moves of `now`.
        answerer.setAnswerRateLimit(512, 1024);
        RecordingSearch search;
        search.matches = 100;
        TUdpListenSocket listener(users, search.function(), &answerer);
        listener.setClock([&] { return now; });
        const QByteArray request = encodeSearchRequest(0, 0, "mp3");

        // 1024 bytes carry at most 1024 / 21 lines; two datagrams of them go out.
        listener.handleDatagram(request, Asker);
        // With ShortestAnswerLine at 21, a 1024-byte allowance caps the search at 1024 / 21 = 48
        // lines, although it has 100 matches.
        QCOMPARE(search.maxLines, QList<int>{1024 / TUdpListenSocket::ShortestAnswerLine});
        QCOMPARE(answerer.sentAnswerDatagrams(), 2);
        // Not every line fits in the allowance, so some answer datagrams are counted as dropped
        // instead of sent.
        QVERIFY(answerer.droppedAnswerDatagrams() > 0);

        // What is left holds no full answer datagram: the next requests run no search.
        for (int i = 0; i < 3; ++i)
            listener.handleDatagram(request, Asker);
        QCOMPARE(search.maxLines.size(), 1);
        QCOMPARE(listener.counters().searchesOverBudget, 3);
        // Refused requests count under searchesOverBudget, not under searches.
        QCOMPARE(listener.counters().searches, 1);

        // Another asker has its own allowance; the first has one again a second later.
        listener.handleDatagram(request, Stranger);
        now = 1000;
        listener.handleDatagram(request, Asker);
        QCOMPARE(search.maxLines.size(), 3);
        // Asker's allowance after the first search (1024 − 2 × 461, for its two datagrams) plus
        // one second's refill of 512 gives 614 bytes, so the cap is 614 / 21 = 29 lines.
        QCOMPARE(search.maxLines.last(), int((1024 - 2 * 461 + 512) / TUdpListenSocket::ShortestAnswerLine));
        QCOMPARE(listener.counters().searches, 3);
        QVERIFY(home.errorLogLines().isEmpty());
    }

    void searchRequestLimits_data()
    {
        QTest::addColumn<double>("perSourceBurst");
        QTest::addColumn<double>("totalBurst");
        QTest::addColumn<QList<int>>("sources"); // one request each, all at the same moment
        QTest::addColumn<int>("searches");
        QTest::addColumn<QList<int>>("laterSources"); // one request each, a second later
        QTest::addColumn<int>("laterSearches");
        // Both limits refill one request a second.
        QTest::newRow("per source") << 3.0 << 100.0 << QList<int>{1, 1, 1, 1, 1, 2} << 4
                                    << QList<int>{1, 1} << 1;
        // In all: the total burst of 4 lets 4 of 6 different sources through; a second later the
        // total has refilled 1, so 1 of 2 runs.
        QTest::newRow("in all") << 10.0 << 4.0 << QList<int>{1, 2, 3, 4, 5, 6} << 4
                                << QList<int>{7, 8} << 1;
    }
    void searchRequestLimits()
    {
        QFETCH(double, perSourceBurst);
        QFETCH(double, totalBurst);
        QFETCH(QList<int>, sources);
        QFETCH(int, searches);
        QFETCH(QList<int>, laterSources);
        QFETCH(int, laterSearches);
        OnlineUsers users;
        // Port 9 is never used, because the search returns no matches and nothing is sent.
        TClientsReport answerer(ListenerAddress, 9);
        RecordingSearch search; // no matches: nothing is sent
        TUdpListenSocket listener(users, search.function(), &answerer);
        qint64 now = 0;
        listener.setClock([&] { return now; });
        // The arguments are a rate and a burst for each source and for all sources; both rates are
        // one request a second.
        listener.setSearchRateLimits(1, perSourceBurst, 1, totalBurst);
        const QByteArray request = encodeSearchRequest(0, 0, "mp3");
        for (const int source : std::as_const(sources))
            listener.handleDatagram(request, derived(30 + source));
        QCOMPARE(search.maxLines.size(), searches);
        QCOMPARE(listener.counters().searchesOverRate, sources.size() - searches);
        now = 1000;
        for (const int source : std::as_const(laterSources))
            listener.handleDatagram(request, derived(30 + source));
        QCOMPARE(search.maxLines.size(), searches + laterSearches);
        QCOMPARE(listener.counters().searches, searches + laterSearches);
    }

    // A burst bigger than one arrival event handles is taken in turns: none is left behind.
    void burstIsHandledInTurns()
    {
        TestHome home;
        OnlineUsers users;
        TUdpListenSocket listener(users, SearchFunction(), nullptr);
        QVERIFY(listener.Create(ListenerAddress, PeerPort));
        QUdpSocket sender;
        QVERIFY(sender.bind(Stranger, 0));
        // Bursts that the socket's receive queue surely holds, each more than one turn's worth.
        const int burst = TUdpListenSocket::DatagramsPerEvent + 36;
        for (int round = 1; round <= 3; ++round) {
            for (int i = 0; i < burst; ++i)
                QCOMPARE(sender.writeDatagram(hex("09 0003"), ListenerAddress, PeerPort), 3);
            // The counter is cumulative, hence round × burst.
            QTRY_COMPARE(listener.counters().malformed, round * burst);
        }
    }

    void secondListenerOnTheSamePortIsLogged()
    {
        TestHome home;
        OnlineUsers users;
        TUdpListenSocket first(users, LimitedSearchFunction(), nullptr);
        TUdpListenSocket second(users, LimitedSearchFunction(), nullptr);
        QVERIFY(first.Create(SecondListener, PeerPort));
        // The second bind on the same address and port fails and is logged under UdpListen/Create.
        QVERIFY(!second.Create(SecondListener, PeerPort));
        QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUdpListen/Create")});
    }
};

QTEST_GUILESS_MAIN(tst_UdpListenSocket)
#include "tst_UdpListenSocket.moc"
