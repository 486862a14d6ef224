// Several real user servers sharing one PostgreSQL database, which the test starts, form one
// network: each answers its own clients and lists everybody; registrations, moves, restarts, a
// server that stays down and a database that goes away for a while. Bare peers and programs
// with their own sessions sign on, each on an address of the test's own.

#include "BarePeer.h"
#include "PeerClient.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include <QSet>
#include <QTest>

#include <functional>
#include <memory>

using namespace Datagrams;

namespace {
// What a peer lists from what it heard: lists add, gone notices remove.
class Heard
{
public:
    explicit Heard(BarePeer &peer) : peer_(peer) { }

    // Reads datagrams until `wanted` holds; false when it did not within `timeoutMs`.
    bool until(const std::function<bool(const Heard &)> &wanted, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] {
            while (peer_.hasPending())
                take(peer_.next());
            return wanted(*this);
        }, timeoutMs);
    }
    bool lists(const QString &nick) const { return listed_.contains(nick); }
    QStringList sorted() const
    {
        QStringList out(listed_.cbegin(), listed_.cend());
        out.sort();
        return out;
    }
    QStringList gone; // every gone notice, in order
    QStringList heard; // every datagram, described

private:
    void take(const QString &datagram)
    {
        heard.append(datagram);
        const QStringList nicks = datagram.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &nick : nicks) {
            if (datagram.startsWith(QLatin1String("6:"))) {
                listed_.insert(nick);
            } else {
                listed_.remove(nick);
                gone.append(nick);
            }
        }
    }

    BarePeer &peer_;
    QSet<QString> listed_;
};

// The records of a whole sign-on answer (one datagram: the tests keep lists short).
int recordsOf(const QList<UserRecord> &list, const QString &nick, quint32 *address = nullptr)
{
    int count = 0;
    for (const UserRecord &record : list) {
        if (record.nick == nick) {
            ++count;
            if (address)
                *address = record.address;
        }
    }
    return count;
}

const QStringList KeepAlivesFromTests{QStringLiteral("--keepalives-per-minute"), QStringLiteral("6000")};
} // namespace

class tst_UserServerNetwork : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserServerProcess> a_;
    std::unique_ptr<UserServerProcess> b_;
    std::unique_ptr<BarePeers> atA_;
    std::unique_ptr<BarePeers> atB_;

    static QHostAddress addressOfA() { return testAddress(1); }
    static QHostAddress addressOfB() { return testAddress(2); }

    // Two servers on one new database.
    bool startPair(const QStringList &options)
    {
        a_ = std::make_unique<UserServerProcess>();
        b_ = std::make_unique<UserServerProcess>();
        a_->useStore(UserServerProcess::Store::Postgres);
        if (!a_->start(addressOfA().toString(), options))
            return false;
        b_->shareDatabase(*a_);
        if (!b_->start(addressOfB().toString(), options))
            return false;
        atA_ = std::make_unique<BarePeers>(addressOfA(), a_->port());
        atB_ = std::make_unique<BarePeers>(addressOfB(), b_->port());
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(PostgresServer::shared(), "PostgreSQL did not start"); }

    void cleanup()
    {
        atA_.reset();
        atB_.reset();
        a_.reset();
        b_.reset();
        // A case that failed while the database was stopped leaves it running for the next.
        QVERIFY(PostgresServer::shared()->start());
    }

    void oneNetworkOfTwoServers()
    {
        QVERIFY(startPair(KeepAlivesFromTests));
        BarePeer &ann = atA_->at(10);
        BarePeer &bob = atB_->at(20);
        ann.signOn(QStringLiteral("ann"), QStringLiteral("annpw"));
        Heard annHeard(ann);
        QVERIFY(annHeard.until([](const Heard &h) { return h.lists(QStringLiteral("ann")); }));
        bob.signOn(QStringLiteral("bob"));
        Heard bobHeard(bob);
        // Each lists the other: in its answer or in the next window's announcement.
        QVERIFY(bobHeard.until([](const Heard &h) { return h.sorted() == QStringList{"ann", "bob"}; }));
        QVERIFY(annHeard.until([](const Heard &h) { return h.sorted() == QStringList{"ann", "bob"}; }));

        // A sign-off at one server is announced at the other.
        bob.signOff(QStringLiteral("bob"));
        QVERIFY(annHeard.until([](const Heard &h) { return h.gone == QStringList{"bob"}; }));

        // ann's password holds at the other server: no answer there. The server answers in
        // order, so the first answer is the one to cid's sign-on from the same address.
        BarePeer &intruder = atB_->at(21);
        intruder.signOn(QStringLiteral("ann"), QStringLiteral("guess"));
        intruder.signOn(QStringLiteral("cid"));
        const QList<UserRecord> list = intruder.nextList();
        QCOMPARE(recordsOf(list, QStringLiteral("cid")), 1);
        quint32 annAddress = 0;
        QCOMPARE(recordsOf(list, QStringLiteral("ann"), &annAddress), 1);
        QCOMPARE(QHostAddress(annAddress), ann.address());

        // One new nick registered at both servers at once, with two passwords: one wins. Each
        // peer then signs on with a nick of its own, whose answer comes after the first one's.
        BarePeer &p = atA_->at(30);
        BarePeer &q = atB_->at(31);
        p.signOn(QStringLiteral("zed"), QStringLiteral("one"));
        q.signOn(QStringLiteral("zed"), QStringLiteral("two"));
        p.signOn(QStringLiteral("p2"));
        q.signOn(QStringLiteral("q2"));
        const auto won = [](BarePeer &peer) {
            quint32 address = 0;
            return recordsOf(peer.nextList(), QStringLiteral("zed"), &address) == 1 && QHostAddress(address) == peer.address();
        };
        QCOMPARE(int(won(p)) + int(won(q)), 1);
        const QHash<QString, qint64> countedA = a_->stopAndCount();
        const QHash<QString, qint64> countedB = b_->stopAndCount();
        QCOMPARE(countedA.value(QStringLiteral("wrong passwords")) + countedB.value(QStringLiteral("wrong passwords")), 2);
    }

    // A program that changes servers: gone at the first (announced there as gone, then listed
    // with its new record), on line at the second, listed once everywhere.
    void nickMovesToTheOtherServer()
    {
        QVERIFY(startPair(KeepAlivesFromTests));
        BarePeer &observerA = atA_->at(10);
        BarePeer &observerB = atB_->at(20);
        observerA.signOn(QStringLiteral("oa"));
        observerB.signOn(QStringLiteral("ob"));
        BarePeer &mover = atA_->at(30);
        mover.signOn(QStringLiteral("ann"));
        Heard heardA(observerA);
        Heard heardB(observerB);
        const auto everybody = [](const Heard &h) { return h.sorted() == QStringList{"ann", "oa", "ob"}; };
        QVERIFY(heardA.until(everybody));
        QVERIFY(heardB.until(everybody));
        mover.skipPending();

        mover.setServer(addressOfB(), b_->port());
        mover.signOn(QStringLiteral("ann"));
        QCOMPARE(recordsOf(mover.nextList(), QStringLiteral("ann")), 1);
        QVERIFY(heardA.until([](const Heard &h) { return h.gone == QStringList{"ann"}; }));
        QVERIFY(heardA.until(everybody));
        QCOMPARE(heardA.heard.last(), QStringLiteral("6:ann")); // listed again after its gone notice
        // Newcomers at either server list it once, at the program's address.
        for (BarePeer *newcomer : {&atA_->at(40), &atB_->at(41)}) {
            newcomer->signOn(QStringLiteral("new%1").arg(newcomer->address().toIPv4Address() & 0xFF));
            quint32 address = 0;
            QCOMPARE(recordsOf(newcomer->nextList(), QStringLiteral("ann"), &address), 1);
            QCOMPARE(QHostAddress(address), mover.address());
        }
        QVERIFY(!heardB.gone.contains(QStringLiteral("ann")));

        // It signs off at its new server: gone everywhere.
        mover.signOff(QStringLiteral("ann"));
        QVERIFY(heardA.until([](const Heard &h) { return !h.lists(QStringLiteral("ann")); }));
        QVERIFY(heardB.until([](const Heard &h) { return !h.lists(QStringLiteral("ann")); }));
    }

    // Programs never sign on again by themselves: a server restarted within the time-out
    // carries on with its users, and every list stays complete.
    void serverRestartedWithinTheTimeOut()
    {
        TestHome home;
        QVERIFY(startPair(QStringList{QStringLiteral("--timeout"), QStringLiteral("8")} + KeepAlivesFromTests));
        std::vector<std::unique_ptr<Client>> clients;
        QVERIFY(signOnClient(clients, QStringLiteral("alice"), testAddress(10), addressOfA(), a_->port()));
        QVERIFY(signOnClient(clients, QStringLiteral("bob"), testAddress(20), addressOfB(), b_->port()));
        // eve signs on at the first server by hand and sends no keep-alives.
        QUdpSocket eve;
        QVERIFY(signOnSilently(eve, QStringLiteral("eve"), testAddress(12), addressOfA(), a_->port()));
        QTRY_COMPARE(clients[0]->nicks(), (QStringList{"alice", "bob", "eve"}));
        QTRY_COMPARE(clients[1]->nicks(), (QStringList{"alice", "bob", "eve"}));

        QVERIFY(a_->restart());
        QVERIFY(signOnClient(clients, QStringLiteral("cid"), testAddress(11), addressOfA(), a_->port()));
        QVERIFY(signOnClient(clients, QStringLiteral("dan"), testAddress(21), addressOfB(), b_->port()));
        for (const auto &client : clients)
            QTRY_COMPARE(client->nicks(), (QStringList{"alice", "bob", "cid", "dan", "eve"}));
        // Keep-alives go on counting: eve, silent, times out everywhere; alice, who signed on
        // before her and keeps alive at the restarted server, stays.
        for (const auto &client : clients)
            QTRY_COMPARE_WITH_TIMEOUT(client->nicks(), (QStringList{"alice", "bob", "cid", "dan"}), 30000);
        QCOMPARE(a_->stopAndCount().value(QStringLiteral("sign-ons")), 1); // cid's alone
        QVERIFY(home.errorLogLines().isEmpty());
    }

    // A server that stays down: the other sweeps its users after the time-out.
    void serverThatStaysDown()
    {
        TestHome home;
        QVERIFY(startPair(QStringList{QStringLiteral("--timeout"), QStringLiteral("3")} + KeepAlivesFromTests));
        std::vector<std::unique_ptr<Client>> clients;
        QVERIFY(signOnClient(clients, QStringLiteral("alice"), testAddress(10), addressOfA(), a_->port()));
        QVERIFY(signOnClient(clients, QStringLiteral("bob"), testAddress(20), addressOfB(), b_->port()));
        QTRY_COMPARE(clients[1]->nicks(), (QStringList{"alice", "bob"}));

        QVERIFY(a_->stop());
        QTRY_COMPARE_WITH_TIMEOUT(clients[1]->nicks(), QStringList{"bob"}, 30000);
        QVERIFY(signOnClient(clients, QStringLiteral("cid"), testAddress(21), addressOfB(), b_->port()));
        QCOMPARE(clients[2]->nicks(), (QStringList{"bob", "cid"}));
    }

    // Without the database each server serves its own clients from memory and answers no
    // sign-on it cannot check; once the database is back, they catch up.
    void databaseAwayForAWhile()
    {
        PostgresServer *postgres = PostgresServer::shared();
        QVERIFY(startPair(QStringList{QStringLiteral("--timeout"), QStringLiteral("60")} + KeepAlivesFromTests));
        std::vector<std::unique_ptr<Client>> clients;
        QVERIFY(signOnClient(clients, QStringLiteral("alice"), testAddress(10), addressOfA(), a_->port()));
        QVERIFY(signOnClient(clients, QStringLiteral("bob"), testAddress(20), addressOfB(), b_->port()));
        BarePeer &x = atA_->at(11);
        BarePeer &y = atB_->at(21);
        x.signOn(QStringLiteral("x"));
        y.signOn(QStringLiteral("y"));
        const QStringList everybody{"alice", "bob", "x", "y"};
        QTRY_COMPARE(clients[0]->nicks(), everybody);
        QTRY_COMPARE(clients[1]->nicks(), everybody);

        QVERIFY(postgres->stop());
        // A new nick cannot be checked: no answer. The sign-off after it is served from
        // memory, so the newcomer's request was handled first.
        BarePeer &newcomer = atA_->at(12);
        newcomer.skipPending();
        newcomer.signOn(QStringLiteral("newbie"));
        x.signOff(QStringLiteral("x"));
        y.signOff(QStringLiteral("y"));
        QTRY_COMPARE(clients[0]->nicks(), (QStringList{"alice", "bob", "y"}));
        QTRY_COMPARE(clients[1]->nicks(), (QStringList{"alice", "bob", "x"}));
        QVERIFY(!newcomer.hasPending());

        QVERIFY(postgres->start());
        QTRY_COMPARE_WITH_TIMEOUT(clients[0]->nicks(), (QStringList{"alice", "bob"}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(clients[1]->nicks(), (QStringList{"alice", "bob"}), 20000);
        // Sign-ons are answered again once the server has the database back.
        const bool answered = QTest::qWaitFor([&] {
            newcomer.signOn(QStringLiteral("newbie"));
            return !newcomer.nextList(500).isEmpty();
        }, 20000);
        QVERIFY(answered);
        QTRY_COMPARE(clients[1]->nicks(), (QStringList{"alice", "bob", "newbie"}));
        QVERIFY(a_->stopAndCount().value(QStringLiteral("not checked")) >= 1);
    }
};

QTEST_GUILESS_MAIN(tst_UserServerNetwork)
#include "tst_UserServerNetwork.moc"
