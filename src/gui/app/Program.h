#pragma once

#include "app/CommandLine.h"
#include "core/RunState.h"
#include "gui/app/StartupHooks.h"
#include "core/IniSettings.h"
#include "core/Random.h"
#include "gui/ui/CaptionTable.h"
#include "ui/ColumnLayout.h"
#include "ui/Language.h"

#include <QObject>
#include <QList>
#include <QTimer>

#include <functional>
#include <memory>

class DesktopNotifications;
class DisclaimerDialog;
class LibraryDownloads;
class LoginForm;
class MainWindow;
class MessageWindows;
class OnlineUsersTab;
class PeerNetwork;
class ShareNode;
class SongDatabase;
class TFtpServer;
class VarEdozizTab;
class Prompter;
class ProxyDialog;
class Registry;
class SelectLanguageDialog;
class StartupSequence;

// The running desktop program: it owns every long-lived object for the whole run (settings,
// language, caption table, column layout, the main window and the dialogs, and the share node
// with the song database, the file server and the peer network) and wires the windows to them.
// Later subsystems are created in the constructor after the windows. The share node starts and
// ends sharing itself; the windows, dialogs and the chat join the start-up through hooks().
class Program : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        Prompter &prompter;
        Registry &registry;
        RandomSource random;               // the program's one random source
        std::function<void()> quit;        // ends the event loop (endEventLoop)
        QString executablePath;            // for RegisterInstall
    };

    // Creates the main window (FormCreate) and then the dialogs, in their fixed order. The
    // program folder (ProgramFolder::use) must be chosen before.
    Program(const CommandLine &commandLine, Environment environment);
    ~Program() override;

    // How the desktop program ends its run: every event loop returns at once, also the modal
    // dialogs' (the first-run dialogs, the profile dialog), and no window can veto it.
    static void endEventLoop();

    // Shows the main window; FormShow follows from the event loop, the first-run dialogs one
    // second later (DelayInitTimer).
    void start();

    const CommandLine &commandLine() const { return commandLine_; }
    IniSettings &settings() { return settings_; }
    Language &language() { return language_; }
    CaptionTable &captions() { return captions_; }
    ColumnLayout &columns() { return columns_; }
    RunState &state() { return state_; }
    StartupHooks &hooks() { return hooks_; }
    Prompter &prompter() { return env_.prompter; }
    MainWindow &mainWindow() { return *window_; }
    MessageWindows &messageWindows() { return *messageWindows_; }
    DisclaimerDialog &disclaimer() { return *disclaimer_; }
    LoginForm &loginForm() { return *loginForm_; }
    ShareNode &node() { return *node_; }
    SongDatabase &songs();
    TFtpServer &fileServer();
    PeerNetwork &peerNetwork();
    SelectLanguageDialog &languageDialog() { return *languageDialog_; }
    ProxyDialog &proxyDialog() { return *proxyDialog_; }
    QTimer &delayInitTimer() { return DelayInitTimer; }

    void FormShow();
    void DelayInitTimerTimer();
    void Exit1Click();
    // The disclaimer's "&Exit": the program ends without saving anything, but signs off first
    // when a sign-on went out, so the user is not listed until the server's time-out.
    void disclaimerExit();
    // After every show when this is not the first run: one chance in twenty to ask the user to
    // tell a friend.
    void askTellAFriend();
    void Timer4Timer();
    void Button1Click(); // Options: the profile's "&Change"
    void Button2Click(); // Options: the language's "&Change"
    // Another start with the same program folder: reopen the window as the tray's "&Open" does.
    void raiseWindow();

private:
    void FormCreate();
    // The share node (song database, file server, peer network, control socket) joins the
    // windows, the start-up and exit.
    void composeSharing();
    // The Var Edoziz tab, the message windows and the Online Users tab's message button.
    void composeSearchAndMessages(OnlineUsersTab &onlineUsers);
    // List sorting, the version check and the banner.
    void composePresentation();
    // The Download Progress tab, and downloads started from the Var Edoziz results.
    void composeDownloads(VarEdozizTab &search);
    // The favourites tab and the Online Users tab's files over the share node's remote
    // libraries, with their downloads and the status bar's fetch texts.
    void composeFavorites();
    // The Web Search tab over the share node's web search.
    void composeWebSearch();
    // The Chat page on the share node's chat, which start-up and the profile's "&Apply" start.
    void composeChat();
    // Desktop notifications of downloads that end and of messages that arrive while the window
    // is hidden, with the Options tab's check box.
    void composeNotifications();
    // The Options tab's router group over the node's port mappings.
    void composePortMapping();
    // The profile dialog's "&Apply" once the profile is stored: chat, rescan when the folder
    // changed, and a fresh sign-on.
    void applyProfile(const UserProfile &profile);
    void LoginTimerTimer(const QString &message);
    // The watchdog's message in the chosen language.
    QString translatedLoginFailure(const QString &message) const;
    // The first-run dialogs (or the disclaimer alone, until accepted) open with DelayInitTimer.
    bool firstRunDialogsDue() const;

    CommandLine commandLine_;
    Environment env_;
    RunState state_;
    StartupHooks hooks_;
    IniSettings settings_;
    Language language_;
    CaptionTable captions_;
    ColumnLayout columns_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<DisclaimerDialog> disclaimer_;
    std::unique_ptr<LoginForm> loginForm_;
    std::unique_ptr<ShareNode> node_;
    std::unique_ptr<MessageWindows> messageWindows_;
    DesktopNotifications *notifications_ = nullptr;
    std::unique_ptr<LibraryDownloads> libraryDownloads_;
    std::unique_ptr<SelectLanguageDialog> languageDialog_;
    std::unique_ptr<ProxyDialog> proxyDialog_;
    std::unique_ptr<StartupSequence> startup_;
    QTimer DelayInitTimer;
    QTimer Timer4;
    // Work that waits until the first-run dialogs have closed.
    QList<std::function<void()>> afterFirstRunDialogs_;
};
