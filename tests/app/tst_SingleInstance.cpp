#include "TestSupport.h"

#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

class tst_SingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void secondClaimOnTheSameFolderFails();
    void secondStartRaisesTheRunningWindowAndExits();
    void terminationSignalsArriveOnTheEventLoop_data();
    void terminationSignalsArriveOnTheEventLoop();
};

void tst_SingleInstance::secondClaimOnTheSameFolderFails()
{
    TestHome home;
    TestHome other;
    SingleInstance first(home.path());
    QVERIFY(first.claim());
    SingleInstance second(home.path());
    QVERIFY(!second.claim());
    SingleInstance elsewhere(other.path());
    QVERIFY(elsewhere.claim());
    QVERIFY(SingleInstance::serverNameFor(home.path()) != SingleInstance::serverNameFor(other.path()));
}

void tst_SingleInstance::secondStartRaisesTheRunningWindowAndExits()
{
    TestHome home;
    SingleInstance running(home.path());
    QVERIFY(running.claim());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QProcess second;
    second.start(buildDir() + QStringLiteral("/src/app/cadenzo"), {QStringLiteral("--home"), home.path()});
    QVERIFY(second.waitForStarted());
    QVERIFY(raised.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFile::exists(home.file(QStringLiteral("Cadenzo.ini"))));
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
    TerminationSignals signals_;
    QSignalSpy spy(&signals_, &TerminationSignals::terminationRequested);
    ::raise(number);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().first().toInt(), number);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
