/*
 * GUI tests that drive the program's start-up, first-run dialogs, exit, window placement,
 * translated texts, keyboard navigation and tell-a-friend path through an AppFixture built on a
 * TestHome folder. Each test makes its own TestHome, and several fixtures over one home act as
 * successive runs, because the settings one fixture writes to Cadenzo.ini are read by the next.
 * The fixture's prompter stands in for modal dialogs, messages, yes/no questions and opened URLs.
 * Tests put scripts into dialogScripts, keyed by dialog object name, and then compare the recorded
 * modalDialogs, messages, asked and opened lists. Program hooks replace the profile dialog, chat
 * start-up and connection-type clearing, so start-up order can be read from counters or a list of
 * calls. Start-up is driven either by start(), which needs QTRY waits for the delayed work, or by
 * calling DelayInitTimerTimer and FormShow directly.
 */
#include "AppFixture.h"

#include "gui/app/AboutTab.h"
#include "gui/app/DisclaimerDialog.h"
#include "gui/app/LoginForm.h"
#include "gui/chat/ChatTab.h"
#include "chat/ChatSession.h"
#include "ui/Language.h"
#include "peer/PeerNetwork.h"
#include "peer/LoginWatchdog.h"
#include "gui/ui/SelectLanguageDialog.h"
#include "gui/app/MainWindow.h"
#include "gui/app/OptionsTab.h"
#include "core/IniSettings.h"
#include "core/ProxySettings.h"
#include "gui/app/ProxyDialog.h"
#include "app/ShareNode.h"
#include "core/RunState.h"
#include "engines/ftp/FtpServer.h"
#include "library/LocalSongs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRegularExpression>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QUrlQuery>
#include <QAbstractItemView>

#include <memory>
#include <vector>

namespace {
// Settings section under which most keys checked here are read: FirstTime, AcceptTerms, the window
// placement, the proxy fields, NickNamePwd and HomeSite.
const QString Options = QStringLiteral("Options");

// Finds a push button by object name anywhere below the dialog and left-clicks it. QVERIFY in a
// void helper returns only from the helper, so a missing button marks the test failed while the
// caller's script goes on.
void clickButton(QDialog &dialog, const char *name)
{
    auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Each private slot is one test. A slot with a _data partner runs once per row that partner adds
// and reads the row's columns with QFETCH.
class tst_Program : public QObject
{
    Q_OBJECT
private slots:
    void firstRunDialogsComeInOrder();
    void disclaimerReturnsUntilAccepted();
    void disclaimerExitEndsTheProgramAndSkipsTheRest();
    void exitDuringFirstRunDialogsSkipsTheRest();
    void startShowsTheWindowThenOneDialogAtATime();
    void laterStartAsksForTheProfileAtOnce();
    void closingHidesTheWindow();
    void exitSavesPlacement_data();
    void exitSavesPlacement();
    void exitSavesProxyFieldsAndSearchChoices();
    void firstRunProxyValuesReachTheOptionsTab();
    void placementComesBackOnAScreen_data();
    void placementComesBackOnAScreen();
    void windowStartsWideEnoughForEveryTab_data();
    void windowStartsWideEnoughForEveryTab();
    void oneInTwentyQuestionNeverOnFirstRun();
    void signOnDecision_data();
    void signOnDecision();
    void startupGeneratesAMissingPassword();
    void missingLanguageFileStillStartsEverything();
    void trayRestoreRepeatsNoStartupWork();
    void timer4ShowsTheFileServerClientCount();
    void eightTabsInOrder();
    void addressesShownWhenNoBrowserStarts();
    void languageChooserOpensCentredOnTheWindow();
    void tabReachesTheBottomButtons();
    void tabOrderOfTheDialogs_data();
    void tabOrderOfTheDialogs();
    void formerlyEnglishOnlyTextsFollowTheLanguage();
    void everyLanguageFileHasTheNewTexts_data();
    void everyLanguageFileHasTheNewTexts();
    void textsSwitchWithTheLanguage_data();
    void textsSwitchWithTheLanguage();
    void chatLinesInTheChosenLanguage();
    void lastColumnsStretch();
    void ctrlPageKeysChangeTabs();
    void searchFieldsTakeReturn_data();
    void searchFieldsTakeReturn();
    void tellAFriend_data();
    void tellAFriend();
};

// On a first run, one call of the delayed initialisation shows the language chooser, the
// disclaimer and the proxy dialog in that order. Because the disclaimer is accepted here, it is
// not shown a second time; the run stores FirstTime false and AcceptTerms true and calls the
// connection-type hook exactly once.
void tst_Program::firstRunDialogsComeInOrder()
{
    TestHome home;
    AppFixture app(home);
    int cleared = 0;
    // Counts calls instead of clearing a profile field, so the test can check the hook ran once
    // during the first-run sequence.
    app.program->hooks().clearProfileConnectionType = [&] { ++cleared; };
    // Button1 accepts the disclaimer. Without a script the prompter closes the dialog as with the
    // close box, which the next test relies on.
    app.prompter.dialogScripts[QStringLiteral("DisclaimerForm")] = [](QDialog &d) { clickButton(d, "Button1"); };
    QVERIFY(app.program->state().FirstRun);
    app.program->DelayInitTimerTimer();
    QCOMPARE(app.prompter.modalDialogs,
             (QStringList{QStringLiteral("dlgSelectLanguage"), QStringLiteral("DisclaimerForm"), QStringLiteral("ProxyForm")}));
    IniSettings &settings = app.program->settings();
    // Each default is the opposite of the expected value, so a key that was never written fails
    // the comparison.
    QCOMPARE(settings.readBool(Options, QStringLiteral("FirstTime"), true), false);
    QCOMPARE(settings.readBool(Options, QStringLiteral("AcceptTerms"), false), true);
    QCOMPARE(cleared, 1);
    // An empty error log shows that nothing on this path was reported as an error.
    QVERIFY(home.errorLogLines().isEmpty());
}

// Three runs over one home. A refused disclaimer comes back at the end of the first run and at the
// start of the second; only after it is accepted does the third run show no dialog at all.
void tst_Program::disclaimerReturnsUntilAccepted()
{
    TestHome home;
    {
        AppFixture first(home);
        first.program->DelayInitTimerTimer(); // the disclaimer closed with the close box
        // The disclaimer appears twice: once in sequence and again after the proxy dialog, because
        // the close box did not accept it.
        QCOMPARE(first.prompter.modalDialogs,
                 (QStringList{QStringLiteral("dlgSelectLanguage"), QStringLiteral("DisclaimerForm"),
                              QStringLiteral("ProxyForm"), QStringLiteral("DisclaimerForm")}));
        // Only the first 30 characters are compared, which is enough to show the disclaimer text
        // was loaded.
        QCOMPARE(first.program->disclaimer().text().left(30), QStringLiteral("Downloading certain MP3 files "));
    }
    {
        AppFixture second(home);
        // The first run left a settings file, so this run is not a first run, and neither the
        // language chooser nor the proxy dialog is due.
        QVERIFY(!second.program->state().FirstRun);
        second.program->DelayInitTimerTimer();
        QCOMPARE(second.prompter.modalDialogs, QStringList{QStringLiteral("DisclaimerForm")});
        // The script is set after the first call, so the same fixture refuses the disclaimer once
        // and then accepts it on the second call.
        second.prompter.dialogScripts[QStringLiteral("DisclaimerForm")] = [](QDialog &d) { clickButton(d, "Button1"); };
        second.program->DelayInitTimerTimer();
    }
    AppFixture third(home);
    third.program->DelayInitTimerTimer();
    // The second run stored the acceptance, so nothing is shown now.
    QVERIFY(third.prompter.modalDialogs.isEmpty());
    QVERIFY(home.errorLogLines().isEmpty());
}

// Button2 on the disclaimer requests one quit. The proxy dialog never comes, and FirstTime still
// reads as its default true, so the next start is again a first run.
void tst_Program::disclaimerExitEndsTheProgramAndSkipsTheRest()
{
    TestHome home;
    AppFixture app(home);
    app.prompter.dialogScripts[QStringLiteral("DisclaimerForm")] = [](QDialog &d) { clickButton(d, "Button2"); };
    app.program->DelayInitTimerTimer();
    QCOMPARE(app.quits, 1);
    QCOMPARE(app.prompter.modalDialogs, (QStringList{QStringLiteral("dlgSelectLanguage"), QStringLiteral("DisclaimerForm")}));
    QCOMPARE(app.program->settings().readBool(Options, QStringLiteral("FirstTime"), true), true);
}

// Exit1Click is called from inside the language chooser's script, which simulates an exit request
// while a modal dialog is open. No later dialog may follow and no first-run setting may be
// written.
void tst_Program::exitDuringFirstRunDialogsSkipsTheRest()
{
    TestHome home;
    AppFixture app(home);
    // Exit from the tray (or SIGTERM) while the language chooser is open.
    app.prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [&](QDialog &) { app.program->Exit1Click(); };
    app.program->DelayInitTimerTimer();
    QCOMPARE(app.quits, 1);
    QCOMPARE(app.prompter.modalDialogs, QStringList{QStringLiteral("dlgSelectLanguage")});
    const IniSettings &settings = app.program->settings();
    QCOMPARE(settings.readBool(Options, QStringLiteral("FirstTime"), true), true);
    // keyExists rather than readBool: AcceptTerms must be absent, not merely false.
    QCOMPARE(settings.keyExists(Options, QStringLiteral("AcceptTerms")), false);
}

// start() shows the main window at once and leaves the dialogs to the delayed timer. The
// profile-dialog hook takes a snapshot of the dialogs seen so far, which proves the profile dialog
// waits for every first-run dialog.
void tst_Program::startShowsTheWindowThenOneDialogAtATime()
{
    TestHome home;
    AppFixture app(home);
    QStringList before;
    // The << appends "profile" to modalDialogs itself and returns it, so the copy in before ends
    // with "profile" after the dialogs seen until then.
    app.program->hooks().showProfileDialog = [&] { before = app.prompter.modalDialogs << QStringLiteral("profile"); };
    app.program->start();
    QVERIFY(app.program->mainWindow().isVisible());
    // The profile is empty, but the profile dialog waits until the first-run dialogs (a second
    // later) have closed: the disclaimer comes again, as it was not accepted.
    QTRY_COMPARE(before, (QStringList{QStringLiteral("dlgSelectLanguage"), QStringLiteral("DisclaimerForm"), QStringLiteral("ProxyForm"),
                                      QStringLiteral("DisclaimerForm"), QStringLiteral("profile")}));
    QCOMPARE(app.program->mainWindow().windowTitle(), QStringLiteral("Velm's Cadenzo"));
    // The window opens on the VarEdozizPage, not on the Chat page at index 0.
    QCOMPARE(app.program->mainWindow().pages()->currentIndex(), int(MainWindow::VarEdozizPage));
    QVERIFY(home.errorLogLines().isEmpty());
}

// With settled settings no first-run dialog is due, so the profile dialog is asked for without
// waiting.
void tst_Program::laterStartAsksForTheProfileAtOnce()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    int profileDialogs = 0;
    app.program->hooks().showProfileDialog = [&] { ++profileDialogs; };
    app.program->start();
    // No first-run dialog is due: nothing to wait for.
    QTRY_COMPARE(profileDialogs, 1);
    // The delay timer has not fired yet, so the profile dialog did not wait for it.
    QVERIFY(app.program->delayInitTimer().isActive());
    QVERIFY(app.prompter.modalDialogs.isEmpty());
}

// Closing the main window is refused (close() returns false) and only hides it, without a quit.
// Open1Click shows it again and sets TrayRestored.
void tst_Program::closingHidesTheWindow()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    window.show();
    // The window must be mapped first, so that hiding it is a real change of visibility.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.close() == false);
    QVERIFY(!window.isVisible());
    QCOMPARE(app.quits, 0);
    window.Open1Click();
    QVERIFY(window.isVisible());
    QVERIFY(app.program->state().TrayRestored);
}

// Runs the placement test once with a normal window and once with a maximized one.
void tst_Program::exitSavesPlacement_data()
{
    QTest::addColumn<bool>("maximized");
    QTest::newRow("normal") << false;
    QTest::newRow("maximized") << true;
}

void tst_Program::exitSavesPlacement()
{
    QFETCH(bool, maximized);
    TestHome home;
    // Seeds a stored placement of 5,6 and 700x500. The maximized row expects exactly these values
    // back in the file, not the geometry of the maximized window.
    QVERIFY(writeSettledSettings(home, "LeftPos=5\r\nTopPos=6\r\nWidth=700\r\nHeight=500\r\n"));
    AppFixture app(home);
    // Exit must sign off from the peer network exactly once.
    QSignalSpy signOffs(&app.program->peerNetwork(), &PeerNetwork::signedOff);
    MainWindow &window = app.program->mainWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (maximized) {
        window.showMaximized();
        // The window system applies the state change asynchronously, hence the polling wait.
        QTRY_VERIFY(window.isMaximized());
    } else {
        window.move(40, 50);
        window.resize(800, 600);
        QTRY_COMPARE(window.size(), QSize(800, 600));
    }
    app.program->Exit1Click();
    QCOMPARE(signOffs.size(), 1);
    QCOMPARE(app.quits, 1);
    QVERIFY(!window.isVisible());
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    // The default !maximized makes a missing Maximized key fail in both rows.
    QCOMPARE(settings.readBool(Options, QStringLiteral("Maximized"), !maximized), maximized);
    // The place the window was moved to, not one read back from it: a save that wrote the
    // client area's corner instead of the frame's would drift at every run.
    const QList<int> expected = maximized ? QList<int>{5, 6, 700, 500} : QList<int>{40, 50, 800, 600};
    // The defaults 1, 1, 630 and 470 differ from both expected rows, so every key must really be
    // stored.
    const QList<int> stored = {settings.readInteger(Options, QStringLiteral("LeftPos"), 1), settings.readInteger(Options, QStringLiteral("TopPos"), 1),
                               settings.readInteger(Options, QStringLiteral("Width"), 630), settings.readInteger(Options, QStringLiteral("Height"), 470)};
    QCOMPARE(stored, expected);
    QVERIFY(home.errorLogLines().isEmpty());

    // The stored placement comes back at the next start.
    AppFixture next(home);
    // A fresh fixture over the same home reads the placement the previous run wrote.
    next.program->mainWindow().applyPlacement(next.program->settings());
    QCOMPARE(next.program->mainWindow().windowState().testFlag(Qt::WindowMaximized), maximized);
    // Size is checked only for the normal row; a maximized window takes the screen's size.
    if (!maximized)
        QCOMPARE(next.program->mainWindow().size(), QSize(800, 600));
}

// Edits in the Options tab reach the settings only at Exit. Exit writes all eight proxy fields and
// the search choices.
void tst_Program::exitSavesProxyFieldsAndSearchChoices()
{
    TestHome home;
    // Only UseProxy and the server are stored. The port field then shows 80, as the next check
    // expects.
    QVERIFY(writeSettledSettings(home, "UseProxy=True\r\nProxyServer=old\r\n"));
    AppFixture app(home);
    app.program->FormShow();
    OptionsTab *options = app.program->mainWindow().optionsTab();
    QVERIFY(options->proxyCheck()->isChecked());
    QCOMPARE(options->proxyServerEdit()->text(), QStringLiteral("old"));
    QCOMPARE(options->proxyPortEdit()->text(), QStringLiteral("80"));
    options->proxyServerEdit()->setText(QStringLiteral("proxy.local"));
    options->proxyPortEdit()->setText(QStringLiteral("3128"));
    options->proxyNameEdit()->setText(QStringLiteral("me"));
    options->proxyPassEdit()->setText(QStringLiteral("secret"));
    options->socksProxyCheck()->setChecked(true);
    options->socksServerEdit()->setText(QStringLiteral("socks.local"));
    options->socksPortEdit()->setText(QStringLiteral("1080"));
    // Until Exit the stored values stay in force.
    QCOMPARE(ProxySettings::read(app.program->settings()).server, QStringLiteral("old"));
    // Entries 1 to 3 of searchChoices are expected under MinBitrate, MinFrequency and MinSpeed (1,
    // 2, 4). The first entry, 3, must not appear as MaxSearchResultsIndex.
    app.program->state().searchChoices = {3, 1, 2, 4};

    app.program->Exit1Click();
    const IniSettings &settings = app.program->settings();
    const ProxySettings stored = ProxySettings::read(settings);
    // ProxySettings takes, in order: HTTP proxy on, server, port, name, password, SOCKS on, SOCKS
    // server, SOCKS port, matching the fields set above.
    QCOMPARE(stored, (ProxySettings{true, QStringLiteral("proxy.local"), QStringLiteral("3128"), QStringLiteral("me"),
                                    QStringLiteral("secret"), true, QStringLiteral("socks.local"), QStringLiteral("1080")}));
    // The flag is written as the text True, the same form as the seeded UseProxy=True.
    QCOMPARE(settings.readString(Options, QStringLiteral("UseSocksProxy")), QStringLiteral("True"));
    QCOMPARE(settings.readInteger(QStringLiteral("General_Options"), QStringLiteral("MinBitrate"), -1), 1);
    QCOMPARE(settings.readInteger(QStringLiteral("General_Options"), QStringLiteral("MinFrequency"), -1), 2);
    QCOMPARE(settings.readInteger(QStringLiteral("General_Options"), QStringLiteral("MinSpeed"), -1), 4);
    QCOMPARE(settings.keyExists(QStringLiteral("General_Options"), QStringLiteral("MaxSearchResultsIndex")), false);
}

// Values typed into the first-run proxy dialog end up in the Options tab and, at Exit, in the
// settings file.
void tst_Program::firstRunProxyValuesReachTheOptionsTab()
{
    TestHome home;
    AppFixture app(home);
    // Port and SOCKS port are kept as text, as the dialog's edits hold them.
    const ProxySettings entered{true, QStringLiteral("proxy.local"), QStringLiteral("3128"), QStringLiteral("me"),
                                QStringLiteral("secret"), true, QStringLiteral("socks.local"), QStringLiteral("1080")};
    app.prompter.dialogScripts[QStringLiteral("DisclaimerForm")] = [](QDialog &d) { clickButton(d, "Button1"); };
    bool refusedFirst = false;
    app.prompter.dialogScripts[QStringLiteral("ProxyForm")] = [&](QDialog &d) {
        auto &proxy = static_cast<ProxyDialog &>(d);
        proxy.httpCheck()->setChecked(true);
        proxy.serverEdit()->setText(entered.server);
        // "31x8" is not a number, so the first OK is refused and the dialog stays open.
        proxy.portEdit()->setText(QStringLiteral("31x8"));
        proxy.nameEdit()->setText(entered.name);
        proxy.passEdit()->setText(entered.pass);
        proxy.socksCheck()->setChecked(true);
        proxy.socksServerEdit()->setText(entered.socksServer);
        proxy.socksPortEdit()->setText(entered.socksPort);
        clickButton(d, "Button1");
        // A port that is no number keeps the dialog open, with the Options tab's message.
        refusedFirst = d.isVisible();
        proxy.portEdit()->setText(entered.port);
        clickButton(d, "Button1");
    };
    // The real start-up: the Options tab is filled when the window is first shown, the proxy
    // dialog comes a second later.
    app.program->start();
    // Waits until start() has run the delayed first-run dialogs, up to and including the proxy
    // dialog.
    QTRY_VERIFY(app.prompter.modalDialogs.contains(QStringLiteral("ProxyForm")));
    QVERIFY(refusedFirst);
    // Exactly one message was shown: the refusal of the bad port. The corrected port raised none.
    QCOMPARE(app.prompter.messages, QStringList{QStringLiteral("Must be a positive integer")});
    // The tab holds the corrected port 3128 together with the other entered fields.
    QCOMPARE(app.program->mainWindow().optionsTab()->proxyFields(), entered);

    // Exit writes the Options tab's fields, which hold what the user confirmed.
    app.program->Exit1Click();
    // Reads the file through a new IniSettings, so the values must be on disk, not only in the
    // program's settings object.
    QCOMPARE(ProxySettings::read(IniSettings(home.file(QStringLiteral("Cadenzo.ini")))), entered);
    QVERIFY(home.errorLogLines().isEmpty());
}

// Four stored corners. Rows marked false expect the window to be moved fully onto the primary
// screen, centred in its available area.
void tst_Program::placementComesBackOnAScreen_data()
{
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("on the screen") << QPoint(40, 50) << true;
    QTest::newRow("left of every screen") << QPoint(-3000, 100) << false;
    QTest::newRow("below and right of every screen") << QPoint(9000, 9000) << false;
    QTest::newRow("title bar above the top") << QPoint(40, -19) << false;
}

// The placement is applied while the window is shown. The window then stays at a stored corner
// that is on screen, or is otherwise centred, and Exit stores the place it actually has.
void tst_Program::placementComesBackOnAScreen()
{
    QFETCH(QPoint, stored);
    QFETCH(bool, kept);
    TestHome home;
    // The settings text is built from the row's point and converted to the bytes
    // writeSettledSettings takes.
    QVERIFY(writeSettledSettings(home, QStringLiteral("LeftPos=%1\r\nTopPos=%2\r\nWidth=630\r\nHeight=470\r\n")
                                           .arg(stored.x()).arg(stored.y()).toLatin1()));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    // As at start-up: the window is on screen when its placement is applied.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.applyPlacement(app.program->settings());
    // availableGeometry excludes areas such as task bars, so "on the screen" means the usable
    // part.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (kept) {
        // Frame corner, not client corner: the stored position is that of the window including its
        // title bar.
        QTRY_COMPARE(window.frameGeometry().topLeft(), stored);
    } else {
        // The whole frame, title bar included, must fit in the usable area.
        QTRY_VERIFY(screen.contains(window.frameGeometry()));
        QCOMPARE(window.frameGeometry().center(), screen.center());
    }
    // Width is the stored 630 unless the tabs need more. If widthForAllTabs gave 700, for example,
    // the window would be 700 wide, and the height stays 470 in every row.
    QCOMPARE(window.size(), QSize(std::max(630, window.widthForAllTabs()), 470));

    // Exit stores the place the window has, as the next start reads it.
    const QPoint placed = window.frameGeometry().topLeft();
    app.program->Exit1Click();
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    QCOMPARE(QPoint(settings.readInteger(Options, QStringLiteral("LeftPos"), 1), settings.readInteger(Options, QStringLiteral("TopPos"), 1)),
             placed);
}

// German is included because its captions are longer and need more width.
void tst_Program::windowStartsWideEnoughForEveryTab_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("English");
    QTest::newRow("German") << QStringLiteral("German"); // longer captions
}

void tst_Program::windowStartsWideEnoughForEveryTab()
{
    QFETCH(QString, language);
    TestHome home;
    // The [General] header puts the Language key into that section of the seeded file.
    QVERIFY(writeSettledSettings(home, "[General]\r\nLanguage=" + language.toLatin1() + "\r\n"));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    app.program->FormShow();
    QTabBar *bar = window.pages()->tabBar();
    // tabRect(i).right() is the tab's last pixel column, x + width - 1, so a value at or past the
    // bar's width means the tab is cut off.
    const auto everyTabWhole = [bar] {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabRect(i).right() >= bar->width())
                return false;
        }
        return true;
    };
    // Polls because the layout settles only after events are processed.
    QTRY_VERIFY(everyTabWhole());
    QVERIFY(window.width() >= 630);
    // The captions do not hold the window at that width: it can be made narrower again.
    QStatusBar *status = window.statusBar();
    // A 300-character status text is far wider than the window.
    window.setStatusText(QString(300, QLatin1Char('x')));
    // The minimum size hint stays below both the width the tabs need and the status text's width,
    // so neither holds the window wide.
    QVERIFY(window.minimumSizeHint().width() < window.widthForAllTabs());
    QVERIFY(window.minimumSizeHint().width() < status->fontMetrics().horizontalAdvance(window.statusText()));
}

// The question about telling a friend is never asked on a first run, is not asked when the draw
// goes against it, and when asked and answered yes it opens a mailto address.
void tst_Program::oneInTwentyQuestionNeverOnFirstRun()
{
    TestHome home;
    {
        // On a first run, FormShow twice with a tray restore in between asks no yes/no question.
        AppFixture first(home);
        QVERIFY(first.program->state().FirstRun);
        first.program->FormShow();
        first.program->mainWindow().Open1Click();
        first.program->FormShow();
        QCOMPARE(first.prompter.count(QStringLiteral("yesno")), 0);
    }
    // The first run wrote the settings file, so the runs below are not first runs.
    QVERIFY(QFile::exists(home.file(QStringLiteral("Cadenzo.ini"))));
    {
        // The fixture's second argument supplies the draws: given a bound it returns bound - 1,
        // the highest value. With that, no question is asked.
        AppFixture unlucky(home, [](int bound) { return bound - 1; });
        unlucky.program->FormShow();
        QCOMPARE(unlucky.prompter.count(QStringLiteral("yesno")), 0);
    }
    // With the default fixture the question is asked. The scripted yes answer opens one URL.
    AppFixture lucky(home);
    lucky.prompter.yesNoAnswers = {true};
    lucky.program->FormShow();
    QCOMPARE(lucky.prompter.count(QStringLiteral("yesno")), 1);
    QCOMPARE(lucky.prompter.asked.first().caption, QStringLiteral("Velm's Cadenzo"));
    QCOMPARE(lucky.prompter.asked.first().text, QStringLiteral("Would you like to tell a friend about Velm's Cadenzo?"));
    QCOMPARE(lucky.prompter.opened.size(), 1);
    QCOMPARE(lucky.prompter.opened.first().scheme(), QStringLiteral("mailto"));
    QVERIFY(lucky.prompter.opened.first().toString().contains(QStringLiteral("subject=Check out Velm's Cadenzo!")));
}

// Columns: the profile keys to seed, whether the run is a first run, whether start-up should sign
// on, and how many times the connection-type hook should be called.
void tst_Program::signOnDecision_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<bool>("signsOn");
    QTest::addColumn<int>("clears");
    QTest::newRow("complete") << QByteArray("NickName=bob\r\nBaseDir=/music\r\nConnectionType=6\r\n") << false << true << 0;
    // A missing connection type is accepted on a first run: it signs on and nothing is cleared.
    QTest::newRow("no connection type on a first run") << QByteArray("NickName=bob\r\nBaseDir=/music\r\n") << true << true << 0;
    // The same profile on a later run does not sign on. It clears the connection type once and
    // shows the profile dialog.
    QTest::newRow("no connection type later") << QByteArray("NickName=bob\r\nBaseDir=/music\r\n") << false << false << 1;
    QTest::newRow("no nick") << QByteArray("BaseDir=/music\r\nConnectionType=2\r\n") << false << false << 0;
    QTest::newRow("no folder") << QByteArray("NickName=bob\r\nConnectionType=2\r\n") << false << false << 0;
}

// FormShow either runs chat start-up, the folder scan and the sign-on in that order, or only shows
// the profile dialog. The hooks and the signOnSent connection record which of the two happened.
void tst_Program::signOnDecision()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, firstRun);
    QFETCH(bool, signsOn);
    QFETCH(int, clears);
    TestHome home;
    // For a later run the profile is written before the fixture exists, so the run finds settings
    // and is not a first run.
    if (!firstRun)
        QVERIFY(writeSettledSettings(home, profile));
    AppFixture app(home);
    // For a first run the profile is written after the fixture was built. FirstRun is then already
    // true, yet FormShow still finds the nick and folder.
    if (firstRun)
        QVERIFY(writeSettledSettings(home, profile));
    QCOMPARE(app.program->state().FirstRun, firstRun);
    StartupHooks &hooks = app.program->hooks();
    PeerNetwork &peer = app.program->peerNetwork();
    QStringList calls;
    hooks.startChat = [&] { calls << QStringLiteral("chat"); };
    // Replaces the folder scan with a stub that records the shared folder. BaseDir=/music is
    // recorded as "/music/" with a trailing slash.
    app.program->node().setScanRunner([&](TLocalSongs &songs) {
        calls << QStringLiteral("scan ") + songs.sharedFolder();
        return true;
    });
    // At the moment the sign-on is sent, this records the nick, the password length, whether the
    // share port lies in 10000 to 14999, and whether the login watchdog is already running.
    QObject::connect(&peer, &PeerNetwork::signOnSent, [&] {
        const RunState &state = app.program->state();
        const quint16 port = state.sharePortNumber();
        calls << QStringLiteral("signOn %1 %2 %3 %4")
                     .arg(state.profile.nickName)
                     .arg(state.profile.password.size())
                     .arg(port >= 10000 && port <= 14999 ? QStringLiteral("true") : QStringLiteral("false"))
                     .arg(peer.loginTimer().isActive() ? QStringLiteral("watchdog") : QStringLiteral("no watchdog"));
    });
    hooks.showProfileDialog = [&] { calls << QStringLiteral("profile dialog"); };
    int cleared = 0;
    hooks.clearProfileConnectionType = [&] { ++cleared; };
    app.program->FormShow();
    if (signsOn) {
        // The watchdog runs from the sign-on itself: the scan before it may take minutes.
        QCOMPARE(calls, (QStringList{QStringLiteral("chat"), QStringLiteral("scan /music/"),
                                     QStringLiteral("signOn bob 8 true watchdog")}));
        QVERIFY(peer.loginTimer().isActive());
        // The status bar says a login is in progress once the sign-on has been sent.
        QCOMPARE(app.program->mainWindow().statusText(), QStringLiteral("Logging in to the server..."));
    } else {
        QCOMPARE(calls, QStringList{QStringLiteral("profile dialog")});
    }
    QCOMPARE(cleared, clears);
    QVERIFY(home.errorLogLines().isEmpty());
}

// A missing password is generated at start-up, stored as NickNamePwd and used as the profile
// password. A stored password is never replaced.
void tst_Program::startupGeneratesAMissingPassword()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    // Draws return 0 for bounds above 25 and 3 otherwise. The expected "dddddddd" means each
    // character came from a draw with a bound of at most 25 that returned 3, counting from 'a'.
    AppFixture app(home, [](int bound) { return bound > 25 ? 0 : 3; });
    app.program->FormShow();
    QCOMPARE(app.program->settings().readString(Options, QStringLiteral("NickNamePwd")), QStringLiteral("dddddddd"));
    QCOMPARE(app.program->state().profile.password, QStringLiteral("dddddddd"));
    // Start-up also creates the temp folder in the home.
    QVERIFY(QFileInfo(home.file(QStringLiteral("temp"))).isDir());
    // A stored password is kept.
    AppFixture again(home);
    again.program->FormShow();
    QCOMPARE(again.program->settings().readString(Options, QStringLiteral("NickNamePwd")), QStringLiteral("dddddddd"));
}

// A language with no file still leads to a sign-on and an open listener. The captions fall back to
// English and the error log names FormShow.
void tst_Program::missingLanguageFileStillStartsEverything()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home, "NickName=bob\r\nBaseDir=/music/\r\nConnectionType=1\r\n[General]\r\nLanguage=Klingon\r\n"));
    AppFixture app(home);
    QSignalSpy signOns(&app.program->peerNetwork(), &PeerNetwork::signOnSent);
    // The listener is opened by FormShow, not by building the fixture.
    QVERIFY(!app.program->peerNetwork().listener());
    app.program->FormShow();
    QCOMPARE(signOns.size(), 1);
    QVERIFY(app.program->peerNetwork().listener());
    QCOMPARE(app.program->mainWindow().pages()->tabText(0), QStringLiteral("Chat"));
    QVERIFY(home.errorLogLines().contains(QStringLiteral("Error in function:\tFormShow")));
}

// A tray restore followed by another FormShow does not repeat start-up work such as the folder
// scan.
void tst_Program::trayRestoreRepeatsNoStartupWork()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home, "NickName=bob\r\nBaseDir=/music/\r\nConnectionType=1\r\n"));
    // bound - 1 keeps the tell-a-friend question away, as shown above, so no yes/no prompt
    // interferes.
    AppFixture app(home, [](int bound) { return bound - 1; });
    int scans = 0;
    app.program->node().setScanRunner([&](TLocalSongs &) {
        ++scans;
        return true;
    });
    app.program->start();
    QTRY_COMPARE(scans, 1);
    app.program->mainWindow().close();
    app.program->mainWindow().Open1Click();
    QTRY_VERIFY(app.program->mainWindow().isVisible());
    app.program->FormShow();
    QCOMPARE(scans, 1);
}

// Timer4Timer copies the file server's client count into the About tab: 0 before start-up, 3 after
// three sockets have connected.
void tst_Program::timer4ShowsTheFileServerClientCount()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    app.program->Timer4Timer();
    QCOMPARE(app.program->mainWindow().aboutTab()->fileServerClientCount(), 0);
    // Three clients of the program's own file server, which start-up opened.
    app.program->hooks().showProfileDialog = [] {};
    app.program->FormShow();
    TFtpServer &server = app.program->fileServer();
    QVERIFY(server.isListening());
    // The sockets are owned by the vector and are closed when the test returns.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(server.address(), server.serverPort());
    }
    // The server accepts the connections asynchronously, so the test polls until all three are
    // counted.
    QTRY_COMPARE(server.clientCount(), 3);
    app.program->Timer4Timer();
    QCOMPARE(app.program->mainWindow().aboutTab()->fileServerClientCount(), 3);
}

// Eight tabs in a fixed order, captioned from the chosen language file. A page set later keeps its
// caption and index.
void tst_Program::eightTabsInOrder()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home, "[General]\r\nLanguage=German\r\n"));
    AppFixture app(home);
    app.program->FormShow();
    QTabWidget *tabs = app.program->mainWindow().pages();
    QCOMPARE(tabs->count(), 8);
    QStringList english;
    // Language is built on the home's Language folder and starts with English texts, as the
    // comparison below checks.
    Language reference(home.file(QStringLiteral("Language")));
    // These text ids, taken in tab order, give the eight English captions listed next.
    for (int id : {74, 92, 75, 102, 108, 99, 111, 113})
        english << reference.Translate(id);
    QCOMPARE(english, (QStringList{QStringLiteral("Chat"), QStringLiteral("Web Search"), QStringLiteral("Var Edoziz"),
                                   QStringLiteral("Online Users"), QStringLiteral("Favorite Online Users"),
                                   QStringLiteral("Download Progress"), QStringLiteral("Options"), QStringLiteral("About")}));
    // Written out: a lookup would pass with any German file, even one that fell back to English.
    const QStringList german{QStringLiteral("Chat"), QStringLiteral("Websuche"), QStringLiteral("Var Edoziz"),
                             QStringLiteral("Benutzer online"), QStringLiteral("Favoriten online"),
                             QStringLiteral("Download-Fortschritt"), QStringLiteral("Optionen"), QStringLiteral("Info")};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(tabs->tabText(i), german.at(i));
    // Switches the reference to German so its caption for the Chat id can be compared with the
    // tab.
    reference.load(QStringLiteral("German"));
    // A page put in later keeps its caption and place.
    auto *page = new QWidget;
    app.program->mainWindow().setPage(MainWindow::ChatPage, page);
    QCOMPARE(tabs->widget(0), page);
    QCOMPARE(tabs->tabText(0), reference.Translate(74));
}

// The About page shows a named link with the raw address as its tooltip. When no browser starts,
// the Home Site and Help buttons show the address in a message instead.
void tst_Program::addressesShownWhenNoBrowserStarts()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    app.program->FormShow();
    MainWindow &window = app.program->mainWindow();
    // The About page names the home page instead of showing its raw address.
    auto *homePage = window.aboutTab()->findChild<QLabel *>(QStringLiteral("About_HomePage_Label"));
    QVERIFY(homePage);
    QVERIFY(homePage->text().contains(QStringLiteral(">Velm's Cadenzo home page<")));
    const QString address = window.aboutTab()->homePageAddress();
    // No HomeSite is set, so the home page is a local file address.
    QVERIFY(address.startsWith(QStringLiteral("file://")));
    QCOMPARE(homePage->toolTip(), address);

    // Makes every URL the program tries to open fail, as if no browser were available.
    app.prompter.openSucceeds = false;
    window.SpeedButton2Click(); // "Home Site"
    window.SpeedButton1Click(); // "Help"
    const QString text = QStringLiteral("No web browser could be started. Please open this address yourself:\n\n");
    // The help address is the home-page address up to its last '/', followed by
    // /Cadenzo/help.html.
    QCOMPARE(app.prompter.messages,
             (QStringList{text + address, text + address.left(address.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/Cadenzo/help.html")}));
}

// The language chooser opens centred on the main window every time, even after the user moved it
// elsewhere on an earlier opening.
void tst_Program::languageChooserOpensCentredOnTheWindow()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<QPoint> centres;
    app.prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [&](QDialog &d) {
        centres << d.frameGeometry().center();
        // Moving the dialog aside checks that the second opening centres it again instead of
        // keeping the old place.
        d.move(5, 5); // the user drags it aside
    };
    for (const QPoint &corner : {QPoint(10, 20), QPoint(120, 90)}) {
        window.move(corner);
        QTRY_COMPARE(window.frameGeometry().topLeft(), corner);
        app.program->Button2Click();
        // One pixel of tolerance allows for rounding when a size is odd.
        QVERIFY(qAbs(centres.last().x() - window.frameGeometry().center().x()) <= 1);
        QVERIFY(qAbs(centres.last().y() - window.frameGeometry().center().y()) <= 1);
    }
    QCOMPARE(centres.size(), 2);
}

// From the About page's tab bar, repeated Tab presses reach the bottom buttons in the order
// SpeedButton2, SpeedButton3, SpeedButton1.
void tst_Program::tabReachesTheBottomButtons()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    app.program->hooks().showProfileDialog = [] {}; // the profile is incomplete: no dialog over the window
    MainWindow &window = app.program->mainWindow();
    window.show();
    // Keyboard focus needs an active window, not just an exposed one.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.pages()->setCurrentIndex(MainWindow::AboutPage);
    window.pages()->tabBar()->setFocus();
    QStringList visited;
    // At most 12 presses; the loop stops once SpeedButton1 has been reached.
    for (int i = 0; i < 12 && !visited.contains(QStringLiteral("SpeedButton1")); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    const qsizetype home2 = visited.indexOf(QStringLiteral("SpeedButton2"));
    // On failure, the message lists the controls that got focus, in order.
    QVERIFY2(home2 >= 0, qPrintable(visited.join(QLatin1Char(' '))));
    QCOMPARE(visited.mid(home2, 3), (QStringList{QStringLiteral("SpeedButton2"), QStringLiteral("SpeedButton3"), QStringLiteral("SpeedButton1")}));
}

// Each row lists a dialog's focus chain from one control round to the same control, which shows
// that the chain wraps.
void tst_Program::tabOrderOfTheDialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("order"); // from the first control round to it again
    // With both boxes ticked, all edits take part in the chain.
    QTest::newRow("proxy dialog, both boxes ticked")
        << QStringLiteral("ProxyForm")
        << QStringList{QStringLiteral("CheckBox1"), QStringLiteral("Edit1"), QStringLiteral("Edit2"), QStringLiteral("Edit3"),
                       QStringLiteral("Edit4"), QStringLiteral("CheckBox2"), QStringLiteral("Edit5"), QStringLiteral("Edit6"),
                       QStringLiteral("Button1"), QStringLiteral("CheckBox1")};
    QTest::newRow("language chooser")
        << QStringLiteral("dlgSelectLanguage")
        << QStringList{QStringLiteral("lstboxLanguages"), QStringLiteral("Button1"), QStringLiteral("btnOk"),
                       QStringLiteral("btnCancel"), QStringLiteral("lstboxLanguages")};
    QTest::newRow("disclaimer") << QStringLiteral("DisclaimerForm")
                                << QStringList{QStringLiteral("Button1"), QStringLiteral("Button2"), QStringLiteral("Button1")};
}

// The dialog is found as a child of the main window, all its check boxes are ticked, and Tab is
// pressed once per step of the expected chain.
void tst_Program::tabOrderOfTheDialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, order);
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    auto *window = app.program->mainWindow().findChild<QDialog *>(dialog);
    QVERIFY(window);
    // Ticking every box also switches the disclaimer and language rows into the same state, which
    // has no effect there.
    for (auto *box : window->findChildren<QCheckBox *>())
        box->setChecked(true);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Focus starts on the row's first control; each Tab press then adds the newly focused
    // control's name.
    window->findChild<QWidget *>(order.first())->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

// Texts that used to exist only in English follow the chosen German language: dialog titles,
// buttons, a group box, a combo item, a menu action, an About label and the sign-on watchdog's
// message.
void tst_Program::formerlyEnglishOnlyTextsFollowTheLanguage()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home, "[General]\r\nLanguage=German\r\n"));
    AppFixture app(home);
    app.program->FormShow();
    MainWindow &window = app.program->mainWindow();
    DisclaimerDialog &disclaimer = app.program->disclaimer();
    disclaimer.show();
    QCOMPARE(disclaimer.windowTitle(), QStringLiteral("Rechtlicher Hinweis"));
    QCOMPARE(disclaimer.findChild<QPushButton *>(QStringLiteral("Button2"))->text(), QStringLiteral("&Beenden"));
    QCOMPARE(app.program->proxyDialog().windowTitle(), QStringLiteral("Proxy-Einstellungen"));
    QCOMPARE(app.program->proxyDialog().findChild<QPushButton *>(QStringLiteral("Button1"))->text(), QStringLiteral("Weiter..."));
    QCOMPARE(window.optionsTab()->findChild<QGroupBox *>(QStringLiteral("GroupBox6"))->title(), QStringLiteral("SOCKS-Proxy: (IRC)"));
    QCOMPARE(app.program->languageDialog().findChild<QPushButton *>(QStringLiteral("Button1"))->text(),
             QStringLiteral("Neue Sprache hinzuf\u00fcgen"));
    // Item 6 of the connection-type combo is the entry checked here for its German text.
    QCOMPARE(app.program->loginForm().connectionTypeCombo()->itemText(6), QStringLiteral("Kabel"));
    QCOMPARE(app.program->loginForm().findChild<QPushButton *>(QStringLiteral("Button2"))->text(), QStringLiteral("&Hilfe"));
    QCOMPARE(window.findChild<QAction *>(QStringLiteral("Exit1"))->text(), QStringLiteral("&Beenden"));
    QVERIFY(window.aboutTab()->findChild<QLabel *>(QStringLiteral("Label8"))->text().startsWith(QStringLiteral("Dies ist eine Beta-Version")));

    // The sign-on watchdog's message too.
    app.program->peerNetwork().loginTimer().setInterval(1);
    app.program->peerNetwork().startLoginWatchdog();
    QTRY_VERIFY(!app.prompter.messages.isEmpty());
    QCOMPARE(app.prompter.messages.last(), QStringLiteral("Anmeldung fehlgeschlagen! Bitte versuchen Sie einen anderen Benutzernamen."));
}

void tst_Program::everyLanguageFileHasTheNewTexts_data()
{
    QTest::addColumn<QString>("language");
    for (const char *name : {"Czech", "English", "German", "Norwegian", "Swedish"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Every shipped language file in the source tree must contain text ids 200 to 255.
void tst_Program::everyLanguageFileHasTheNewTexts()
{
    QFETCH(QString, language);
    QFile file(sourceDir() + QStringLiteral("/data/Language/") + language + QStringLiteral(".txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (int id = 200; id <= 255; ++id) {
        // An id must start a line and be followed by ". " and a non-space character. For id 205
        // that means "205. " followed by some text at the file's start or after a newline.
        const QRegularExpression entry(QStringLiteral("(^|\n)%1\\. \\S").arg(id));
        QVERIFY2(entry.match(text).hasMatch(), qPrintable(QStringLiteral("%1 lacks text %2").arg(language).arg(id)));
    }
}

namespace {
// The text a control of the main window shows: a button's or label's text, an action's text, or
// (column >= 0) a list's column heading. `page` names the tab page the control is on.
QString shownText(MainWindow &window, const QString &page, const QString &control, int column)
{
    // The page in the tab, not the plain one it replaced (still there until the event loop runs).
    QWidget *sheet = nullptr;
    // The last page whose object name matches wins; a page that is not found yields a "no page"
    // string.
    for (int i = 0; i < window.pages()->count(); ++i) {
        if (window.pages()->widget(i)->objectName() == page)
            sheet = window.pages()->widget(i);
    }
    if (!sheet)
        return QStringLiteral("no page ") + page;
    // A column of zero or more asks for a list's header text instead of a control's text.
    if (column >= 0) {
        auto *list = sheet->findChild<QAbstractItemView *>(control);
        return list ? list->model()->headerData(column, Qt::Horizontal).toString() : QStringLiteral("no list ") + control;
    }
    // Buttons are tried before labels, and labels before actions; the first kind found gives the
    // text.
    if (auto *button = sheet->findChild<QAbstractButton *>(control))
        return button->text();
    if (auto *label = sheet->findChild<QLabel *>(control))
        return label->text();
    if (auto *action = sheet->findChild<QAction *>(control))
        return action->text();
    // Failures return a marker string instead of failing, so QCOMPARE shows which page, list or
    // control was not found.
    return QStringLiteral("no control ") + control;
}
} // namespace

// Columns: the page's object name, the control, a column for list headings or -1, and the English
// and Czech texts.
void tst_Program::textsSwitchWithTheLanguage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("czech"); // written out: a lookup would pass with a file that fell back to English
    const QString web = QStringLiteral("WebSearchSheet");
    const QString chat = QStringLiteral("tabsheetChat");
    QTest::newRow("Search") << web << QStringLiteral("SearchButton") << -1 << QStringLiteral("&Search") << QStringLiteral("&Hledat");
    QTest::newRow("Abort") << web << QStringLiteral("AbortButton") << -1 << QStringLiteral("&Abort") << QString::fromUtf8("&Přerušit");
    QTest::newRow("Status") << web << QStringLiteral("Label1") << -1 << QStringLiteral("Status:") << QStringLiteral("Stav:");
    QTest::newRow("Copy path") << web << QStringLiteral("CopyPathToClipboard1") << -1 << QStringLiteral("&Copy Path To Clipboard")
                               << QString::fromUtf8("&Kopírovat cestu do schránky");
    QTest::newRow("song column") << web << QStringLiteral("SearchListview") << 0 << QStringLiteral("File") << QStringLiteral("Soubor");
    QTest::newRow("size column") << web << QStringLiteral("SearchListview") << 1 << QStringLiteral("Size") << QStringLiteral("Velikost");
    QTest::newRow("folder column") << web << QStringLiteral("SearchListview") << 4 << QStringLiteral("Folder") << QString::fromUtf8("Složka");
    QTest::newRow("Join") << chat << QStringLiteral("btnJoinChatChannel") << -1 << QStringLiteral("Join...") << QStringLiteral("Vstoupit...");
    QTest::newRow("Leave") << chat << QStringLiteral("btnLeaveChatChannel") << -1 << QStringLiteral("Leave") << QStringLiteral("Opustit");
}

// Each text is checked in English, then after switching to Czech, then again after switching back
// to English, so the change works in both directions.
void tst_Program::textsSwitchWithTheLanguage()
{
    QFETCH(QString, page);
    QFETCH(QString, control);
    QFETCH(int, column);
    QFETCH(QString, english);
    QFETCH(QString, czech);
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    app.program->FormShow();
    MainWindow &window = app.program->mainWindow();
    QCOMPARE(shownText(window, page, control, column), english);
    chooseLanguage(app, QStringLiteral("Czech"));
    QCOMPARE(shownText(window, page, control, column), czech);
    chooseLanguage(app, QStringLiteral("English"));
    QCOMPARE(shownText(window, page, control, column), english);
}

void tst_Program::chatLinesInTheChosenLanguage()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home, "[General]\r\nLanguage=German\r\n"));
    // A chat server on a port where nothing listens: the sign-on starts and fails.
    QVERIFY(writeFile(home.file(QStringLiteral("servers.ini")),
                      QStringLiteral("[servers]\nn0=Random DALnet serverSERVER:%1:1GROUP:DALnet\n").arg(testCommandLine().bind.toString()).toUtf8()));
    AppFixture app(home);
    // HomeSite points to the same address. UpdateCaptions is called after the setting is written.
    app.program->settings().writeString(Options, QStringLiteral("HomeSite"), QStringLiteral("http://%1:1").arg(testCommandLine().bind.toString()));
    app.program->captions().UpdateCaptions();
    auto *chat = app.program->mainWindow().findChild<ChatTab *>();
    QVERIFY(chat);
    app.program->node().chat().StartUpChatServer();
    const QString home0 = QStringLiteral("#velmssoftware");
    // Waits for the first line of the system pane of the home channel.
    QTRY_VERIFY(!chat->paneLines(home0, ChatTab::SystemPane).isEmpty());
    // That first line is the German sign-on notice naming the server address.
    QCOMPARE(chat->paneLines(home0, ChatTab::SystemPane).first(), QStringLiteral("Anmeldung am Chat-Server (%1)...").arg(testCommandLine().bind.toString()));
}

// In every visible list of every tab, the last column stretches to the viewport's right edge,
// while columns the user narrowed keep their width.
void tst_Program::lastColumnsStretch()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    QVERIFY(showWindowWithoutProfileDialog(app));
    MainWindow &window = app.program->mainWindow();
    QTabWidget *tabs = window.pages();
    int lists = 0;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        for (QTreeView *list : tabs->widget(i)->findChildren<QTreeView *>()) {
            // Lists that are hidden, for example on a page not shown, have no layout to check.
            if (!list->isVisible())
                continue;
            ++lists;
            QHeaderView *header = list->header();
            // Narrow columns the user set stay as they are; the last one takes the rest.
            for (int column = 0; column + 1 < header->count(); ++column)
                header->resizeSection(column, 40);
            // The last column on screen, found through its visual position, since sections may
            // have been moved.
            const int last = header->logicalIndex(header->count() - 1);
            // The right edge of the last section must meet the viewport's right edge exactly.
            QTRY_COMPARE(header->sectionViewportPosition(last) + header->sectionSize(last), list->viewport()->width());
            QCOMPARE(header->sectionSize(0), 40);
        }
    }
    // At least six lists must have been checked, so a lookup that found nothing cannot pass.
    QVERIFY(lists >= 6);
}

// Ctrl+PageDown and Ctrl+PageUp change tabs from whatever control has the focus, and both wrap
// around at the ends.
void tst_Program::ctrlPageKeysChangeTabs()
{
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    QVERIFY(showWindowWithoutProfileDialog(app, true));
    MainWindow &window = app.program->mainWindow();
    QTabWidget *tabs = window.pages();
    tabs->setCurrentIndex(MainWindow::ChatPage);
    // From whatever control the tab gives the focus to (command line, query boxes, lists).
    QStringList focused;
    // With 8 tabs the presses expect indexes 1 to 7 and then 0, because i % count turns the last
    // step back to the first tab.
    for (int i = 1; i <= tabs->count(); ++i) {
        // If no widget has the focus, the key goes to the window itself.
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        focused << focus->objectName();
        QTest::keyClick(focus, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), i % tabs->count());
    }
    // Starting from tab 0, the first Ctrl+PageUp wraps to the last tab. The following presses walk
    // down to 0.
    for (int i = tabs->count() - 1; i >= 0; --i) {
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(focus, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), i);
    }
    // The chat page's command line must have been one of the focused controls.
    QVERIFY2(focused.contains(QStringLiteral("editCommand")), qPrintable(focused.join(QLatin1Char(' '))));
}

// Two search fields, each with Return and with keypad Enter, make four rows.
void tst_Program::searchFieldsTakeReturn_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Structured bindings over the pairs give each field its page index.
    for (const auto &[page, field] : {std::pair{int(MainWindow::WebSearchPage), QStringLiteral("comboWebSearch")},
                                      std::pair{int(MainWindow::VarEdozizPage), QStringLiteral("editSearch")}}) {
        QTest::addRow("%s, Return", qPrintable(field)) << page << field << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("%s, keypad Enter", qPrintable(field)) << page << field << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
}

// Return or keypad Enter in either search field starts a search; with an empty query, the message
// about the missing search string is the proof.
void tst_Program::searchFieldsTakeReturn()
{
    QFETCH(int, page);
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    QVERIFY(showWindowWithoutProfileDialog(app, true));
    MainWindow &window = app.program->mainWindow();
    window.pages()->setCurrentIndex(page);
    QWidget *box = window.pages()->widget(page)->findChild<QWidget *>(field);
    QVERIFY(box);
    // For a combo box, the keys go to its line edit.
    if (auto *combo = qobject_cast<QComboBox *>(box))
        box = combo->lineEdit();
    box->setFocus();
    // An empty query: the search says what is missing, whichever field it was typed in.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(app.prompter.messages, QStringList{QStringLiteral("You must enter a search string!")});
}

// With a HomeSite set, the text names its index.html page. With the shipped site folder, the text
// names no address.
void tst_Program::tellAFriend_data()
{
    QTest::addColumn<QByteArray>("site");    // the HomeSite setting; empty: the site folder shipped
    QTest::addColumn<QString>("address");    // the address the text gives; empty: none
    QTest::newRow("web site") << QByteArray("HomeSite=http://www.example.org/cadenzo/\r\n")
                              << QStringLiteral("http://www.example.org/cadenzo/index.html");
    QTest::newRow("site folder") << QByteArray() << QString();
}

// Tell a friend opens a mailto address with subject and body. When no mail program starts, a
// message says so and a dialog shows the text to copy.
void tst_Program::tellAFriend()
{
    QFETCH(QByteArray, site);
    QFETCH(QString, address);
    TestHome home;
    QVERIFY(writeSettledSettings(home, site));
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    // The body ends with "You can download it from" and the address only when there is an address
    // to give.
    const QString body = address.isEmpty()
                             ? QStringLiteral("The easiest way to find and exchange mp3 files on the net. It's freeware!")
                             : QStringLiteral("The easiest way to find and exchange mp3 files on the net. It's freeware! You can download it from ")
                                   + address;

    // A mail program takes the mail.
    window.SpeedButton3Click();
    QCOMPARE(app.prompter.opened.size(), 1);
    const QUrl mail = app.prompter.opened.first();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    // FullyDecoded turns the escapes in the query back into the plain subject text.
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Check out Velm's Cadenzo!"));
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    QVERIFY(app.prompter.messages.isEmpty());

    // None does: a message says so, then the text comes in a box to copy from.
    app.prompter.openSucceeds = false;
    QString shown;
    // The script reads the shown text and clicks Copy, which puts the text on the prompter's
    // clipboard.
    app.prompter.dialogScripts[QStringLiteral("TellAFriendDialog")] = [&](QDialog &dialog) {
        shown = dialog.findChild<QPlainTextEdit *>(QStringLiteral("FriendText"))->toPlainText();
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("CopyButton")), Qt::LeftButton);
    };
    window.SpeedButton3Click();
    QCOMPARE(app.prompter.messages,
             QStringList{QStringLiteral("No mail program could be started. The text for your friend is shown next, so that you can copy it.")});
    QCOMPARE(app.prompter.modalDialogs, QStringList{QStringLiteral("TellAFriendDialog")});
    // The dialog text is the subject, a blank line and the body.
    QCOMPARE(shown, QStringLiteral("Check out Velm's Cadenzo!\n\n") + body);
    QCOMPARE(app.prompter.clipboard, shown);
    // A local file address is never offered to a friend.
    QVERIFY(!shown.contains(QStringLiteral("file:")));
}

// QTEST_MAIN creates the QApplication and runs every test slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_Program)
#include "tst_Program.moc"
