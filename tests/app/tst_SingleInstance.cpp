/*
 * Checks that one program folder holds at most one running program. In-process SingleInstance
 * objects and started cadenzo programs meet on the same folder path: a claim fails while another
 * object or process holds the folder, a second start asks the holder to raise its window and ends
 * with exit code 0, two starts at once leave one running, and a lock file left by a killed program
 * does not block a new claim. It also checks that SIGTERM and SIGINT come back as
 * terminationRequested with their number, through the event loop.
 */
#include "TestSupport.h"

#include "app/SingleInstance.h"
#include "core/TerminationSignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {
// The program on `home` (its program folder `home`/program unless given), bound to this test's
// own address, with its own per-user folders: were the single-instance check broken, it would
// still not touch the user's configuration or the real peer port.
void startProgram(QProcess &process, const TestHome &home, const QString &programFolder = {})
{
    // HOME and XDG_CONFIG_HOME point inside the test home, so the program's per-user files land
    // there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    process.setProcessEnvironment(environment);
    process.start(builtProgram(QStringLiteral("cadenzo")),
                  {QStringLiteral("--home"), programFolder.isEmpty() ? home.file(QStringLiteral("program")) : programFolder,
                   QStringLiteral("--bind"),
                   qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254"))});
}
} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void secondClaimOnTheSameFolderFails();
    void secondStartRaisesTheRunningWindowAndExits();
    void twoStartsAtOnceRunOnce();
    void lockOfACrashedProgramIsTakenOver();
    void terminationSignalsArriveOnTheEventLoop_data();
    void terminationSignalsArriveOnTheEventLoop();
};

// The second object on the same folder is refused while the first still holds it; another folder
// gets its own claim and its own server name.
void tst_SingleInstance::secondClaimOnTheSameFolderFails()
{
    TestHome home;
    TestHome other;
    // first lives to the end of the test, so its claim is held while the other two try.
    SingleInstance first(home.path());
    QVERIFY(first.claim());
    SingleInstance second(home.path());
    QVERIFY(!second.claim());
    SingleInstance elsewhere(other.path());
    QVERIFY(elsewhere.claim());
    QVERIFY(SingleInstance::serverNameFor(home.path()) != SingleInstance::serverNameFor(other.path()));
}

// The running instance is this test process itself, so the started program must be given
// home.path() as its folder to meet the claim.
void tst_SingleInstance::secondStartRaisesTheRunningWindowAndExits()
{
    TestHome home;
    SingleInstance running(home.path());
    QVERIFY(running.claim());
    // The spy exists before the second program starts, so an early raise request is not missed.
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QProcess second;
    startProgram(second, home, home.path());
    QVERIFY(second.waitForStarted());
    QVERIFY(raised.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // No Cadenzo.ini appears: the second start ends without writing settings into the folder.
    QVERIFY(!QFile::exists(home.file(QStringLiteral("Cadenzo.ini"))));
}

void tst_SingleInstance::twoStartsAtOnceRunOnce()
{
    TestHome home;
    QProcess first;
    QProcess second;
    // Both use the default folder home/program, so they race for the same claim.
    startProgram(first, home);
    startProgram(second, home);
    QVERIFY(first.waitForStarted());
    QVERIFY(second.waitForStarted());
    // One of them finds the other holding the folder and ends; the other keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning, 60000);
    // Whichever has stopped is the one that lost; the other must still run.
    QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess &running = &ended == &first ? second : first;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QCOMPARE(running.state(), QProcess::Running);
    // This process cannot claim either, because the surviving program holds the folder.
    SingleInstance third(home.file(QStringLiteral("program")));
    QVERIFY(!third.claim());
    running.kill();
    QVERIFY(running.waitForFinished());
}

void tst_SingleInstance::lockOfACrashedProgramIsTakenOver()
{
    TestHome home;
    QProcess crashing;
    startProgram(crashing, home);
    QVERIFY(crashing.waitForStarted());
    // The lock file's appearance shows the program got as far as claiming the folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.file(QStringLiteral("program/cadenzo.lock"))), 60000);
    crashing.kill(); // SIGKILL: the lock file stays behind
    QVERIFY(crashing.waitForFinished());
    QVERIFY(QFile::exists(home.file(QStringLiteral("program/cadenzo.lock"))));
    // The claim succeeds although the killed program's lock file is still there.
    SingleInstance next(home.file(QStringLiteral("program")));
    QVERIFY(next.claim());
}

void tst_SingleInstance::terminationSignalsArriveOnTheEventLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_SingleInstance::terminationSignalsArriveOnTheEventLoop()
{
    QFETCH(int, number);
    // The object exists before the signal is raised, so the signal reaches it.
    TerminationSignals signals_;
    QSignalSpy spy(&signals_, &TerminationSignals::terminationRequested);
    ::raise(number);
    // Waiting on the spy runs the event loop, which is where the signal is emitted.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().first().toInt(), number);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
