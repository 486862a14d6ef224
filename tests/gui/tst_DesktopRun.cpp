// The desktop program's real run, offscreen: the Qt prompter shows its dialogs modally with
// their own event loops, the program ends through the function main() uses, and the test's
// event loop returns only when the program has really ended its run. The user server is played
// by a socket of the test, which records what the program sends.

#include "AppFixture.h"

#include "gui/app/MainWindow.h"
#include "gui/app/ProxyDialog.h"
#include "gui/core/QtPrompter.h"
#include "peer/Datagrams.h"

#include <QApplication>
#include <QDir>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

namespace {
// Clicks a button of a modal dialog as soon as that dialog is the active modal window, as the
// user would: dialog object name -> button object name. Dialogs it does not know stay open.
class ModalClicker : public QObject
{
public:
    explicit ModalClicker(QHash<QString, QString> buttons) : buttons_(std::move(buttons))
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            const QString button = buttons_.value(modal->objectName());
            if (auto *b = button.isEmpty() ? nullptr : modal->findChild<QPushButton *>(button)) {
                clicked << modal->objectName();
                b->click();
            }
        });
        timer_.start();
    }
    QStringList clicked;

private:
    QHash<QString, QString> buttons_;
    QTimer timer_;
};

// Runs the program until it ends its run; false when it did not end within a minute (the
// test then fails instead of hanging).
bool runToEnd(Program &program)
{
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(60000);
    program.start();
    return QApplication::exec() == 0;
}

QList<QByteArray> received(QUdpSocket &socket)
{
    QList<QByteArray> datagrams;
    while (socket.hasPendingDatagrams() || socket.waitForReadyRead(200))
        datagrams << socket.receiveDatagram().data();
    return datagrams;
}
} // namespace

class tst_DesktopRun : public QObject
{
    Q_OBJECT
private slots:
    void disclaimerExitEndsTheRun_data();
    void disclaimerExitEndsTheRun();
};

void tst_DesktopRun::disclaimerExitEndsTheRun_data()
{
    QTest::addColumn<bool>("laterStart");
    // The first start: the profile dialog is open below the language chooser and the disclaimer.
    QTest::newRow("first start") << false;
    // A later start with the terms not yet accepted: the program has signed on.
    QTest::newRow("later start, signed on") << true;
}

void tst_DesktopRun::disclaimerExitEndsTheRun()
{
    QFETCH(bool, laterStart);
    const QHostAddress program = testCommandLine().bind;
    const QHostAddress server(program.toIPv4Address() + 0x100);
    QUdpSocket userServer;
    QVERIFY2(userServer.bind(server, 0), qPrintable(userServer.errorString()));

    TestHome home;
    QVERIFY(QDir().mkpath(home.file(QStringLiteral("share"))));
    if (laterStart) {
        QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                          QStringLiteral("[Options]\r\nFirstTime=0\r\nNickName=ann\r\nNickNamePwd=annpw\r\nConnectionType=7\r\n"
                                         "BaseDir=%1\r\nUserServer=%2:%3\r\n")
                              .arg(home.file(QStringLiteral("share/")), server.toString())
                              .arg(userServer.localPort())
                              .toUtf8()));
    }
    ProgramFolder::copyMissingDataFiles();
    QtPrompter prompter;
    Registry registry(home.file(QStringLiteral("registry/Cadenzo.conf")));
    // Never 0: the one-in-twenty question would wait for an answer.
    Program cadenzo(testCommandLine(), Program::Environment{prompter, registry, [](int bound) { return bound - 1; },
                                                            &Program::endEventLoop, QStringLiteral("/usr/bin/cadenzo")});
    prompter.setParentWindow(&cadenzo.mainWindow());
    ModalClicker clicker({{QStringLiteral("dlgSelectLanguage"), QStringLiteral("btnCancel")},
                          {QStringLiteral("DisclaimerForm"), QStringLiteral("Button2")}});

    // On an X11 desktop the tray icon is a window of its own, without a parent: it must not keep
    // the program alive.
    QWidget trayIconWindow;
    trayIconWindow.show();

    QVERIFY2(runToEnd(cadenzo), "the run goes on after the disclaimer's Exit");
    QCOMPARE(clicker.clicked.last(), QStringLiteral("DisclaimerForm"));
    QVERIFY(!cadenzo.mainWindow().isVisible());
    QVERIFY(!cadenzo.proxyDialog().isVisible());

    const QList<QByteArray> datagrams = received(userServer);
    if (laterStart) {
        // Signed on at start-up, signed off at the Exit.
        QCOMPARE(datagrams.size(), 2);
        QVERIFY(Datagrams::decodeLoginRequest(datagrams.first()));
        QCOMPARE(datagrams.last(), Datagrams::encodeLogOffRequest(QStringLiteral("ann")));
    } else {
        QVERIFY(datagrams.isEmpty());
        QCOMPARE(cadenzo.settings().readBool(QStringLiteral("Options"), QStringLiteral("FirstTime"), true), true);
    }
    QVERIFY(home.errorLogLines().isEmpty());
}

QTEST_MAIN(tst_DesktopRun)
#include "tst_DesktopRun.moc"
