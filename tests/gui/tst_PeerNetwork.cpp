// The program's start-up joins the peer network: with a complete profile it signs on to the
// user server, and the user list that answers stops the sign-on watchdog and fills the
// "Online Users" list. The user server is played by a socket of the test.

#include "AppFixture.h"

#include "gui/app/AboutTab.h"
#include "gui/app/MainWindow.h"
#include "peer/PeerNetwork.h"
#include "peer/Datagrams.h"
#include "peer/LoginWatchdog.h"
#include "peer/OnlineUsers.h"
#include "peer/ServerReport.h"

#include <QDir>
#include <QLabel>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>

class tst_PeerNetwork : public QObject
{
    Q_OBJECT
private slots:
    void userListAnswersTheSignOn();
    void signOnThatCannotSucceed_data();
    void signOnThatCannotSucceed();
    void userListKeepsItsPanelWidth_data();
    void userListKeepsItsPanelWidth();
};

void tst_PeerNetwork::userListAnswersTheSignOn()
{
    // The program binds the test's own 127.0.5.N; the user server sits on 127.0.6.N.
    const QHostAddress program = testCommandLine().bind;
    const QHostAddress server(program.toIPv4Address() + 0x100);
    QUdpSocket userServer;
    QVERIFY2(userServer.bind(server, 0), qPrintable(userServer.errorString()));

    TestHome home;
    QVERIFY(QDir().mkpath(home.file(QStringLiteral("share"))));
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                      QStringLiteral("[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nNickName=ann\r\nNickNamePwd=annpw\r\n"
                                     "ConnectionType=7\r\nBaseDir=%1\r\nUserServer=%2:%3\r\n")
                          .arg(home.file(QStringLiteral("share/")), server.toString())
                          .arg(userServer.localPort())
                          .toUtf8()));
    AppFixture app(home);
    PeerNetwork &peer = app.program->peerNetwork();
    QSignalSpy received(&userServer, &QUdpSocket::readyRead);
    app.program->FormShow();

    // The sign-on arrives from the program's own address, and the watchdog waits for the answer.
    QVERIFY(received.wait());
    const QNetworkDatagram signOn = userServer.receiveDatagram();
    QCOMPARE(QHostAddress(signOn.senderAddress().toIPv4Address()), program);
    const std::optional<Datagrams::LoginRequest> request = Datagrams::decodeLoginRequest(signOn.data());
    QVERIFY(request);
    QCOMPARE(request->nick, QStringLiteral("ann"));
    QCOMPARE(request->filePort, app.program->state().sharePortNumber());
    QVERIFY(peer.loginTimer().isActive());
    QCOMPARE(app.program->mainWindow().statusText(), QStringLiteral("Logging in to the server..."));

    // The user list answers at port 3593.
    Datagrams::UserRecord bob{QStringLiteral("bob"), program.toIPv4Address() + 1, 3, 20, 12001, 6};
    userServer.writeDatagram(Datagrams::encodeUserList({bob}), program, 3593);
    QTRY_COMPARE(peer.users().count(), 1);
    QVERIFY(!peer.loginTimer().isActive());
    QCOMPARE(app.program->mainWindow().statusText(), QStringLiteral("Logged in to the server."));

    // The totals of the users on line go to the About tab's hidden labels.
    peer.reportOnlineTotals();
    QStringList totals;
    for (const char *name : {"LabelUsersOnline", "LabelFilesOnline", "LabelMegabytesOnline"}) {
        const auto *label = app.program->mainWindow().aboutTab()->findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label, name);
        totals << label->text();
    }
    QCOMPARE(totals, (QStringList{QStringLiteral("1 users"), QStringLiteral("20 files"), QStringLiteral("3 Mb")}));

    // A new sign-on (the profile dialog's Apply) arms the watchdog again from the moment it is
    // sent, not from an earlier start: a long scan before it must not count.
    QVERIFY(!peer.loginTimer().isActive());
    peer.signOn(app.program->state().profile, app.program->state().sharePortNumber());
    QVERIFY(peer.loginTimer().isActive());
    QVERIFY(received.wait());
    userServer.receiveDatagram();
    userServer.writeDatagram(Datagrams::encodeUserList({bob}), program, 3593);
    QTRY_COMPARE(app.program->mainWindow().statusText(), QStringLiteral("Logged in to the server."));

    // The user server goes away: the next keep-alive finds its port closed.
    userServer.close();
    peer.session()->sendKeepAlive();
    QTRY_COMPARE(app.program->mainWindow().statusText(), QStringLiteral("Not signed on to the server."));
    QVERIFY(!peer.isSignedOn());
    QVERIFY(app.prompter.messages.isEmpty()); // nothing pops up while the user works
}

void tst_PeerNetwork::signOnThatCannotSucceed_data()
{
    QTest::addColumn<QString>("server"); // "closed port", "silent" or a host name
    QTest::addColumn<QString>("message"); // %1: the user server as "host:port"
    const QString unreachable = QStringLiteral("The user server at %1 does not answer.");
    QTest::newRow("closed port") << QStringLiteral("closed port") << unreachable;
    QTest::newRow("name that does not resolve") << QStringLiteral("no-such-host.invalid") << unreachable;
    // A server that is there and keeps silent may be refusing the nick name.
    QTest::newRow("silent server") << QStringLiteral("silent") << QStringLiteral("Login failed! Please try another User Name");
}

void tst_PeerNetwork::signOnThatCannotSucceed()
{
    QFETCH(QString, server);
    QFETCH(QString, message);
    const QHostAddress program = testCommandLine().bind;
    QUdpSocket userServer;
    QVERIFY2(userServer.bind(QHostAddress(program.toIPv4Address() + 0x100), 0), qPrintable(userServer.errorString()));
    QString address = userServer.localAddress().toString() + QLatin1Char(':') + QString::number(userServer.localPort());
    if (server == QLatin1String("closed port"))
        userServer.close(); // nothing listens there any more: the system answers for it
    else if (server != QLatin1String("silent"))
        address = server + QStringLiteral(":4000");

    TestHome home;
    QVERIFY(QDir().mkpath(home.file(QStringLiteral("share"))));
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                      QStringLiteral("[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nNickName=ann\r\nNickNamePwd=annpw\r\n"
                                     "ConnectionType=7\r\nBaseDir=%1\r\nUserServer=%2\r\n")
                          .arg(home.file(QStringLiteral("share/")), address)
                          .toUtf8()));
    AppFixture app(home);
    PeerNetwork &peer = app.program->peerNetwork();
    // Only the silent server is left to the watchdog; the others are reported by the system.
    peer.loginTimer().setInterval(server == QLatin1String("silent") ? 200 : 600000);
    app.program->FormShow();

    QTRY_COMPARE(app.prompter.messages, QStringList{message.arg(address)});
    QVERIFY(!peer.loginTimer().isActive());
    // Then the profile dialog, here cancelled: the status bar no longer says a sign-on is under way.
    QCOMPARE(app.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});
    QCOMPARE(app.program->mainWindow().statusText(), QStringLiteral("Not signed on to the server."));
}

void tst_PeerNetwork::userListKeepsItsPanelWidth_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("width");
    QTest::newRow("default") << QByteArray() << 340;
    QTest::newRow("stored") << QByteArray("[Columns]\r\nOnlPanel=200\r\n") << 200;
}

void tst_PeerNetwork::userListKeepsItsPanelWidth()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, width);
    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")), "[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\n" + stored));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    app.program->FormShow();
    auto *splitter = window.findChild<QSplitter *>(QStringLiteral("OnlineUsersSplitter"));
    QVERIFY(splitter);
    window.pages()->setCurrentIndex(MainWindow::OnlineUsersPage);
    // The list keeps its width, and the pane beside it (the selected user's files) gets the rest.
    QTRY_COMPARE(splitter->sizes().value(0), width);
    QVERIFY(splitter->sizes().value(1) > 1);
    // A wider window widens the files pane, not the list.
    window.resize(window.width() + 100, window.height());
    QTRY_COMPARE(splitter->sizes().value(0), width);
}

QTEST_MAIN(tst_PeerNetwork)
#include "tst_PeerNetwork.moc"
