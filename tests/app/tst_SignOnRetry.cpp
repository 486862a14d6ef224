// Signing on again after a failed sign-on: the pauses between attempts, that a failure is told
// once per reason, and a share node whose user server's port is closed, which retries after
// growing pauses instead of at once.

#include "Mp3Maker.h"
#include "TestSupport.h"

#include "app/CommandLine.h"
#include "peer/PeerNetwork.h"
#include "app/ShareNode.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "core/RunState.h"
#include "peer/SignOnRetry.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using Pauses = QList<qint64>; // milliseconds

class tst_SignOnRetry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pauseAfter_data();
    void pauseAfter();
    void failureIsToldOncePerReason();
    void nodeRetriesADeadServerWithGrowingPauses();
};

void tst_SignOnRetry::pauseAfter_data()
{
    QTest::addColumn<std::chrono::milliseconds>("first");
    QTest::addColumn<std::chrono::milliseconds>("most");
    QTest::addColumn<Pauses>("pauses"); // after 1, 2, 3, ... failures
    QTest::newRow("the program's") << SignOnRetry::FirstPause << SignOnRetry::MaxPause
                                   << Pauses{5000, 10000, 20000, 40000, 60000, 60000, 60000};
    QTest::newRow("most reached exactly") << std::chrono::milliseconds(100ms) << std::chrono::milliseconds(400ms)
                                          << Pauses{100, 200, 400, 400};
    QTest::newRow("most between doublings") << std::chrono::milliseconds(100ms) << std::chrono::milliseconds(300ms)
                                            << Pauses{100, 200, 300, 300};
    QTest::newRow("first is the most") << std::chrono::milliseconds(3s) << std::chrono::milliseconds(3s)
                                       << Pauses{3000, 3000, 3000};
}

void tst_SignOnRetry::pauseAfter()
{
    QFETCH(std::chrono::milliseconds, first);
    QFETCH(std::chrono::milliseconds, most);
    QFETCH(Pauses, pauses);
    for (int failures = 1; failures <= pauses.size(); ++failures)
        QCOMPARE(qint64(SignOnRetry::pauseAfter(failures, first, most).count()), pauses.at(failures - 1));
    // Long runs of failures stay at the most.
    QCOMPARE(SignOnRetry::pauseAfter(10000, first, most).count(), most.count());
}

void tst_SignOnRetry::failureIsToldOncePerReason()
{
    SignOnRetry retry;
    retry.setPauses(1h, 1h); // nothing falls due during the test
    const QString closed = QStringLiteral("The user server at 127.0.0.1:9 does not answer.");
    const QString silent = QStringLiteral("Login failed! Please try another User Name");
    QVERIFY(retry.failed(closed));
    QVERIFY(retry.waiting());
    QVERIFY(!retry.failed(closed));
    QVERIFY(!retry.failed(closed));
    QVERIFY(retry.failed(silent));
    QVERIFY(retry.failed(closed));
    QCOMPARE(retry.failures(), 5);
    // A success (or a sign-on the user starts) makes the next failure news again.
    retry.reset();
    QVERIFY(!retry.waiting());
    QCOMPARE(retry.failures(), 0);
    QVERIFY(retry.failed(closed));
}

void tst_SignOnRetry::nodeRetriesADeadServerWithGrowingPauses()
{
    // A port on the test's own address that nobody listens on: the system reports every
    // sign-on datagram refused at once.
    const QHostAddress bind(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
    quint16 deadPort = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(bind, 0));
        deadPort = probe.localPort();
    }
    TestHome home;
    ProgramFolder::use(home.path());
    const QString share = home.file(QStringLiteral("share/"));
    QVERIFY(Mp3Maker::make(share + QStringLiteral("Song.mp3"), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}));
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    settings.writeString(QStringLiteral("Options"), QStringLiteral("NickName"), QStringLiteral("ann"));
    settings.writeInteger(QStringLiteral("Options"), QStringLiteral("ConnectionType"), 7);
    settings.writeString(QStringLiteral("Options"), QStringLiteral("BaseDir"), share);
    settings.writeString(QStringLiteral("Options"), QStringLiteral("UserServer"),
                         bind.toString() + QLatin1Char(':') + QString::number(deadPort));
    CommandLine commandLine;
    commandLine.bind = bind;
    RunState state;
    ShareNode node(ShareNode::Parts{settings, commandLine, state, [](int) { return 0; }});
    node.ensurePassword();
    node.keepProfile();
    PeerNetwork &peer = node.peerNetwork();
    peer.signOnRetry().setPauses(20ms, 160ms);
    QSignalSpy sent(&peer, &PeerNetwork::signOnSent);
    QSignalSpy failed(&peer, &PeerNetwork::loginFailed);
    QSignalSpy scheduled(&peer.signOnRetry(), &SignOnRetry::retryScheduled);
    peer.createUserServerSession(userServerAddress(commandLine, settings));
    peer.createListener();
    node.scanAndSignOn();

    // Six failures: each sign-on waits out a pause twice the one before, up to the most, and
    // the failure is told once.
    QTRY_VERIFY_WITH_TIMEOUT(scheduled.size() >= 6, 30000);
    Pauses pauses;
    for (const QList<QVariant> &arguments : std::as_const(scheduled))
        pauses << arguments.at(0).toLongLong();
    QCOMPARE(pauses.mid(0, 6), (Pauses{20, 40, 80, 160, 160, 160}));
    // One sign-on per pause waited out, plus the first: no sign-on goes out between them.
    QVERIFY2(sent.size() <= scheduled.size() + 1, QByteArray::number(sent.size()).constData());
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().at(0).toString().contains(QString::number(deadPort)), qPrintable(failed.first().at(0).toString()));

    // Signing off ends the retries.
    node.signOff();
    QVERIFY(!peer.signOnRetry().waiting());
}

QTEST_GUILESS_MAIN(tst_SignOnRetry)
#include "tst_SignOnRetry.moc"
