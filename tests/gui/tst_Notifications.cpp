// Desktop notifications against a stand-in notification service on a private session bus that
// the test starts (dbus-daemon): this test's desktop program (offscreen, in process) downloads
// from a real share node through the real user server and gets a message from it; each
// finished download, failed download and message that arrives while the window is hidden
// reaches the service as one call with its summary and body. With the setting off nothing
// does; with no service on the bus the program carries on.

#include "AppFixture.h"
#include "ShareNodeProcess.h"
#include "UserServerProcess.h"

#include "app/ShareNode.h"
#include "control/ControlCommands.h"
#include "gui/app/MainWindow.h"
#include "gui/app/OptionsTab.h"
#include "gui/core/DesktopNotifications.h"
#include "gui/peer/MessageWindows.h"
#include "peer/OnlineUsers.h"
#include "peer/PeerNetwork.h"
#include "transfer/DownloadQueue.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 60000;

// What the service was asked to show.
struct Shown
{
    QString appName;
    QString summary;
    QString body;
};

// The stand-in notification service: answers Notify with a new id and keeps what it was asked.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Shown> shown;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(expireTimeout);
        shown.append({appName, summary, body});
        return uint(shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

// A session bus of the test's own, in a folder of its own; it ends with the test.
struct PrivateBus
{
    bool start()
    {
        const QString config = folder.filePath(QStringLiteral("session.conf"));
        const QByteArray text =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("bus"))) + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        if (!folder.isValid() || !writeFile(config, text))
            return false;
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted())
            return false;
        while (!daemon.canReadLine()) {
            if (!daemon.waitForReadyRead(WaitMs))
                return false;
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(10000);
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;
};

} // namespace

class tst_Notifications : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void downloadsThatEndAreTold();
    void messageIsToldWhileTheWindowIsHidden();
    void settingOffTellsNothing();
    void withoutAServiceTheProgramCarriesOn();
    void cleanupTestCase();

private:
    ControlReply run(const QString &command, const QStringList &args);
    // Downloads bob's song "Night Song.mp3" into `name` of the test's folder, until it is done.
    bool downloadNightSong(const QString &name);
    QString text(int id) const { return app_->program->language().Translate(id); }

    PrivateBus bus_;
    QDBusConnection serviceBus_{QString()};
    NotificationService service_;
    UserServerProcess userServer_;
    std::unique_ptr<ShareNodeProcess> bob_;
    std::unique_ptr<TestHome> home_;
    std::unique_ptr<AppFixture> app_;
};

void tst_Notifications::initTestCase()
{
    QVERIFY(bus_.start());
    // Before anything of the process uses the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.toUtf8());
    serviceBus_ = QDBusConnection::connectToBus(bus_.address, QStringLiteral("stand-in notification service"));
    QVERIFY(serviceBus_.isConnected());
    QVERIFY(serviceBus_.registerObject(DesktopNotifications::Path, &service_, QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus_.registerService(DesktopNotifications::Service));

    QVERIFY(userServer_.start(addressBeside(1).toString()));
    const QString userServer = addressBeside(1).toString() + QLatin1Char(':') + QString::number(userServer_.port());
    bob_ = std::make_unique<ShareNodeProcess>(QStringLiteral("bob"), addressBeside(2), 6,
                                              QList<ShareNodeProcess::Song>{{QStringLiteral("Night Song.mp3"), 44100, 2, 128}},
                                              userServer);
    home_ = std::make_unique<TestHome>();
    QVERIFY(writeSharingProfile(*home_, QStringLiteral("ann"), userServer));
    app_ = std::make_unique<AppFixture>(*home_);
    app_->program->mainWindow().show();
    app_->program->FormShow();
    QTRY_COMPARE_WITH_TIMEOUT(app_->program->peerNetwork().users().count(), 2, WaitMs);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("got"))));
}

ControlReply tst_Notifications::run(const QString &command, const QStringList &args)
{
    return app_->program->node().commands().run(
        QJsonObject{{QStringLiteral("command"), command}, {QStringLiteral("args"), QJsonArray::fromStringList(args)}});
}

bool tst_Notifications::downloadNightSong(const QString &name)
{
    const QString path = home_->file(QStringLiteral("got/") + name);
    if (!run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Night Song.mp3"), path}).ok)
        return false;
    const DownloadQueue &downloads = app_->program->node().downloads();
    return QTest::qWaitFor([&] {
        const DownloadRecord *record = downloads.recordOf(path);
        return record && record->status == DownloadRecord::Status::Done;
    }, WaitMs);
}

void tst_Notifications::downloadsThatEndAreTold()
{
    QVERIFY(downloadNightSong(QStringLiteral("night.mp3")));
    QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), 1, WaitMs);
    QCOMPARE(service_.shown.last().appName, QStringLiteral("Cadenzo"));
    QCOMPARE(service_.shown.last().summary, text(272));
    QCOMPARE(service_.shown.last().body, QStringLiteral("night.mp3"));

    // bob has no such song.
    const QString missing = home_->file(QStringLiteral("got/missing.mp3"));
    QVERIFY(run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Missing Song.mp3"), missing}).ok);
    QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), 2, WaitMs);
    QCOMPARE(service_.shown.last().summary, text(273));
    const DownloadRecord *record = app_->program->node().downloads().recordOf(missing);
    QVERIFY(record && record->status == DownloadRecord::Status::Failed);
    QCOMPARE(service_.shown.last().body, QStringLiteral("missing.mp3: ") + record->failureReason);
}

void tst_Notifications::messageIsToldWhileTheWindowIsHidden()
{
    const qsizetype before = service_.shown.size();
    const QString ctl = builtProgram(QStringLiteral("cadenzo-ctl"));
    const QStringList atBob{QStringLiteral("--home"), bob_->home.path(), QStringLiteral("say"), QStringLiteral("ann")};
    // The window in view: the message window is enough.
    QCOMPARE(runProgram(ctl, atBob + QStringList{QStringLiteral("seen")}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(app_->program->messageWindows().incomingShown(), 1, WaitMs);

    app_->program->mainWindow().close(); // to the tray, as the close box does
    QVERIFY(app_->program->mainWindow().isHidden());
    QCOMPARE(runProgram(ctl, atBob + QStringList{QStringLiteral("<b>hidden</b> & more")}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), before + 1, WaitMs);
    QCOMPARE(service_.shown.last().summary, QString(text(274)).replace(QStringLiteral("%1"), QStringLiteral("bob")));
    // Markup of another user stays text.
    QCOMPARE(service_.shown.last().body, QStringLiteral("&lt;b&gt;hidden&lt;/b&gt; &amp; more"));
    QTRY_COMPARE_WITH_TIMEOUT(app_->program->messageWindows().incomingShown(), 2, WaitMs);
    app_->program->mainWindow().Open1Click(); // back from the tray
}

void tst_Notifications::settingOffTellsNothing()
{
    auto *options = app_->program->mainWindow().findChild<OptionsTab *>();
    QVERIFY(options);
    QCheckBox *check = options->notificationsCheck();
    QVERIFY(check->isChecked());
    QCOMPARE(check->text(), text(271));
    check->click();
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Options"), QStringLiteral("Notifications")), QStringLiteral("False"));
    const qsizetype before = service_.shown.size();
    QVERIFY(downloadNightSong(QStringLiteral("quiet.mp3")));

    // On again: the next download is told, and only it (the bus keeps the order of the calls).
    check->click();
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Options"), QStringLiteral("Notifications")), QStringLiteral("True"));
    QVERIFY(downloadNightSong(QStringLiteral("loud.mp3")));
    QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), before + 1, WaitMs);
    QCOMPARE(service_.shown.last().body, QStringLiteral("loud.mp3"));
}

void tst_Notifications::withoutAServiceTheProgramCarriesOn()
{
    QVERIFY(serviceBus_.unregisterService(DesktopNotifications::Service));
    const qsizetype before = service_.shown.size();
    const QStringList logged = home_->errorLogLines();
    QVERIFY(downloadNightSong(QStringLiteral("alone.mp3")));
    QVERIFY(downloadNightSong(QStringLiteral("alone again.mp3")));
    QCOMPARE(service_.shown.size(), before);
    // Nothing to log either: a desktop without the service is no fault of the program.
    QCOMPARE(home_->errorLogLines(), logged);
}

void tst_Notifications::cleanupTestCase()
{
    app_.reset();
    bob_.reset();
    serviceBus_.unregisterObject(DesktopNotifications::Path);
    QDBusConnection::disconnectFromBus(serviceBus_.name());
}

QTEST_MAIN(tst_Notifications)
#include "tst_Notifications.moc"
