/*
 * Checks PingService, which queues online users who have no ping time yet. Each call to
 * pingNextAndReportResult may start one worker thread, which runs an echo function for the next
 * queued address; the same call also hands on one finished result as pingTimeChanged. ScriptedEcho
 * stands in for the network, with a reply per address and gates that hold a worker until the test
 * releases them. TickClock replaces the service's clock, so start pacing is driven by set times
 * instead of waiting. Workers finish on other threads, so tests poll with QTRY and WorkerWaitMs
 * before checking counts.
 */
#include "TestSupport.h"
#include "core/ErrorLog.h"
#include "peer/EchoProbe.h"
#include "peer/OnlineUsers.h"
#include "peer/PingService.h"

#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <optional>

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {
// Workers are threads; on a loaded machine one may wait a while for a core.
constexpr int WorkerWaitMs = 30000;

using RoundTrip = std::optional<microseconds>;

// Stands in for the network where a test needs chosen times and a chosen order of finishing:
// a reply per address, and gates that hold a worker until the test opens them.
class ScriptedEcho
{
public:
    // The lock is held while releasing, so no gate is added or released meanwhile. A thousand
    // permits are far more than the waiting acquires any test here makes.
    ~ScriptedEcho()
    {
        // A failed test must not leave a worker waiting forever.
        QMutexLocker locker(&state_->mutex);
        for (const auto &gate : std::as_const(state_->gates))
            gate->release(1000);
    }

    // The lambda copies the shared state pointer, so the state stays alive while any worker still
    // holds the function, even after this object is gone.
    PingService::EchoFunction function() const
    {
        return [state = state_](const QString &address, quint16 ftpPort) {
            std::shared_ptr<QSemaphore> gate;
            {
                QMutexLocker locker(&state->mutex);
                state->pinged.append(address);
                state->ports.append(ftpPort);
                // An address that was never held has no gate, and the lookup gives null.
                gate = state->gates.value(address);
            }
            // The acquire happens outside the lock. Otherwise release(), which takes the same
            // lock, could never open the gate.
            if (gate)
                gate->acquire();
            QMutexLocker locker(&state->mutex);
            // An address given no reply yields an empty optional, which the service treats as no
            // answer.
            return state->replies.value(address);
        };
    }

    // The reply is read only after the gate opens, so a held address may be scripted late.
    void reply(const QString &address, RoundTrip roundTrip)
    {
        QMutexLocker locker(&state_->mutex);
        state_->replies.insert(address, roundTrip);
    }
    // Call this before the worker pings the address, because the gate is looked up when the call
    // enters.
    void hold(const QString &address)
    {
        QMutexLocker locker(&state_->mutex);
        state_->gates.insert(address, std::make_shared<QSemaphore>());
    }
    // One permit lets one waiting call through. The gate is dereferenced as is, so only held
    // addresses may be released.
    void release(const QString &address)
    {
        QMutexLocker locker(&state_->mutex);
        state_->gates.value(address)->release();
    }
    // Addresses in the order calls reached the echo, which is the order workers started pinging.
    QStringList pinged() const
    {
        QMutexLocker locker(&state_->mutex);
        return state_->pinged;
    }
    QList<quint16> ports() const
    {
        QMutexLocker locker(&state_->mutex);
        return state_->ports;
    }

private:
    // Shared between the test thread and worker threads. Every field is read and written only
    // under mutex.
    struct State
    {
        QMutex mutex;
        QHash<QString, RoundTrip> replies;
        QHash<QString, std::shared_ptr<QSemaphore>> gates;
        QStringList pinged;
        QList<quint16> ports;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every announced user has 10 files, 1 Mb and type 7. Only the nick, the address and the
// file-server port vary.
void announce(OnlineUsers &users, const QString &nick, const QString &address, int ftpPort = 10000)
{
    users.upsert({nick, address, 10, 1, 7, ftpPort}, OnlineUsers::NickMatch::Exact);
}

// The address to bind to: CADENZO_TEST_BIND if it is set, else 127.0.0.1.
QString testBind()
{
    return qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1"));
}

// Addresses that only the scripted echo sees; they never reach the network.
QString scriptedAddress(int n)
{
    // n becomes the last part of the address, so each user gets a distinct one.
    return QStringLiteral("198.51.100.%1").arg(n);
}

// The service's clock, moved by the test.
struct TickClock
{
    // Starts at 0. Tests set it before each tick.
    qint64 nowMs = 0;
    void attach(PingService &service)
    {
        // The service reads nowMs through this pointer on every call, so a change takes effect at
        // the next tick.
        service.setClock([this] { return nowMs; });
    }
};
} // namespace

class tst_PingService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The error log goes into the test's home directory, so realRoundTripToLoopback can check that
    // nothing was written there.
    void init() { setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt"))); }

    // A reply under a millisecond still counts as 1, longer ones are cut to whole milliseconds
    // (1999 µs gives 1, 37 400 µs gives 37), and no reply gives 0.
    void pingTime_data()
    {
        QTest::addColumn<qint64>("roundTripUs"); // -1: no reply
        QTest::addColumn<int>("pingMs");
        QTest::newRow("no reply") << qint64(-1) << 0;
        QTest::newRow("under a millisecond") << qint64(300) << 1;
        QTest::newRow("just under two") << qint64(1999) << 1;
        QTest::newRow("37 ms") << qint64(37'400) << 37;
        QTest::newRow("the time-out") << qint64(4'000'000) << 4000;
    }
    void pingTime()
    {
        QFETCH(qint64, roundTripUs);
        QFETCH(int, pingMs);
        // A value of -1 in the row stands for no reply at all.
        const RoundTrip roundTrip = roundTripUs < 0 ? RoundTrip() : RoundTrip(microseconds(roundTripUs));
        QCOMPARE(pingTimeMs(roundTrip), pingMs);
    }

    // Only Ann and Cid are queued, since Bob already has a time. Queuing again, and re-announcing
    // Cid, leaves the queue at two, because a queued record's PingPending is cleared and the
    // update keeps it so.
    void queuesEachRecordOnce()
    {
        OnlineUsers users;
        ScriptedEcho echo;
        PingService service(users, echo.function());
        announce(users, QStringLiteral("Ann"), scriptedAddress(1));
        announce(users, QStringLiteral("Bob"), scriptedAddress(2));
        announce(users, QStringLiteral("Cid"), scriptedAddress(3));
        users.setPingMs(scriptedAddress(2), 12); // Bob has a time already

        service.queueUnmeasuredUsers();
        QCOMPARE(service.pingQueueSize(), 2);
        service.queueUnmeasuredUsers();
        announce(users, QStringLiteral("Cid"), scriptedAddress(3)); // an update keeps the flags
        service.queueUnmeasuredUsers();
        QCOMPARE(service.pingQueueSize(), 2);
        QVERIFY(!users.find(QStringLiteral("Ann"), OnlineUsers::NickMatch::Exact)->PingPending);

        TickClock clock;
        clock.attach(service);
        // No reply is scripted, so each worker returns empty at once. Ticks at 0 and 250 each
        // start one worker.
        service.pingNextAndReportResult(); // queue order is table order
        QTRY_COMPARE_WITH_TIMEOUT(echo.pinged(), QStringList({scriptedAddress(1)}), WorkerWaitMs);
        clock.nowMs = 250;
        service.pingNextAndReportResult();
        QTRY_COMPARE_WITH_TIMEOUT(echo.pinged(),
                                  QStringList({scriptedAddress(1), scriptedAddress(3)}), WorkerWaitMs);
        QCOMPARE(service.pingQueueSize(), 0);
        // All workers must be done before Ann's record goes away.
        QTRY_COMPARE_WITH_TIMEOUT(service.runningWorkers(), 0, WorkerWaitMs);

        // Ann signs on again: a new record, pinged again although her first ping got no reply.
        QVERIFY(users.removeExact(QStringLiteral("Ann")));
        // The new record has its flag set again, so it is queued although the address was pinged
        // once already.
        announce(users, QStringLiteral("Ann"), scriptedAddress(1));
        service.queueUnmeasuredUsers();
        QCOMPARE(service.pingQueueSize(), 1);
    }

    void twoUsersAtOneAddressBothGetTheTime()
    {
        OnlineUsers users;
        ScriptedEcho echo;
        echo.reply(scriptedAddress(1), milliseconds(37));
        PingService service(users, echo.function());
        QSignalSpy changed(&service, &PingService::pingTimeChanged);
        announce(users, QStringLiteral("Ann"), scriptedAddress(1), 10001);
        announce(users, QStringLiteral("Bob"), scriptedAddress(1), 10002);
        // Bob's record was queued before: one worker pings the address.
        users.withLock([](const QList<FtpSitePtr> &sites) { sites.at(1)->PingPending = false; });

        service.queueUnmeasuredUsers();
        service.pingNextAndReportResult();
        QTRY_COMPARE_WITH_TIMEOUT(service.runningWorkers(), 0, WorkerWaitMs);
        // Once per record at the address (the tick may have handed on the first already).
        QCOMPARE(service.pingDoneSize() + changed.count(), 2);
        // The one ping used the port of the record that was queued, Ann's.
        QCOMPARE(echo.ports(), QList<quint16>({10001}));
        const QList<FtpSitePtr> sites = users.entries();
        // The worker writes the time into every record at the address, before any tick reports it.
        QCOMPARE(sites.at(0)->PingMs, 37);
        QCOMPARE(sites.at(1)->PingMs, 37);

        // One result per tick, each naming the first user at the address.
        service.pingNextAndReportResult();
        QVERIFY(changed.count() >= 1);
        QCOMPARE(service.pingDoneSize(), 2 - changed.count());
        service.pingNextAndReportResult();
        QCOMPARE(changed.count(), 2);
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            // Both signals name Ann, the first record at the address, and carry 37.
            QCOMPARE(signal.at(0).value<FtpSitePtr>(), sites.at(0));
            QCOMPARE(signal.at(1).toInt(), 37);
        }
        QCOMPARE(service.pingDoneSize(), 0);
        QCOMPARE(service.counters().reported, 2);
    }

    // The address of a user who left would stay first and hold back every result behind it.
    void userWhoLeftIsRetired()
    {
        OnlineUsers users;
        ScriptedEcho echo;
        echo.reply(scriptedAddress(2), milliseconds(80));
        echo.hold(scriptedAddress(1));
        echo.hold(scriptedAddress(2));
        PingService service(users, echo.function());
        QSignalSpy changed(&service, &PingService::pingTimeChanged);
        announce(users, QStringLiteral("Ann"), scriptedAddress(1));
        announce(users, QStringLiteral("Bob"), scriptedAddress(2));
        service.queueUnmeasuredUsers();
        service.pingNextAndReportResult();
        service.pingNextAndReportResult();
        // Two ticks with no clock attached started one worker each.
        QCOMPARE(service.counters().workersStarted, 2);

        // Releasing Ann's gate first puts her empty result ahead of Bob's in the done queue.
        echo.release(scriptedAddress(1));
        QTRY_COMPARE_WITH_TIMEOUT(service.pingDoneSize(), 1, WorkerWaitMs);
        echo.release(scriptedAddress(2));
        QTRY_COMPARE_WITH_TIMEOUT(service.pingDoneSize(), 2, WorkerWaitMs);
        QVERIFY(users.removeExact(QStringLiteral("Ann")));

        // One tick drops the result of the user who left, counts it as retired, and still reports
        // Bob's 80 ms.
        service.pingNextAndReportResult();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<FtpSitePtr>()->Nick, QStringLiteral("Bob"));
        QCOMPARE(changed.at(0).at(1).toInt(), 80);
        QCOMPARE(service.counters().retired, 1);
        QCOMPARE(service.pingDoneSize(), 0);
    }

    // One worker has already run when exit is set. After that no tick starts another.
    void noWorkerAfterExit()
    {
        OnlineUsers users;
        ScriptedEcho echo;
        echo.reply(scriptedAddress(1), milliseconds(5));
        PingService service(users, echo.function());
        TickClock clock;
        clock.attach(service);
        QSignalSpy changed(&service, &PingService::pingTimeChanged);
        for (int n = 1; n <= 4; ++n)
            announce(users, QStringLiteral("User%1").arg(n), scriptedAddress(n));
        service.queueUnmeasuredUsers();
        service.pingNextAndReportResult();
        QTRY_COMPARE_WITH_TIMEOUT(service.runningWorkers(), 0, WorkerWaitMs);

        service.setExiting(true);
        for (int tick = 1; tick <= 8; ++tick) {
            // Ticks are spaced a full Timer3 interval apart, so start pacing is not what holds
            // workers back.
            clock.nowMs = tick * PingService::Timer3IntervalMs;
            service.pingNextAndReportResult();
        }
        QCOMPARE(service.counters().workersStarted, 1);
        QCOMPARE(service.pingQueueSize(), 3);
        QCOMPARE(echo.pinged(), QStringList({scriptedAddress(1)}));
        // The result that was in still reaches the lists.
        QCOMPARE(changed.count(), 1); // a result that was in still reaches the lists
    }

    // A worker still pinging when the service and the table go (the program ends) writes
    // nothing and lets go of what it shared with the service.
    void workerOutlivesTheService()
    {
        ScriptedEcho echo;
        echo.reply(scriptedAddress(1), milliseconds(20));
        echo.hold(scriptedAddress(1));
        // The token is copied into the echo function. Its weak pointer expires only when every
        // copy of that function has been destroyed.
        auto token = std::make_shared<int>();
        const std::weak_ptr<int> echoInUse = token;
        auto users = std::make_unique<OnlineUsers>();
        announce(*users, QStringLiteral("Ann"), scriptedAddress(1));
        {
            PingService service(*users, [token, inner = echo.function()](const QString &address,
                                                                         quint16 ftpPort) {
                return inner(address, ftpPort);
            });
            // Dropping the test's own reference leaves only the copies held by the service and its
            // worker.
            token.reset();
            service.queueUnmeasuredUsers();
            service.pingNextAndReportResult();
            QTRY_COMPARE_WITH_TIMEOUT(echo.pinged(), QStringList({scriptedAddress(1)}), WorkerWaitMs);
        }
        // The table goes while the worker is still held at its gate.
        users.reset();
        // Opening the gate lets the worker return. The test passes once it has dropped its copy of
        // the function.
        echo.release(scriptedAddress(1));
        QTRY_VERIFY_WITH_TIMEOUT(echoInUse.expired(), WorkerWaitMs);
    }

    // One worker per Timer3 tick at most, and never more than four in any second, however the
    // ticks come.
    void workerStarts_data()
    {
        // tickTimes gives the clock value for each tick. startedAfterTick gives the running total
        // of workers started after that tick.
        QTest::addColumn<QList<qint64>>("tickTimes");
        QTest::addColumn<QList<int>>("startedAfterTick");
        // Six ticks at 0 ms start four workers; the next start waits until 1000 ms. With ticks at
        // 0, 10, 20, 30 and 999, there is still no fifth start, and it comes at 1000, a full
        // second after the first.
        QTest::newRow("at the timer's pace") << QList<qint64>{0, 250, 500, 750, 1000, 1250}
                                             << QList<int>{1, 2, 3, 4, 5, 6};
        QTest::newRow("ticks piling up") << QList<qint64>{0, 0, 0, 0, 0, 0}
                                         << QList<int>{1, 2, 3, 4, 4, 4};
        QTest::newRow("a second after the first start") << QList<qint64>{0, 10, 20, 30, 999, 1000}
                                                        << QList<int>{1, 2, 3, 4, 4, 5};
        // Eight users are queued, so the ninth tick finds nothing to start.
        QTest::newRow("queue emptied") << QList<qint64>{0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000}
                                       << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 8};
    }
    void workerStarts()
    {
        QFETCH(QList<qint64>, tickTimes);
        QFETCH(QList<int>, startedAfterTick);
        OnlineUsers users;
        ScriptedEcho echo;
        PingService service(users, echo.function());
        TickClock clock;
        clock.attach(service);
        for (int n = 1; n <= 8; ++n)
            announce(users, QStringLiteral("User%1").arg(n), scriptedAddress(n));
        service.queueUnmeasuredUsers();
        for (qsizetype tick = 0; tick < tickTimes.size(); ++tick) {
            clock.nowMs = tickTimes.at(tick);
            service.pingNextAndReportResult();
            QCOMPARE(service.counters().workersStarted, startedAfterTick.at(tick));
            // Each start takes one user off the queue of eight.
            QCOMPARE(service.pingQueueSize(), 8 - startedAfterTick.at(tick));
        }
        QTRY_COMPARE_WITH_TIMEOUT(service.runningWorkers(), 0, WorkerWaitMs);
        // Worker threads are let go once their pings end, not kept.
        QTRY_COMPARE_WITH_TIMEOUT(service.workerThreads(), 0, WorkerWaitMs); // released
    }

    // The real echo, through the service, to a user on this machine.
    void realRoundTripToLoopback()
    {
        // The file server listens so that a TCP connect to the user's port is answered.
        QTcpServer fileServer; // answers the TCP stand-in where no ICMP socket is allowed
        QVERIFY(fileServer.listen(QHostAddress(testBind())));
        OnlineUsers users;
        // Built without an echo function, the service pings with its own.
        PingService service(users);
        QSignalSpy changed(&service, &PingService::pingTimeChanged);
        announce(users, QStringLiteral("Ann"), testBind(), fileServer.serverPort());
        service.queueUnmeasuredUsers();
        // The first tick starts the worker. The second, after it ends, reports the result.
        service.pingNextAndReportResult();
        QTRY_COMPARE_WITH_TIMEOUT(service.runningWorkers(), 0, WorkerWaitMs);
        service.pingNextAndReportResult();
        QCOMPARE(changed.count(), 1);
        const FtpSitePtr ann = users.find(QStringLiteral("Ann"), OnlineUsers::NickMatch::Exact);
        QCOMPARE(changed.at(0).at(0).value<FtpSitePtr>(), ann);
        const int pingMs = changed.at(0).at(1).toInt();
        // A real reply counts at least 1 ms and stays under the probe's time-out.
        QVERIFY2(pingMs >= 1 && pingMs < EchoProbe::DefaultTimeoutMs, qPrintable(QString::number(pingMs)));
        QCOMPARE(ann->PingMs, pingMs);
        // A successful ping writes nothing to the error log.
        QCOMPARE(home_.errorLogLines(), QStringList());
    }

private:
    TestHome home_;
};

QTEST_GUILESS_MAIN(tst_PingService)
#include "tst_PingService.moc"
