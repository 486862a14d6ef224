// The profile dialog inside a running program: its checks with their language texts and focus,
// storing the profile, the rescan only for another folder, the sign-on datagram that reaches a
// user server on loopback, "&Cancel", and the sign-on watchdog that brings the dialog back.

#include "Mp3Maker.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "gui/app/LoginForm.h"
#include "gui/app/MainWindow.h"
#include "peer/PeerNetwork.h"
#include "gui/app/Program.h"
#include "library/SongDatabase.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "core/Registry.h"
#include "peer/LoginWatchdog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

namespace {
// Section name shared by the ini text that start() writes and by storedProfile(), which reads the
// stored profile back from the same section.
const QString Options = QStringLiteral("Options");
const QString UserServerAddress = QStringLiteral("127.0.3.1");
// Given to the program as its bind address, apart from UserServerAddress, so the user server's
// socket and the program's socket never share an address.
const QString BindAddress = QStringLiteral("127.0.3.2");
// Text expected from the prompter each time a scan of a newly chosen shared folder starts; tests
// compare whole message lists against it.
const QString ScanNoticeText = QStringLiteral(
    "Cadenzo will now scan the shared folder for MP3 files and build a database. This may take several minutes. "
    "Please be patient.");
// Message expected when the sign-on watchdog fires without an answer from the user server.
const QString LoginFailedText = QStringLiteral("Login failed! Please try another User Name");
// Upper bound for nextRequest(); a missing datagram costs this long before the empty result fails
// the comparison.
constexpr int DatagramWaitMs = 10000;

// One program on its own folder, bound to a loopback address of its own, with a user server
// socket that receives what the program sends it. The random source always draws the highest
// value: SharePort is 14999, the one-in-twenty question never comes and a generated password is
// "yyyyyyyy".
struct Rig
{
    // Private folder of the rig: the ini file, the database, the error log and the test songs all
    // live under it.
    TestHome home;
    // Settings store kept inside the rig's folder, so no test reads or writes registry data
    // outside it.
    Registry registry{home.file(QStringLiteral("registry/Cadenzo.conf"))};
    // Stands in for every dialog and question: it records modal dialogs, messages, folder and
    // yes/no questions and opened links, answers from queues the tests fill, and runs
    // dialogScripts while a named dialog is modal.
    ScriptedPrompter prompter;
    QUdpSocket userServer;
    // Stays null until start() succeeds, so form() and every program access need a successful
    // start() first.
    std::unique_ptr<Program> program;

    // `options`: more lines for section "Options"; "%HOME%/" stands for the program folder.
    // `more`: further sections.
    bool start(const QByteArray &options = {}, const QByteArray &more = {})
    {
        // Port 0 lets the system choose a free port; localPort() is read only after this bind, so
        // the ini below names the port that is really listening.
        if (!userServer.bind(QHostAddress(UserServerAddress), 0))
            return false;
        // Called before the program is constructed, so the copy happens before start-up runs.
        ProgramFolder::copyMissingDataFiles();
        // Each test begins with FirstTime=0 and AcceptTerms=1 already set, so only the profile
        // keys and the extra lines differ between tests.
        QByteArray ini = "[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nUserServer=" + UserServerAddress.toUtf8() + ':'
            + QByteArray::number(userServer.localPort()) + "\r\n" + options + more;
        // The placeholder is replaced together with its slash, so home.path() is used as a prefix
        // that carries its own separator, as the tests that append names directly to home.path()
        // also assume.
        ini.replace("%HOME%/", home.path().toUtf8());
        if (!writeFile(home.file(QStringLiteral("Cadenzo.ini")), ini))
            return false;
        CommandLine commandLine;
        commandLine.bind = QHostAddress(BindAddress);
        // The random source returns bound - 1, the largest value below the bound, which is what
        // makes SharePort 14999 and the generated password predictable.
        program = std::make_unique<Program>(
            commandLine, Program::Environment{prompter, registry, [](int bound) { return bound - 1; }, [] {},
                                              QStringLiteral("/usr/bin/cadenzo")});
        return true;
    }

    // Dereferences program, so it is only valid after start() returned true.
    LoginForm &form() { return program->loginForm(); }
    QString iniFile() const { return home.file(QStringLiteral("Cadenzo.ini")); }
    QString database() const { return home.file(QStringLiteral("SharedDB.dat")); }

    // The next datagram at the user server; empty when none came.
    QByteArray nextRequest()
    {
        // A datagram may already be queued from an earlier step; it is read at once without
        // waiting for a readyRead that has already passed.
        if (!userServer.hasPendingDatagrams()) {
            // The spy is created before waiting, so a readyRead emitted while the event loop runs
            // inside wait() is counted.
            QSignalSpy ready(&userServer, &QUdpSocket::readyRead);
            if (!ready.wait(DatagramWaitMs))
                return {};
        }
        // Each call takes one datagram off the queue, so consecutive calls return consecutive
        // requests in the order they were sent.
        return userServer.receiveDatagram().data();
    }

    // Shows the dialog as the active window, as it is when the user works in it.
    bool showForm()
    {
        // Outside a modal run the dialog is hidden, so tests that click or type after start-up
        // must show it first.
        form().show();
        form().activateWindow();
        // Focus checks depend on QApplication::focusWidget(), which only reports a widget inside
        // the active window, so this waits until the window manager has activated the dialog.
        return QTest::qWaitForWindowActive(&form());
    }

    void click(const char *button)
    {
        // Buttons are found by object name, so renaming a button in the form breaks these lookups.
        QTest::mouseClick(form().findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    void clickApply() { click("btnOptionsApply"); }
    void clickCancel() { click("btnOptionsCancel"); }
};

// Sets the widgets directly rather than typing, so the byte limits that apply while typing are
// bypassed and the Apply checks see overlong texts, as in the nine-byte rows.
void fillForm(LoginForm &form, const QString &nick, const QString &password, int connectionType, const QString &folder)
{
    form.nickEdit()->setText(nick);
    form.passwordEdit()->setText(password);
    form.connectionTypeCombo()->setCurrentIndex(connectionType);
    form.sharedEdit()->setText(folder);
}

// Reads what the widgets show now; a combo index of -1 means that no connection type is selected.
UserProfile shownProfile(const LoginForm &form)
{
    return UserProfile{form.nickEdit()->text(), form.passwordEdit()->text(), form.connectionTypeCombo()->currentIndex(),
                       form.sharedEdit()->text()};
}

// Reads the ini file from disk, not the program's memory. A missing ConnectionType becomes -1, the
// same value an empty combo gives, so the two helpers compare field by field.
UserProfile storedProfile(const QString &iniFile)
{
    const IniSettings settings(iniFile);
    return UserProfile{settings.readString(Options, QStringLiteral("NickName")),
                       settings.readString(Options, QStringLiteral("NickNamePwd")),
                       settings.readInteger(Options, QStringLiteral("ConnectionType"), -1),
                       settings.readString(Options, QStringLiteral("BaseDir"))};
}

// A file that cannot be opened reads as empty, so "nothing written" comparisons also hold when no
// file exists before or after.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The 24-byte sign-on request as the user server expects it, spelled out byte by byte.
QByteArray loginRequest(const QByteArray &nick, const QByteArray &password, quint16 songs, quint16 sharedMb,
                        quint16 port, quint8 connectionType)
{
    // Pads to eight bytes with NUL, and resize also cuts a longer text to eight, so each text
    // takes a fixed eight-byte slot: "ann" becomes a, n, n and five zero bytes.
    const auto field = [](QByteArray text) {
        text.resize(8, '\0');
        return text;
    };
    // Big-endian, high byte first: 14999 is 0x3A97, giving the bytes 0x3A then 0x97.
    const auto be16 = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    // Layout is 1 + 8 + 8 + 2 + 2 + 2 + 1 = 24 bytes, matching the size checked in
    // applyStoresScansAndSignsOn.
    return QByteArray(1, '\x02') + field(nick) + field(password) + be16(songs) + be16(sharedMb) + be16(port)
        + QByteArray(1, char(connectionType));
}

// A real one-second MP3 (44.1 kHz, mono, 128 kbit/s) made by lame.
bool putSong(const QString &path)
{
    // The lame arguments are split on blanks into the list "-b", "128", "-m", "m"; a false result
    // fails the QVERIFY around each call.
    return Mp3Maker::make(path, 44100, 1, QStringLiteral("-b 128 -m m").split(QLatin1Char(' ')), 1.0);
}

QByteArray songLine(const QString &path, const QString &name)
{
    // Database line expected for one song: name, file size in bytes, 128, 44100 and Mono,
    // separated by tabs and ended by CRLF, which matches the bitrate, rate and mode putSong asks
    // lame for.
    return (name + QStringLiteral("\t%1\t128\t44100\tMono\r\n").arg(QFileInfo(path).size())).toUtf8();
}

// Same substitution that start() applies to the ini text, so the expected folders match what the
// program read.
QString expand(QString text, const TestHome &home)
{
    return text.replace(QStringLiteral("%HOME%/"), home.path());
}
} // namespace

// Needed so UserProfile can be a data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(UserProfile)

class tst_LoginForm : public QObject
{
    Q_OBJECT
private slots:
    void startupFillsTheDialog_data();
    void startupFillsTheDialog();
    void failedCheckShowsItsTextAndFocusesTheField_data();
    void failedCheckShowsItsTextAndFocusesTheField();
    void applyStoresScansAndSignsOn_data();
    void applyStoresScansAndSignsOn();
    void applyingAgainRescansOnlyAnotherFolder_data();
    void applyingAgainRescansOnlyAnotherFolder();
    void cancelRestoresTheStoredProfile_data();
    void cancelRestoresTheStoredProfile();
    void folderChooserAndHelp_data();
    void folderChooserAndHelp();
    void silentUserServerBringsTheDialogBack();
    void nickWithBlanksIsRefused_data();
    void nickWithBlanksIsRefused();
    void missingSharedFolder_data();
    void missingSharedFolder();
    void typingStopsAtEightBytes_data();
    void typingStopsAtEightBytes();
    void passwordIsMaskedUntilShown();
    void tabReachesEveryControlInOrder();
};

void tst_LoginForm::startupFillsTheDialog_data()
{
    // Options are appended to the [Options] section; defaultFolder tells the test to expect
    // LoginForm::defaultSharedFolder() instead of the row's folder.
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<UserProfile>("shown");
    QTest::addColumn<bool>("defaultFolder");
    QTest::newRow("stored profile") << QByteArray("NickName=bob\r\nNickNamePwd=secret\r\nConnectionType=4\r\n")
                                    << UserProfile{QStringLiteral("bob"), QStringLiteral("secret"), 4, {}} << true;
    QTest::newRow("stored folder, no connection type")
        << QByteArray("NickName=bob\r\nNickNamePwd=secret\r\nBaseDir=%HOME%/Music\r\n")
        << UserProfile{QStringLiteral("bob"), QStringLiteral("secret"), -1, QStringLiteral("%HOME%/Music")} << false;
    // No password stored: the one the start-up makes is the one the dialog offers.
    QTest::newRow("generated password") << QByteArray()
                                        << UserProfile{{}, QStringLiteral("yyyyyyyy"), -1, {}} << true;
}

void tst_LoginForm::startupFillsTheDialog()
{
    // Each row runs in a new Rig, so nothing carries over between rows.
    QFETCH(QByteArray, options);
    QFETCH(UserProfile, shown);
    QFETCH(bool, defaultFolder);
    Rig rig;
    QVERIFY(rig.start(options));
    // What the user sees when the dialog opens ("&Cancel" would fill it again from the settings).
    UserProfile actual;
    // The script runs while the dialog is modal, so it captures the first fill made at start-up,
    // before anything can change the widgets.
    rig.prompter.dialogScripts[QStringLiteral("LoginForm")] = [&](QDialog &) { actual = shownProfile(rig.form()); };
    rig.program->FormShow();
    // Every one of these profiles is incomplete: the start-up opened the dialog.
    QCOMPARE(rig.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});
    // The expected folder is only known at run time: either the default or the row's folder with
    // the rig's path filled in.
    shown.sharedFolder = defaultFolder ? LoginForm::defaultSharedFolder() : expand(shown.sharedFolder, rig.home);
    QCOMPARE(actual.nickName, shown.nickName);
    QCOMPARE(actual.password, shown.password);
    QCOMPARE(actual.connectionType, shown.connectionType);
    QCOMPARE(actual.sharedFolder, shown.sharedFolder);
    // The default folder ends in a slash, like every folder the program stores after Apply.
    QVERIFY(LoginForm::defaultSharedFolder().endsWith(QLatin1Char('/')));
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::failedCheckShowsItsTextAndFocusesTheField_data()
{
    // Language goes into a [General] section added after [Options]; focus is the object name of
    // the widget expected to hold focus after the failed check.
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("connectionType");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    const QString folder = QStringLiteral("/srv/music");
    QTest::newRow("nick empty") << QByteArray("English") << "" << "pw" << 6 << folder
                                << "Please enter a nick name." << "Nick_Edit";
    QTest::newRow("nick of 9") << QByteArray("English") << "abcdefghi" << "pw" << 6 << folder
                               << "The nick name must not be longer than 8 characters." << "Nick_Edit";
    QTest::newRow("password empty") << QByteArray("English") << "ann" << "" << 6 << folder
                                    << "Please enter a password." << "Password_Edit";
    // Eight letters, one of them two bytes long: nine bytes on the wire.
    QTest::newRow("password of 9 bytes") << QByteArray("English") << "ann" << QStringLiteral("passw\u00f6rt") << 6
                                         << folder << "The password must not be longer than 8 characters."
                                         << "Password_Edit";
    QTest::newRow("no connection type") << QByteArray("English") << "ann" << "pw" << -1 << folder
                                        << "Please choose your connection type." << "ConnectionType_Combo";
    // Index 0 passes the connection check, so an empty folder is the only failure in this row.
    QTest::newRow("folder empty") << QByteArray("English") << "ann" << "pw" << 0 << ""
                                  << "Please enter the folder with the MP3 files you want to share." << "Shared_Edit";
    // Every field is wrong, yet only the nick message appears: the checks run nick, password,
    // connection type, folder, and stop at the first failure.
    QTest::newRow("first failure wins") << QByteArray("English") << "" << "" << -1 << ""
                                        << "Please enter a nick name." << "Nick_Edit";
    // Only the connection type fails, so the German text proves that the language setting reaches
    // the check messages.
    QTest::newRow("chosen language") << QByteArray("German") << "ann" << "pw" << -1 << folder
                                     << QStringLiteral("Bitte w\u00e4hlen Sie Ihre Verbindungsart aus.")
                                     << "ConnectionType_Combo";
}

void tst_LoginForm::failedCheckShowsItsTextAndFocusesTheField()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, nick);
    QFETCH(QString, password);
    QFETCH(int, connectionType);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    Rig rig;
    QVERIFY(rig.start({}, "[General]\r\nLanguage=" + language + "\r\n"));
    // Start-up finds no nick and opens the dialog once through the prompter; that modal run ends
    // before the typing below.
    rig.program->FormShow();
    QCOMPARE(rig.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});
    // Drops anything start-up reported, so the comparison below sees only the Apply check.
    rig.prompter.messages.clear();
    // Snapshots of the file and of the program's profile; after the failed check both must be
    // unchanged.
    const QByteArray iniBefore = readAll(rig.iniFile());
    const UserProfile inMemory = rig.program->state().profile;

    QVERIFY(rig.showForm());
    fillForm(rig.form(), nick, password, connectionType, folder);
    rig.clickApply();

    QCOMPARE(rig.prompter.messages, QStringList{message});
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QCOMPARE(focused->objectName(), focus);
    // The dialog stays open with the fields as typed, and nothing is stored or sent.
    QVERIFY(rig.form().isVisible());
    QCOMPARE(rig.form().nickEdit()->text(), nick);
    QCOMPARE(rig.form().sharedEdit()->text(), folder);
    QCOMPARE(readAll(rig.iniFile()), iniBefore);
    QCOMPARE(rig.program->state().profile.nickName, inMemory.nickName);
    QCOMPARE(rig.program->state().profile.sharedFolder, inMemory.sharedFolder);
    // No database file shows that no scan started.
    QVERIFY(!QFile::exists(rig.database()));
    QVERIFY(!rig.userServer.hasPendingDatagrams());
    // The watchdog is idle, so no sign-on was begun either.
    QVERIFY(!rig.program->peerNetwork().loginTimer().isActive());
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::applyStoresScansAndSignsOn_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("folder without final slash") << QStringLiteral("Music");
    QTest::newRow("folder with final slash") << QStringLiteral("Music/");
}

// The start-up finds no profile and opens the dialog; the user fills it and applies.
void tst_LoginForm::applyStoresScansAndSignsOn()
{
    QFETCH(QString, typed);
    Rig rig;
    QVERIFY(rig.start());
    // Expected stored folder, with a final slash, whichever of the two row texts is typed: the
    // program adds the slash when it is missing.
    const QString music = rig.home.file(QStringLiteral("Music/"));
    QVERIFY(putSong(music + QStringLiteral("song.mp3")));
    // The whole fill and Apply happen inside the modal run that start-up opens, as a user would do
    // it.
    rig.prompter.dialogScripts[QStringLiteral("LoginForm")] = [&](QDialog &) {
        fillForm(rig.form(), QStringLiteral("ann"), QStringLiteral("pw"), 7, rig.home.path() + typed);
        rig.clickApply();
    };
    rig.program->FormShow();

    QCOMPARE(rig.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});
    // Apply closes the dialog as accepted only once every check passed.
    QCOMPARE(rig.form().result(), int(QDialog::Accepted));
    QVERIFY(!rig.form().isVisible());
    const UserProfile expected{QStringLiteral("ann"), QStringLiteral("pw"), 7, music};
    const UserProfile stored = storedProfile(rig.iniFile());
    QCOMPARE(stored.nickName, expected.nickName);
    QCOMPARE(stored.password, expected.password);
    QCOMPARE(stored.connectionType, expected.connectionType);
    QCOMPARE(stored.sharedFolder, expected.sharedFolder);
    // The normalised folder with the slash is also written back into the edit field.
    QCOMPARE(rig.form().sharedEdit()->text(), music);
    QCOMPARE(rig.program->state().profile.nickName, expected.nickName);
    QCOMPARE(rig.program->state().profile.sharedFolder, music);

    // The notice, then the scan of the new folder with the real song in it.
    QCOMPARE(rig.prompter.messages, QStringList{ScanNoticeText});
    // Only the line for the single song is searched for, not the whole file.
    QVERIFY(readAll(rig.database()).contains(songLine(music + QStringLiteral("song.mp3"), QStringLiteral("song.mp3"))));
    // One song scanned; this count becomes the songs field of the request below.
    QCOMPARE(rig.program->songs().GetCount(), quint16(1));

    // Signing on: the watchdog runs, the status bar says so, the user server gets the request.
    QVERIFY(rig.program->peerNetwork().loginTimer().isActive());
    QCOMPARE(rig.program->mainWindow().statusText(), QStringLiteral("Logging in to the server..."));
    const quint16 sharePort = rig.program->state().sharePortNumber();
    QCOMPARE(sharePort, quint16(14999));
    const QByteArray request = rig.nextRequest();
    QCOMPARE(request.size(), 24);
    // With a one-second song the shared size is expected as 0 MB and the songs field as 1.
    QCOMPARE(request, loginRequest("ann", "pw", 1, 0, sharePort, 7));
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::applyingAgainRescansOnlyAnotherFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("rescans");
    QTest::newRow("same text") << QStringLiteral("Music/") << false;
    QTest::newRow("same folder without final slash") << QStringLiteral("Music") << false;
    // Both folders exist side by side, so this needs a file system that tells letter case apart;
    // the folder comparison is case-sensitive and ignores only the final slash.
    QTest::newRow("other letter case") << QStringLiteral("music/") << true;
}

void tst_LoginForm::applyingAgainRescansOnlyAnotherFolder()
{
    QFETCH(QString, typed);
    QFETCH(bool, rescans);
    Rig rig;
    QVERIFY(rig.start());
    // Two folders whose names differ only in letter case: one song in the first, two in the other.
    const QString upper = rig.home.file(QStringLiteral("Music/"));
    const QString lower = rig.home.file(QStringLiteral("music/"));
    QVERIFY(putSong(upper + QStringLiteral("one.mp3")));
    QVERIFY(putSong(lower + QStringLiteral("two.mp3")));
    QVERIFY(putSong(lower + QStringLiteral("three.mp3")));
    rig.program->FormShow();
    QCOMPARE(rig.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});

    QVERIFY(rig.showForm());
    // First Apply: the stored folder was empty, so the upper folder is scanned and its single song
    // is counted in the sign-on.
    fillForm(rig.form(), QStringLiteral("ann"), QStringLiteral("pw"), 2, upper);
    rig.clickApply();
    QCOMPARE(rig.prompter.messages, QStringList{ScanNoticeText});
    // Reads this sign-on so that the next nextRequest() returns the second one.
    QCOMPARE(rig.nextRequest(), loginRequest("ann", "pw", 1, 0, 14999, 2));

    // The database file is gone; only a rescan would write it again.
    QVERIFY(QFile::remove(rig.database()));
    rig.prompter.messages.clear();
    QVERIFY(rig.showForm());
    rig.form().sharedEdit()->setText(rig.home.path() + typed);
    // A new connection type, so the second request can be told from the first.
    rig.form().connectionTypeCombo()->setCurrentIndex(8);
    rig.clickApply();
    // The dialog closes in every row, rescan or not.
    QVERIFY(!rig.form().isVisible());

    // Only the case row moves to the other folder; the other two rows keep the upper one as
    // stored.
    const QString folder = rescans ? lower : upper;
    QCOMPARE(storedProfile(rig.iniFile()).sharedFolder, folder);
    QCOMPARE(rig.program->state().profile.sharedFolder, folder);
    QCOMPARE(rig.prompter.messages, rescans ? QStringList{ScanNoticeText} : QStringList{});
    QCOMPARE(QFile::exists(rig.database()), rescans);
    if (rescans) {
        const QByteArray db = readAll(rig.database());
        QVERIFY(db.contains(songLine(lower + QStringLiteral("two.mp3"), QStringLiteral("two.mp3"))));
        QVERIFY(db.contains(songLine(lower + QStringLiteral("three.mp3"), QStringLiteral("three.mp3"))));
        // The database is written anew from the lower folder only; the song of the earlier folder
        // is absent.
        QVERIFY(!db.contains("one.mp3"));
    }
    // Either way the program signs on again, with the new connection type.
    QCOMPARE(rig.nextRequest(), loginRequest("ann", "pw", rescans ? 2 : 1, 0, 14999, 8));
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::cancelRestoresTheStoredProfile_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<UserProfile>("stored");
    // For incomplete profiles the message is the first check the stored values fail.
    QTest::addColumn<QString>("applyMessage"); // empty: the stored profile is applied again

    QTest::newRow("complete profile")
        << QByteArray("NickName=bob\r\nNickNamePwd=secret\r\nConnectionType=6\r\nBaseDir=%HOME%/Music/\r\n")
        << UserProfile{QStringLiteral("bob"), QStringLiteral("secret"), 6, QStringLiteral("%HOME%/Music/")}
        << QString();
    QTest::newRow("no connection type stored")
        << QByteArray("NickName=bob\r\nNickNamePwd=secret\r\nBaseDir=%HOME%/Music/\r\n")
        << UserProfile{QStringLiteral("bob"), QStringLiteral("secret"), -1, QStringLiteral("%HOME%/Music/")}
        << QStringLiteral("Please choose your connection type.");
    // No folder stored: the dialog offers the Music folder.
    QTest::newRow("only a password stored") << QByteArray("NickNamePwd=secret\r\n")
                                            << UserProfile{{}, QStringLiteral("secret"), -1, {}}
                                            << QStringLiteral("Please enter a nick name.");
}

void tst_LoginForm::cancelRestoresTheStoredProfile()
{
    QFETCH(QByteArray, options);
    QFETCH(UserProfile, stored);
    QFETCH(QString, applyMessage);
    Rig rig;
    QVERIFY(rig.start(options));
    // An empty expected folder means the default folder that the dialog offers; otherwise the
    // placeholder is expanded.
    stored.sharedFolder =
        stored.sharedFolder.isEmpty() ? LoginForm::defaultSharedFolder() : expand(stored.sharedFolder, rig.home);
    // A song in Music, so the complete profile scans one song at start-up and signs on with a
    // songs field of 1.
    QVERIFY(putSong(rig.home.file(QStringLiteral("Music/song.mp3"))));
    rig.program->FormShow();
    const bool complete = applyMessage.isEmpty();
    // Reading this request here matters: otherwise it would still be queued and the
    // hasPendingDatagrams checks below would fail.
    if (complete) // signed on at start-up
        QCOMPARE(rig.nextRequest(), loginRequest("bob", "secret", 1, 0, 14999, 6));
    // Only an incomplete profile makes start-up open the dialog.
    QCOMPARE(rig.prompter.modalDialogs, complete ? QStringList{} : QStringList{QStringLiteral("LoginForm")});
    const QByteArray iniBefore = readAll(rig.iniFile());

    QVERIFY(rig.showForm());
    // Every field is set to something else, so each restored field shows the stored value, not a
    // leftover.
    fillForm(rig.form(), QStringLiteral("eve"), QStringLiteral("other"), 9, rig.home.file(QStringLiteral("Other")));
    rig.clickCancel();
    QVERIFY(!rig.form().isVisible());
    // Cancel rejects the dialog and refills the fields from the stored settings, not from what was
    // typed.
    QCOMPARE(rig.form().result(), int(QDialog::Rejected));
    const UserProfile shown = shownProfile(rig.form());
    QCOMPARE(shown.nickName, stored.nickName);
    QCOMPARE(shown.password, stored.password);
    QCOMPARE(shown.connectionType, stored.connectionType);
    QCOMPARE(shown.sharedFolder, stored.sharedFolder);
    // Nothing else happened.
    QCOMPARE(readAll(rig.iniFile()), iniBefore);
    QVERIFY(rig.prompter.messages.isEmpty());
    QVERIFY(!rig.userServer.hasPendingDatagrams());

    // "&Apply" now applies the stored profile again, or fails its check as the stored one would.
    QVERIFY(rig.showForm());
    rig.clickApply();
    if (complete) {
        QVERIFY(!rig.form().isVisible());
        const UserProfile again = storedProfile(rig.iniFile());
        QCOMPARE(again.nickName, stored.nickName);
        QCOMPARE(again.password, stored.password);
        QCOMPARE(again.connectionType, stored.connectionType);
        QCOMPARE(again.sharedFolder, stored.sharedFolder);
        // The folder equals the one already scanned, so no notice and no rescan occur.
        QVERIFY(rig.prompter.messages.isEmpty()); // the folder is the one scanned at start-up
        QCOMPARE(rig.nextRequest(), loginRequest("bob", "secret", 1, 0, 14999, 6));
    } else {
        QVERIFY(rig.form().isVisible());
        // Check order decides the text: "no connection type" passes nick and password, while "only
        // a password" already fails at the empty nick.
        QCOMPARE(rig.prompter.messages, QStringList{applyMessage});
        QCOMPARE(readAll(rig.iniFile()), iniBefore);
        QVERIFY(!rig.userServer.hasPendingDatagrams());
    }
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::folderChooserAndHelp_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::newRow("folder chosen") << QStringLiteral("/srv/songs");
    QTest::newRow("chooser cancelled") << QString();
}

void tst_LoginForm::folderChooserAndHelp()
{
    QFETCH(QString, chosen);
    Rig rig;
    // The stored folder pre-fills the field the chooser starts from.
    QVERIFY(rig.start("BaseDir=%HOME%/Music/\r\n"));
    rig.program->FormShow();
    const QString before = rig.form().sharedEdit()->text();
    QCOMPARE(before, rig.home.file(QStringLiteral("Music/")));
    // One queued answer; an empty string makes the prompter act as if the chooser was cancelled.
    rig.prompter.folders = {chosen};
    QVERIFY(rig.showForm());
    // Button1 opens the folder chooser, starting at the field's current text and titled "MP3
    // Folder".
    rig.click("Button1");
    QCOMPARE(rig.prompter.count(QStringLiteral("folder")), 1);
    QCOMPARE(rig.prompter.asked.last().caption, QStringLiteral("MP3 Folder"));
    QCOMPARE(rig.prompter.asked.last().text, before);
    // A cancelled chooser leaves the field as it was rather than clearing it.
    QCOMPARE(rig.form().sharedEdit()->text(), chosen.isEmpty() ? before : chosen);
    QVERIFY(rig.form().isVisible());

    // Button2 opens a help page through the prompter; only the end of its address is checked.
    rig.click("Button2");
    QCOMPARE(rig.prompter.opened.size(), 1);
    // The actual address is printed when the check fails.
    QVERIFY2(rig.prompter.opened.first().toString().endsWith(QStringLiteral("/tmp/swapwell/help.html")),
             qPrintable(rig.prompter.opened.first().toString()));
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

// No user list comes back: the watchdog reports the failure and the dialog opens again.
void tst_LoginForm::silentUserServerBringsTheDialogBack()
{
    Rig rig;
    QVERIFY(rig.start("NickName=bob\r\nNickNamePwd=secret\r\nConnectionType=3\r\nBaseDir=%HOME%/Music/\r\n"));
    QVERIFY(putSong(rig.home.file(QStringLiteral("Music/song.mp3"))));
    LoginWatchdog &watchdog = rig.program->peerNetwork().loginTimer();
    // 30000 ms is the interval the program sets; the test changes it only after this check.
    QCOMPARE(watchdog.interval(), 30000);
    // Shorter than the scan of the shared folder: the watchdog must count from the sign-on only.
    watchdog.setInterval(1);
    QStringList messagesWhenShown;
    bool signOnSentWhenShown = false;
    // Captured at the moment the dialog opens again: the failure text must already be there and
    // the sign-on must already have been sent.
    rig.prompter.dialogScripts[QStringLiteral("LoginForm")] = [&](QDialog &) {
        messagesWhenShown = rig.prompter.messages;
        signOnSentWhenShown = rig.program->peerNetwork().hasSentSignOn();
    };

    rig.program->FormShow();
    // The folder was scanned (one song), then the request went out; the watchdog may only be
    // counted from this point.
    QCOMPARE(rig.nextRequest(), loginRequest("bob", "secret", 1, 0, 14999, 3));
    // The watchdog fires from the event loop, so this polls with QTRY_COMPARE until the dialog has
    // opened.
    QTRY_COMPARE(rig.prompter.modalDialogs, QStringList{QStringLiteral("LoginForm")});
    QCOMPARE(messagesWhenShown, QStringList{LoginFailedText});
    QVERIFY(signOnSentWhenShown);
    QCOMPARE(rig.prompter.messages, QStringList{LoginFailedText});
    // The watchdog stops after firing, so the dialog opens once per failure.
    QVERIFY(!watchdog.isActive());
    QVERIFY(rig.home.errorLogLines().isEmpty());
}

void tst_LoginForm::nickWithBlanksIsRefused_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("blank") << QStringLiteral("an n");
    QTest::newRow("leading blank") << QStringLiteral(" ann");
    QTest::newRow("tab") << QStringLiteral("an\tn");
    // A control character fails the same check as a blank.
    QTest::newRow("control character") << QStringLiteral("an\x01n");
}

// Chat lines and the /msg command take the nick name up to the first blank.
void tst_LoginForm::nickWithBlanksIsRefused()
{
    QFETCH(QString, nick);
    Rig rig;
    QVERIFY(rig.start("BaseDir=%HOME%/Music/\r\n"));
    // The folder exists, so the missing-folder question does not come and the nick check is the
    // only failure.
    QVERIFY(QDir().mkpath(rig.home.file(QStringLiteral("Music"))));
    rig.program->FormShow();
    rig.prompter.messages.clear();
    const QByteArray iniBefore = readAll(rig.iniFile());
    QVERIFY(rig.showForm());
    // Every other field is valid, so the message comes from the nick alone.
    fillForm(rig.form(), nick, QStringLiteral("pw"), 3, rig.home.file(QStringLiteral("Music/")));
    rig.clickApply();
    QCOMPARE(rig.prompter.messages, QStringList{QStringLiteral("A nick name cannot contain blanks or control characters.")});
    // Focus returns to the nick field, so the user can correct it directly.
    QCOMPARE(QApplication::focusWidget(), rig.form().nickEdit());
    QVERIFY(rig.form().isVisible());
    QCOMPARE(readAll(rig.iniFile()), iniBefore);
    QVERIFY(!rig.userServer.hasPendingDatagrams());
}

void tst_LoginForm::missingSharedFolder_data()
{
    QTest::addColumn<bool>("create");
    QTest::newRow("created") << true;
    QTest::newRow("not created") << false;
}

// A folder that does not exist would be scanned as empty: the dialog offers to create it.
void tst_LoginForm::missingSharedFolder()
{
    QFETCH(bool, create);
    Rig rig;
    QVERIFY(rig.start());
    rig.program->FormShow();
    rig.prompter.messages.clear();
    // The folder does not exist; its name contains a blank, which is allowed in folders.
    const QString folder = rig.home.file(QStringLiteral("New Songs/"));
    // One queued answer to the create question: true creates the folder, false refuses.
    rig.prompter.yesNoAnswers = {create};
    QVERIFY(rig.showForm());
    fillForm(rig.form(), QStringLiteral("ann"), QStringLiteral("pw"), 3, folder);
    rig.clickApply();
    // Asked exactly once, with the full folder path in the text.
    QCOMPARE(rig.prompter.count(QStringLiteral("yesno")), 1);
    QCOMPARE(rig.prompter.asked.first().text,
             QStringLiteral("The shared folder %1 does not exist. Do you want to create it?").arg(folder));
    QCOMPARE(QFileInfo(folder).isDir(), create);
    QCOMPARE(rig.form().isVisible(), !create);
    // Refusing stores nothing; BaseDir reads back as empty.
    QCOMPARE(storedProfile(rig.iniFile()).sharedFolder, create ? folder : QString());
    if (create) {
        // The new folder is empty, so the sign-on reports 0 songs.
        QCOMPARE(rig.nextRequest(), loginRequest("ann", "pw", 0, 0, 14999, 3));
    } else {
        // After a refusal focus goes to the folder field, as for the other folder failures.
        QCOMPARE(QApplication::focusWidget(), rig.form().sharedEdit());
        QVERIFY(!rig.userServer.hasPendingDatagrams());
    }
}

void tst_LoginForm::typingStopsAtEightBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // The limit is counted in UTF-8 bytes: the ninth and tenth keys are ignored.
    QTest::newRow("ten letters") << QStringLiteral("abcdefghij") << QStringLiteral("abcdefgh");
    // "\u00f6" takes two bytes: it no longer fits after seven letters.
    QTest::newRow("two-byte letter at the end") << QStringLiteral("abcdefg\u00f6") << QStringLiteral("abcdefg");
    // Four two-byte letters fill exactly eight bytes, so the fifth is ignored.
    QTest::newRow("four two-byte letters") << QStringLiteral("\u00f6\u00e4\u00fc\u00e5\u00e9") << QStringLiteral("\u00f6\u00e4\u00fc\u00e5");
}

void tst_LoginForm::typingStopsAtEightBytes()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.showForm());
    // Both fields follow the same eight-byte rule; each is cleared first, so a leftover from
    // start-up (such as the generated password) does not count.
    for (QLineEdit *field : {rig.form().nickEdit(), rig.form().passwordEdit()}) {
        field->clear();
        for (const QChar c : typed) // as typed, one key at a time (keyClicks knows ASCII only)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(field->text(), kept);
    }
}

void tst_LoginForm::passwordIsMaskedUntilShown()
{
    Rig rig;
    // A stored password, so the field holds known text to reveal.
    QVERIFY(rig.start("NickNamePwd=secret\r\n"));
    rig.program->FormShow();
    QLineEdit *password = rig.form().passwordEdit();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(rig.form().showPasswordCheck()->text(), QStringLiteral("Show"));
    // Each click toggles the echo mode; only the display changes, the text stays "secret".
    rig.form().showPasswordCheck()->click();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(password->text(), QStringLiteral("secret"));
    rig.form().showPasswordCheck()->click();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void tst_LoginForm::tabReachesEveryControlInOrder()
{
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.showForm());
    rig.form().nickEdit()->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Nine Tab presses over ten expected names: the last step returns to Nick_Edit, which shows
    // the order forms a closed loop.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, (QStringList{QStringLiteral("Nick_Edit"), QStringLiteral("Password_Edit"), QStringLiteral("ShowPassword_Check"),
                                   QStringLiteral("ConnectionType_Combo"), QStringLiteral("Shared_Edit"), QStringLiteral("Button1"),
                                   QStringLiteral("btnOptionsApply"), QStringLiteral("btnOptionsCancel"), QStringLiteral("Button2"),
                                   QStringLiteral("Nick_Edit")}));
}

// Builds the application object and runs each private slot as a test, with every _data slot
// supplying the rows for the slot of the same name.
QTEST_MAIN(tst_LoginForm)
#include "tst_LoginForm.moc"
