// The real user server's limits against floods of sign-ons and requests from addresses that
// are not the user's own. Each case runs a server of its own with the options it tests; bare
// peers on the test's own addresses sign on with hand-made requests.
//
// The server answers requests in the order they come, and a datagram on loopback is in the
// receiver's queue when the send returns: so once a later answer is in, an earlier request that
// went unanswered will stay so.

#include "BarePeer.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include <QTest>
#include <QTimer>

#include <memory>

using namespace Datagrams;

namespace {
QString listOf(const QStringList &nicks) { return QStringLiteral("6:") + nicks.join(QLatin1Char(' ')); }
QString goneOf(const QStringList &nicks) { return QStringLiteral("1:") + nicks.join(QLatin1Char(' ')); }
} // namespace

class tst_UserServerLimits : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserServerProcess> server_;
    std::unique_ptr<BarePeers> peers_;

    bool startServer(const QStringList &options)
    {
        server_ = std::make_unique<UserServerProcess>();
        if (!server_->start(testAddress(1).toString(), options))
            return false;
        peers_ = std::make_unique<BarePeers>(testAddress(1), server_->port());
        return true;
    }
    BarePeer &peer(int host, int network = 0) { return peers_->at(host, network); }

    // Reads `peer`'s datagrams until one reads `wanted`, running the event loop meanwhile;
    // false when none did in `timeoutMs`.
    static bool hears(BarePeer &peer, const QString &wanted, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] {
            while (peer.hasPending()) {
                if (peer.next() == wanted)
                    return true;
            }
            return false;
        }, timeoutMs);
    }

private Q_SLOTS:
    void initTestCase_data() { UserServerProcess::addStoreRows(); }
    void init() { UserServerProcess::fetchStoreRow(); }
    void cleanup()
    {
        peers_.reset();
        server_.reset();
    }

    void floodsOfNewNicksAreBounded()
    {
        QVERIFY(startServer({QStringLiteral("--max-users"), QStringLiteral("2"), QStringLiteral("--max-registered"),
                             QStringLiteral("3")}));
        peer(71).signOn(QStringLiteral("ann"));
        QCOMPARE(peer(71).next(), listOf({QStringLiteral("ann")}));
        peer(72).signOn(QStringLiteral("bob"));
        QCOMPARE(peer(72).next(), listOf({QStringLiteral("ann"), QStringLiteral("bob")}));
        QCOMPARE(peer(71).next(), listOf({QStringLiteral("bob")})); // the announcement

        // Two users on line: a third nick gets no answer, and nobody hears of it; a user who is
        // on line already may sign on again.
        peer(73).signOn(QStringLiteral("cid"));
        peer(71).signOn(QStringLiteral("ann"));
        QCOMPARE(peer(71).next(), listOf({QStringLiteral("ann"), QStringLiteral("bob")}));
        QVERIFY(!peer(73).hasPending());
        QVERIFY(!peer(72).hasPending());

        // bob leaves: cid now signs on and is the third registered nick, which the refused
        // attempt before did not use up.
        peer(72).signOff(QStringLiteral("bob"));
        QCOMPARE(peer(71).next(), goneOf({QStringLiteral("bob")}));
        peer(73).signOn(QStringLiteral("cid"));
        QCOMPARE(peer(73).next(), listOf({QStringLiteral("ann"), QStringLiteral("cid")}));
        QCOMPARE(peer(71).next(), listOf({QStringLiteral("cid")}));

        // cid leaves; dan would be a fourth registered nick and gets no answer, while bob, who
        // is registered, signs on again.
        peer(73).signOff(QStringLiteral("cid"));
        QCOMPARE(peer(71).next(), goneOf({QStringLiteral("cid")}));
        peer(74).signOn(QStringLiteral("dan"));
        peer(72).signOn(QStringLiteral("bob"));
        QCOMPARE(peer(72).next(), listOf({QStringLiteral("ann"), QStringLiteral("bob")}));
        QVERIFY(!peer(74).hasPending());
        QCOMPARE(peer(71).next(), listOf({QStringLiteral("bob")}));
        QVERIFY(!peer(71).hasPending());
    }

    // The peer port is fixed, so an address runs one program: a new nick from an address
    // replaces the one it had, and one address cannot fill the table.
    void oneNickPerAddress()
    {
        QVERIFY(startServer({}));
        peer(10).signOn(QStringLiteral("obs"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("obs")}));
        peer(20).signOn(QStringLiteral("junk1"));
        QCOMPARE(peer(20).next(), listOf({QStringLiteral("obs"), QStringLiteral("junk1")}));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("junk1")}));

        peer(20).signOn(QStringLiteral("junk2"));
        QCOMPARE(peer(20).next(), listOf({QStringLiteral("obs"), QStringLiteral("junk2")}));
        QCOMPARE(peer(10).next(), goneOf({QStringLiteral("junk1")}));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("junk2")}));
        QCOMPARE(server_->stopAndCount().value(QStringLiteral("replaced at the same address")), 1);
    }

    // Junk nicks fill the table: a registered nick with its password still signs on, in the
    // place of the unregistered user idle longest; new nicks and wrong passwords stay out.
    void registeredNickGetsRoomWhenFull()
    {
        QVERIFY(startServer({QStringLiteral("--max-users"), QStringLiteral("3")}));
        peer(10).signOn(QStringLiteral("bob"), QStringLiteral("bobpw"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("bob")}));
        peer(10).signOff(QStringLiteral("bob"));

        for (int i = 1; i <= 3; ++i) {
            peer(20 + i).signOn(QStringLiteral("junk%1").arg(i));
            QVERIFY(peer(20 + i).next().endsWith(QStringLiteral("junk%1").arg(i)));
        }
        // junk1 keeps alive, so junk2 is the one idle longest.
        peer(21).keepAlive(QStringLiteral("junk1"));
        peer(30).signOn(QStringLiteral("newbie"));
        peer(10).signOn(QStringLiteral("bob"), QStringLiteral("guess"));
        peer(10).signOn(QStringLiteral("bob"), QStringLiteral("bobpw"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("junk1"), QStringLiteral("junk3"), QStringLiteral("bob")}));
        QVERIFY(!peer(10).hasPending());
        QVERIFY(!peer(30).hasPending());
        QVERIFY(hears(peer(21), goneOf({QStringLiteral("junk2")})));
        // In the window of the gone notice; junk3 with it when it signed on in that window.
        const QString list = peer(21).next();
        QVERIFY2(list == listOf({QStringLiteral("bob")}) || list == listOf({QStringLiteral("junk3"), QStringLiteral("bob")}),
                 qPrintable(list));

        const QHash<QString, qint64> counters = server_->stopAndCount();
        QCOMPARE(counters.value(QStringLiteral("made room")), 1);
        QCOMPARE(counters.value(QStringLiteral("refused when full")), 1);
        QCOMPARE(counters.value(QStringLiteral("wrong passwords")), 1);
    }

    void keepAlivesAreRateLimited()
    {
        QVERIFY(startServer({QStringLiteral("--keepalives-per-minute"), QStringLiteral("1")}));
        peer(10).signOn(QStringLiteral("ann"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("ann")}));
        // A burst of five is taken, the rest of a flood is dropped, also for nicks not on line.
        for (int i = 0; i < 20; ++i)
            peer(10).keepAlive(i % 2 ? QStringLiteral("ann") : QStringLiteral("nobody"));
        // Requests are handled in order: this answer comes after every keep-alive.
        peer(10).signOn(QStringLiteral("ann"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("ann")}));
        QCOMPARE(server_->stopAndCount().value(QStringLiteral("keep-alives rate-limited")), 15);
    }

    // Only the user's own address may keep its session alive or sign it off: anybody could
    // otherwise sign anybody off, or keep a departed user listed.
    void signOffOnlyFromTheUsersAddress()
    {
        QVERIFY(startServer({}));
        peer(10).signOn(QStringLiteral("obs"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("obs")}));
        peer(11).signOn(QStringLiteral("x"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("x")}));

        peer(12).signOff(QStringLiteral("x"));
        peer(13).signOn(QStringLiteral("y"));
        QCOMPARE(peer(13).next(), listOf({QStringLiteral("obs"), QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("y")}));

        peer(11).signOff(QStringLiteral("x"));
        QCOMPARE(peer(10).next(), goneOf({QStringLiteral("x")}));
    }

    void keepAliveOnlyFromTheUsersAddress()
    {
        QVERIFY(startServer({QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--keepalives-per-minute"),
                             QStringLiteral("6000")}));
        peer(10).signOn(QStringLiteral("obs"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("obs")}));
        peer(11).signOn(QStringLiteral("x"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("x")}));

        // obs keeps itself alive; another address keeps sending keep-alives for x, which the
        // server must not take: x times out.
        QTimer keepAlives;
        connect(&keepAlives, &QTimer::timeout, this, [this] {
            peer(10).keepAlive(QStringLiteral("obs"));
            peer(12).keepAlive(QStringLiteral("x"));
        });
        keepAlives.start(200);
        QVERIFY(hears(peer(10), goneOf({QStringLiteral("x")}), 30000));
        peer(13).signOn(QStringLiteral("y"));
        QCOMPARE(peer(13).next(), listOf({QStringLiteral("obs"), QStringLiteral("y")}));
    }

    void signOnsAreRateLimited()
    {
        QVERIFY(startServer({QStringLiteral("--signons-per-minute"), QStringLiteral("1")}));
        // A burst of ten, then one a minute.
        for (int i = 0; i < 11; ++i)
            peer(10).signOn(QStringLiteral("ann"));
        peer(11).signOn(QStringLiteral("bob"));
        QCOMPARE(peer(11).next(), listOf({QStringLiteral("ann"), QStringLiteral("bob")}));
        int lists = 0;
        while (peer(10).hasPending()) {
            if (peer(10).next() == listOf({QStringLiteral("ann")}))
                ++lists;
        }
        QCOMPARE(lists, 10);
        QCOMPARE(server_->stopAndCount().value(QStringLiteral("sign-ons rate-limited")), 1);
    }

    // A 24-byte sign-on draws the whole list, at an address nobody verified: byte budgets for
    // lists per /24 network and for all addresses with nobody on line bound what forged
    // sign-ons can make the server send to others.
    void listBudgets_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("ninthNetwork");
        QTest::addColumn<int>("laterNetwork"); // a sign-on from here is answered after the ninth
        QTest::addColumn<bool>("onLineAnswered"); // a user on line signing on again is answered

        // With room for 20 users, each budget lets two whole lists of 20 through at once
        // (766 bytes); the eight first lists take 708 bytes, the ninth needs 174 more, and
        // one byte a second comes back.
        QTest::newRow("per /24 network") << QStringList{QStringLiteral("--network-list-budget"), QStringLiteral("1"),
                                                        QStringLiteral("--list-budget"), QStringLiteral("0")}
                                         << 0 << 1 << false;
        QTest::newRow("new addresses together") << QStringList{QStringLiteral("--list-budget"), QStringLiteral("1"),
                                                               QStringLiteral("--network-list-budget"), QStringLiteral("0")}
                                                << 1 << -1 << true;
    }

    void listBudgets()
    {
        QFETCH(QStringList, options);
        QFETCH(int, ninthNetwork);
        QFETCH(int, laterNetwork);
        QFETCH(bool, onLineAnswered);
        QVERIFY(startServer(options + QStringList{QStringLiteral("--max-users"), QStringLiteral("20")}));

        QStringList nicks;
        for (int i = 0; i < 8; ++i) {
            nicks.append(QStringLiteral("n%1").arg(i));
            peer(10 + i).signOn(nicks.last());
            QCOMPARE(peer(10 + i).next(), listOf(nicks));
        }
        peer(30, ninthNetwork).signOn(QStringLiteral("ninth"));
        peer(10).signOn(QStringLiteral("n0"));
        if (laterNetwork >= 0) {
            peer(40, laterNetwork).signOn(QStringLiteral("later"));
            QCOMPARE(peer(40, laterNetwork).next(), listOf(nicks + QStringList{QStringLiteral("later")}));
        }
        // The answers above came after the ninth request.
        if (onLineAnswered)
            QVERIFY(hears(peer(10), listOf(nicks)));
        QVERIFY(!peer(30, ninthNetwork).hasPending());
        QVERIFY(server_->stopAndCount().value(QStringLiteral("lists over budget")) >= 1);
    }

    // Clients update a record whatever its letter case but match gone notices exactly: the
    // spelling of the first sign-on stays in every list and notice while the user is on line.
    void firstSpellingKeptWhileOnLine()
    {
        QVERIFY(startServer({}));
        peer(10).signOn(QStringLiteral("obs"));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("obs")}));
        peer(11).signOn(QStringLiteral("alice"));
        QCOMPARE(peer(11).next(), listOf({QStringLiteral("obs"), QStringLiteral("alice")}));
        QCOMPARE(peer(10).next(), listOf({QStringLiteral("alice")}));

        peer(11).signOn(QStringLiteral("ALICE"));
        QCOMPARE(peer(11).next(), listOf({QStringLiteral("obs"), QStringLiteral("alice")}));
        peer(11).signOff(QStringLiteral("ALICE"));
        QCOMPARE(peer(10).next(), goneOf({QStringLiteral("alice")}));

        // Off line, the nick may come back in another spelling.
        peer(11).signOn(QStringLiteral("Alice"));
        QCOMPARE(peer(11).next(), listOf({QStringLiteral("obs"), QStringLiteral("Alice")}));
    }
};

QTEST_GUILESS_MAIN(tst_UserServerLimits)
#include "tst_UserServerLimits.moc"
