/*
 * Assembles the application around a ShareNode. The constructor builds the settings, language and
 * captions, then the main window and its dialogs. The compose steps create the node, put each tab
 * into the window, connect model signals to widgets and fill hooks_, which StartupSequence and the
 * dialogs call later. start() starts the two timers and shows the window; the shown signal queues
 * FormShow, which runs the startup sequence unless the window came back from the tray. A second
 * after start, DelayInitTimerTimer shows the first-run dialogs and then runs the work that waited
 * for them. Exit1Click and disclaimerExit set Exiting and close the window, and closedForExit
 * calls env_.quit.
 */
#include "gui/app/Program.h"

#include "gui/app/AboutTab.h"
#include "gui/app/DisclaimerDialog.h"
#include "gui/app/LoginForm.h"
#include "peer/PeerNetwork.h"
#include "app/ShareNode.h"
#include "library/SongDatabase.h"
#include "gui/app/MainWindow.h"
#include "gui/app/OptionsTab.h"
#include "gui/app/PortMappingForm.h"
#include "nat/PortMapper.h"
#include "gui/app/StartupSequence.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/ProgramFolder.h"
#include "core/Prompter.h"
#include "gui/app/ProxyDialog.h"
#include "core/Registry.h"
#include "peer/LoginWatchdog.h"
#include "engines/ftp/FtpServer.h"
#include "gui/library/ScanProgressDialog.h"
#include "gui/peer/MessageWindows.h"
#include "gui/peer/OnlineUsersTab.h"
#include "gui/transfer/DownloadsTab.h"
#include "gui/transfer/FavoritesTab.h"
#include "gui/transfer/LibraryFilesForm.h"
#include "gui/transfer/VarEdozizTab.h"
#include "transfer/DownloadQueue.h"
#include "transfer/DownloadRule.h"
#include "gui/chat/ChatTab.h"
#include "chat/ChatSession.h"
#include "transfer/PeerSearch.h"
#include "transfer/RemoteLibraries.h"
#include "transfer/SearchResultList.h"
#include "gui/ui/CutCellTips.h"
#include "gui/ui/SelectLanguageDialog.h"
#include "gui/ui/AdImage.h"
#include "gui/core/AddressOpener.h"
#include "gui/core/DesktopNotifications.h"
#include "peer/UserMessages.h"
#include "gui/core/TellAFriendDialog.h"
#include "ui/SortedListModel.h"
#include "ui/VersionCheck.h"
#include "gui/websearch/WebSearchTab.h"
#include "websearch/WebSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace {
const QString Options = QStringLiteral("Options");
const QString ProductName = QStringLiteral("Velm's Cadenzo");
constexpr int NotSignedOnTextId = 200;
constexpr int FilesSeenTextId = 235; // %1: the number of files
constexpr int DownloadFinishedTextId = 272;
constexpr int DownloadFailedTextId = 273;
constexpr int MessageFromTextId = 274; // %1: the sender's nick
} // namespace

Program::Program(const CommandLine &commandLine, Environment environment)
    : commandLine_(commandLine),
      env_(std::move(environment)),
      settings_(ProgramFolder::file(QStringLiteral("Cadenzo.ini"))),
      language_(ProgramFolder::file(QStringLiteral("Language/"))),
      captions_(settings_, language_)
{
    // FirstRun must be decided before anything writes the settings file.
    state_.FirstRun = !settings_.fileExists();
    // The filter is installed for the whole application and is parented to this Program, so it
    // lives as long as the Program does.
    qApp->installEventFilter(new CutCellTips(this));

    // The windows, in their fixed order: the main window (FormCreate), the disclaimer, the
    // profile dialog (with the profile work), the chat channel chooser (with the chat), the
    // language chooser and the proxy dialog.
    window_ = std::make_unique<MainWindow>(settings_, state_, env_.prompter, captions_);
    FormCreate();
    disclaimer_ = std::make_unique<DisclaimerDialog>(settings_, language_, window_.get());
    loginForm_ = std::make_unique<LoginForm>(settings_, captions_, env_.prompter, window_.get());
    languageDialog_ = std::make_unique<SelectLanguageDialog>(settings_, captions_, env_.prompter, window_.get());
    proxyDialog_ = std::make_unique<ProxyDialog>(settings_, env_.prompter, captions_, window_.get());
    // What the user confirms there is what the Options tab shows, and what Exit writes back.
    connect(proxyDialog_.get(), &ProxyDialog::confirmed, window_->optionsTab(), &OptionsTab::fill);

    // composeSharing must run first: it creates node_, which every later step uses, and it places
    // the Online Users and Var Edoziz pages that composePresentation and composeFavorites look up
    // with qobject_cast.
    composeSharing();
    composeFavorites();
    composePresentation();
    composeNotifications();

    // Built only after the compose steps, because it holds *node_ and the hooks they filled.
    startup_ = std::make_unique<StartupSequence>(
        StartupSequence::Parts{settings_, captions_, columns_, *window_, state_, hooks_, *node_});

    connect(window_.get(), &MainWindow::shown, this, [this] {
        // After the window is on screen, as the event that showed it ends.
        QMetaObject::invokeMethod(this, &Program::FormShow, Qt::QueuedConnection);
    });
    connect(window_.get(), &MainWindow::exitRequested, this, &Program::Exit1Click);
    connect(window_.get(), &MainWindow::closedForExit, this, [this] { callHook(env_.quit); });
    connect(window_->optionsTab(), &OptionsTab::profileChangeRequested, this, &Program::Button1Click);
    connect(window_->optionsTab(), &OptionsTab::languageChangeRequested, this, &Program::Button2Click);
    connect(disclaimer_.get(), &DisclaimerDialog::exitRequested, this, &Program::disclaimerExit);

    // DelayInitTimer fires once, one second after start(); Timer4 repeats every second for the
    // About tab's client count.
    DelayInitTimer.setObjectName(QStringLiteral("DelayInitTimer"));
    DelayInitTimer.setInterval(1000);
    DelayInitTimer.setSingleShot(true);
    connect(&DelayInitTimer, &QTimer::timeout, this, &Program::DelayInitTimerTimer);
    Timer4.setObjectName(QStringLiteral("Timer4"));
    Timer4.setInterval(1000);
    connect(&Timer4, &QTimer::timeout, this, &Program::Timer4Timer);
}

Program::~Program()
{
    // The windows show the share node's lists and ask them for rows while they close: they end
    // first, the dialogs (the main window's children) before the main window.
    startup_.reset();
    proxyDialog_.reset();
    languageDialog_.reset();
    loginForm_.reset();
    disclaimer_.reset();
    window_.reset();
}

void Program::FormCreate()
{
    guarded("FormCreate", [&] {
        state_.TrayRestored = false;
        RegisterInstall(env_.registry, QStringLiteral("4.0"), env_.executablePath);
    });
}

SongDatabase &Program::songs() { return node_->songs(); }
TFtpServer &Program::fileServer() { return node_->fileServer(); }
PeerNetwork &Program::peerNetwork() { return node_->peerNetwork(); }

void Program::composeSharing()
{
    // Every later use of node_ in the compose steps depends on this line.
    node_ = std::make_unique<ShareNode>(ShareNode::Parts{settings_, commandLine_, state_, env_.random});
    // The scan's progress dialog belongs to the window the user works in: the profile dialog
    // when its "&Apply" rescans, else the main window.
    node_->setScanRunner([this](TLocalSongs &songs) {
        // While a modal dialog is open, for example the profile dialog during "&Apply", the scan's
        // progress dialog goes over it; otherwise it goes over the main window.
        QWidget *modal = QApplication::activeModalWidget();
        return ScanProgressDialog::runScan(songs, modal ? modal : window_.get(), QString(), language_.Translate(FilesSeenTextId));
    });
    // The node's exit goes through Exit1Click, so it saves the same settings as the tray's Exit.
    node_->setExitAction([this] { Exit1Click(); });
    connect(node_.get(), &ShareNode::traceLine, window_->aboutTab(), &AboutTab::appendTrace);
    composePortMapping();

    PeerNetwork &peer = node_->peerNetwork();
    OnlineUsersTab *onlineUsers = OnlineUsersTab::create(peer.model(), captions_, columns_);
    window_->setPage(MainWindow::OnlineUsersPage, onlineUsers);
    composeSearchAndMessages(*onlineUsers);
    composeWebSearch();
    composeChat();
    // A failed login brings the message and the profile dialog up through LoginTimerTimer.
    connect(&peer, &PeerNetwork::loginFailed, this, &Program::LoginTimerTimer);
    connect(&peer, &PeerNetwork::statusTextChanged, window_.get(), &MainWindow::setStatusTextId);
    connect(&peer, &PeerNetwork::onlineTotalsChanged, window_->aboutTab(), &AboutTab::setOnlineTotals);

    loginForm_->setApplyAction([this](const UserProfile &profile) { applyProfile(profile); });

    hooks_.fillProfileDialog = [this](const UserProfile &) { loginForm_->fill(LoginForm::storedForDialog(settings_)); };
    hooks_.clearProfileConnectionType = [this] { loginForm_->clearConnectionType(); };
    hooks_.showProfileDialog = [this] { env_.prompter.runModal(*loginForm_); };
    // Work is put off only while DelayInitTimer is still pending and a first-run dialog or the
    // disclaimer is due. On a first run, FirstTime reads true, so the profile dialog waits and
    // DelayInitTimerTimer runs it after the other dialogs; in any other case it runs at once.
    hooks_.afterFirstRunDialogs = [this](std::function<void()> then) {
        if (DelayInitTimer.isActive() && firstRunDialogsDue())
            afterFirstRunDialogs_.append(std::move(then));
        else
            then();
    };
}

bool Program::firstRunDialogsDue() const
{
    // Missing keys count as due: FirstTime defaults to true and AcceptTerms to false.
    return settings_.readBool(Options, QStringLiteral("FirstTime"), true) || !settings_.readBool(Options, QStringLiteral("AcceptTerms"), false);
}

void Program::composePresentation()
{
    // Entering the Online Users tab forgets the user list's sort column.
    if (auto *onlineUsers = qobject_cast<OnlineUsersTab *>(window_->pages()->widget(MainWindow::OnlineUsersPage)))
        window_->onPageEntered(MainWindow::OnlineUsersPage, [onlineUsers] { onlineUsers->sortedUsers()->resetTag(); });

    // Parented to this Program; the hook keeps only the raw pointer.
    auto *versionCheck = new VersionCheck(settings_, env_.registry, env_.prompter, this);
    hooks_.checkNewVersions = [versionCheck] { versionCheck->CheckNewVersions(); };

    auto *banner = new TAdImage(env_.prompter, [this](const QString &address) {
        CallBrowserOrShow(env_.prompter, language_, address);
    });
    window_->setBanner(banner);
    banner->start();
    // Without a proxy, the banner gets an empty host and port 80.
    hooks_.startBanner = [banner](const std::optional<HostAndPort> &proxy) {
        banner->setProxy(proxy ? proxy->host : QString(), proxy ? proxy->port : 80);
    };
}

void Program::composeSearchAndMessages(OnlineUsersTab &onlineUsers)
{
    // The hook is read when the dialog is asked for, not now, because showProfileDialog is
    // assigned later in composeSharing.
    const auto profileDialog = [this] { callHook(hooks_.showProfileDialog); };

    auto *search = new VarEdozizTab(node_->peerSearch(), state_.searchChoices, env_.prompter);
    search->attach(captions_, columns_);
    window_->setPage(MainWindow::VarEdozizPage, search, search->searchEdit());
    window_->onPageEntered(MainWindow::VarEdozizPage, [search] { search->markUnsorted(); });
    connect(search, &VarEdozizTab::profileDialogRequested, this, profileDialog);
    // When a search finishes, its done text in the current language goes to the status bar.
    connect(&node_->peerSearch(), &PeerSearch::finished, window_.get(),
            [this] { window_->setStatusText(node_->peerSearch().doneText(language_)); });
    hooks_.applySearchChoices = [search](const SearchChoices &choices) { search->applyChoices(choices); };

    // Message windows flash the tray icon through this callback while a message is shown.
    messageWindows_ = std::make_unique<MessageWindows>(node_->messages(), env_.prompter,
                                                       [this](bool on) { window_->setTrayFlashing(on); });
    connect(messageWindows_.get(), &MessageWindows::profileDialogRequested, this, profileDialog);
    connect(&onlineUsers, &OnlineUsersTab::sendMessageRequested, messageWindows_.get(),
            &MessageWindows::SendMessage_ButtonClick);
    composeDownloads(*search);
}

void Program::composeDownloads(VarEdozizTab &search)
{
    DownloadQueue &downloads = node_->downloads();
    auto *tab = new DownloadsTab(downloads, env_.prompter);
    tab->attach(captions_);
    window_->setPage(MainWindow::DownloadsPage, tab, tab->listView());
    window_->onPageEntered(MainWindow::DownloadsPage, [tab] { tab->markUnsorted(); });
    connect(&downloads, &DownloadQueue::traceLine, window_->aboutTab(), &AboutTab::appendTrace);

    // The whole result list is passed, with its size as the count.
    connect(&search, &VarEdozizTab::downloadRequested, this, [this, &downloads](const QList<TSearchResult> &results) {
        guarded("Button_DownloadClick", [&] { downloadChosen(downloads, env_.prompter, results, results.size()); });
    });
}

void Program::composeFavorites()
{
    RemoteLibraries &libraries = node_->remoteLibraries();
    // One LibraryDownloads is shared by the favorites tab and the online user files form.
    libraryDownloads_ = std::make_unique<LibraryDownloads>(libraries.fetched(), node_->downloads(), env_.prompter);

    auto *favorites = new FavoritesTab(libraries, *libraryDownloads_, env_.prompter);
    favorites->attach(captions_, columns_);
    window_->setPage(MainWindow::FavoritesPage, favorites, favorites->favoritesView());
    window_->onPageEntered(MainWindow::FavoritesPage, [favorites] { favorites->TabSheet6Enter(); });

    // The Online Users tab shows the chosen user's files beside the user list.
    auto *onlineUsers = qobject_cast<OnlineUsersTab *>(window_->pages()->widget(MainWindow::OnlineUsersPage));
    auto *userFiles = new LibraryFilesForm(libraries.onlineUserFiles(), *libraryDownloads_,
                                           {QStringLiteral("UsersOnlineFilesListView"), SortedList::UsersOnlineFilesListView,
                                            LibraryDownloads::Match::SameNameInListOfSameLength,
                                            "UsersOnlineFilesListViewDblClick", "Button6Click"});
    userFiles->attach(captions_, columns_, QStringLiteral("Uof"));
    auto *pane = new QVBoxLayout(onlineUsers->userFilesPane());
    pane->setContentsMargins(0, 0, 0, 0);
    pane->addWidget(userFiles);
    // Each change of the selected user makes the files pane load that user's library.
    connect(onlineUsers->usersView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [&libraries, onlineUsers] { libraries.onlineUserFiles().chooseUser(onlineUsers->selectedNick()); });
    connect(onlineUsers->downloadSelectedButton(), &QPushButton::clicked, userFiles, &LibraryFilesForm::downloadSelected);
    connect(onlineUsers, &OnlineUsersTab::addToFavoritesRequested, this,
            [&libraries](const QStringList &nicks) { libraries.addUsersToFavorites(nicks, "AddToFavorites_ButtonClick"); });
    // The search tab is found only because composeSharing placed it before this step ran.
    if (auto *search = qobject_cast<VarEdozizTab *>(window_->pages()->widget(MainWindow::VarEdozizPage))) {
        connect(search, &VarEdozizTab::addToFavoritesRequested, this,
                [&libraries](const QString &nick) { libraries.addUsersToFavorites({nick}, "AddToFavorites2Click"); });
    }

    constexpr int FetchingTextId = 132;
    constexpr int FetchedTextId = 133;
    // While a library is fetched, the status bar shows text 132, a space, the nick and "...".
    connect(&libraries.fetched(), &FetchedLibraries::fetchStarted, window_.get(), [this](const QString &nick) {
        window_->setStatusText(language_.Translate(FetchingTextId) + QLatin1Char(' ') + nick + QStringLiteral("..."));
    });
    connect(&libraries.fetched(), &FetchedLibraries::fetchEnded, window_.get(), [this] { window_->setStatusTextId(FetchedTextId); });
}

void Program::composeWebSearch()
{
    auto *webSearch = new WebSearchTab(node_->webSearch(), env_.prompter);
    // The download manager's path is looked up in the registry only when the saver asks for it.
    node_->webSearch().saver().setManagerLookup([&registry = env_.registry] { return GetGoZillaPath(registry); });
    webSearch->attach(captions_);
    window_->setPage(MainWindow::WebSearchPage, webSearch, webSearch->queryBox());
    // An empty data file gets a message; the run goes on.
    if (node_->webSearch().dataFileEmpty())
        env_.prompter.message(QStringLiteral("Couldn't find Cadenzo.dat. Please reinstall Velm's Cadenzo."));
}

void Program::composeChat()
{
    ChatSession &chat = node_->chat();
    auto *page = new ChatTab(chat, env_.prompter);
    page->setTranslate([this](int id) { return language_.Translate(id); });
    captions_.addText(page->joinButton(), ChatTab::JoinTextId);
    captions_.addText(page->leaveButton(), ChatTab::LeaveTextId);
    window_->setPage(MainWindow::ChatPage, page, page->commandLine());
    hooks_.loadUglyWords = [&chat] { chat.LoadUglyWords(); };
    hooks_.startChat = [&chat] { chat.StartUpChatServer(); };
    connect(proxyDialog_.get(), &ProxyDialog::confirmed, &chat, &ChatSession::useSocksProxy);
}

void Program::composeNotifications()
{
    // Without a notification service, the tray's balloon where there is a tray.
    notifications_ = new DesktopNotifications(settings_, [this](const QString &summary, const QString &body) {
        QSystemTrayIcon *tray = window_->trayIcon();
        // A balloon appears only when a tray exists, the icon is visible and the platform supports
        // messages; otherwise the notification is dropped.
        if (QSystemTrayIcon::isSystemTrayAvailable() && tray->isVisible() && QSystemTrayIcon::supportsMessages())
            tray->showMessage(summary, body);
    }, this);
    QCheckBox *check = window_->optionsTab()->notificationsCheck();
    // Set before the connection, so loading the stored value does not call setEnabled back.
    check->setChecked(notifications_->isEnabled());
    connect(check, &QCheckBox::toggled, notifications_, &DesktopNotifications::setEnabled);

    DownloadQueue &downloads = node_->downloads();
    connect(&downloads, &DownloadQueue::downloadEnded, notifications_, [this, &downloads](const QString &path) {
        // An aborted download has no record left: the user knows.
        const DownloadRecord *record = downloads.recordOf(path);
        if (!record)
            return;
        const QString file = QFileInfo(path).fileName();
        // Only finished and failed downloads notify; any other status stays silent.
        if (record->status == DownloadRecord::Status::Done)
            notifications_->notify(language_.Translate(DownloadFinishedTextId), file);
        else if (record->status == DownloadRecord::Status::Failed)
            notifications_->notify(language_.Translate(DownloadFailedTextId), file + QStringLiteral(": ") + record->failureReason);
    });
    connect(&node_->messages(), &UserMessages::messageArrived, notifications_, [this](const QString &nick, const QString &message) {
        // The message window shows it where the main window is in view.
        if (window_->isHidden() || window_->isMinimized())
            notifications_->notify(QString(language_.Translate(MessageFromTextId)).replace(QLatin1String("%1"), nick), message);
    });
}

void Program::composePortMapping()
{
    PortMappingForm *form = window_->optionsTab()->portMapping();
    // setMapPorts blocks the check box's signal, so loading the stored value does not reach
    // node_->setMapPorts below.
    form->setMapPorts(node_->ports().mapPorts);
    form->setPorts(node_->ports().sharePort, node_->ports().passivePorts);
    connect(&node_->portMapper(), &PortMapper::stateChanged, form, &PortMappingForm::showState);
    connect(form, &PortMappingForm::mapPortsToggled, this, [this](bool on) {
        guarded("MapPortsCheckClick", [&] { node_->setMapPorts(on); });
    });
    // A port that another computer holds is said once, in the status bar.
    connect(&node_->portMapper(), &PortMapper::portRefused, this, [this](const QString &message) {
        window_->setStatusText(message);
    });
}

void Program::applyProfile(const UserProfile &profile)
{
    // The order is: store the profile, start the chat, rescan if the songs belong to another
    // folder (after a notice), clear the user list, show status 134, then sign on.
    state_.profile = profile;
    callHook(hooks_.startChat);
    if (!node_->songs().isFor(profile.sharedFolder)) {
        env_.prompter.message(language_.Translate(LoginForm::ScanNoticeTextId));
        node_->scan(profile.sharedFolder);
    }
    node_->peerNetwork().clearOnlineUsers();
    window_->setStatusTextId(134);
    node_->signOn();
}

void Program::LoginTimerTimer(const QString &message)
{
    guarded("LoginTimerTimer", [&] {
        env_.prompter.message(translatedLoginFailure(message));
        // "&Apply" signs on afresh (and says so); after "&Cancel" no sign-on is under way.
        if (env_.prompter.runModal(*loginForm_) != QDialog::Accepted)
            window_->setStatusTextId(NotSignedOnTextId);
    });
}

QString Program::translatedLoginFailure(const QString &message) const
{
    // Only the watchdog's two known messages are translated; any other message is shown as it
    // came. For example, an unreachable message built for the same server string becomes text 219
    // with that server in place of %1.
    if (message == LoginWatchdog::failureMessage())
        return language_.Translate(218);
    const QString server = userServerAddress(commandLine_, settings_).toString();
    if (message == LoginWatchdog::unreachableMessage(server))
        return language_.Translate(219).arg(server);
    return message;
}

void Program::start()
{
    DelayInitTimer.start();
    Timer4.start();
    window_->show();
    // A negative start page means none was asked for.
    if (commandLine_.startPage >= 0) {
        // Placed after FormShow, which makes Var Edoziz the active page.
        QMetaObject::invokeMethod(this, [this] {
            window_->pages()->setCurrentIndex(commandLine_.startPage);
        }, Qt::QueuedConnection);
    }
}

void Program::FormShow()
{
    guarded("FormShow", [&] {
        // The startup sequence is skipped when the window was shown again from the tray.
        if (!state_.TrayRestored)
            startup_->run();
        askTellAFriend();
    });
}

void Program::askTellAFriend()
{
    // Asked on no first run, and otherwise only when env_.random(20) returns 0.
    if (state_.FirstRun || env_.random(20) != 0)
        return;
    if (!env_.prompter.askYesNo(ProductName, language_.Translate(142) + QLatin1Char(' ') + ProductName + QLatin1Char('?')))
        return;
    TellAFriendDialog::tell(env_.prompter, language_, HomeSite::homePage(settings_), window_.get());
}

void Program::DelayInitTimerTimer()
{
    guarded("DelayInitTimerTimer", [&] {
        // Stopping the single-shot timer makes isActive() false, so afterFirstRunDialogs stops
        // deferring from here on.
        DelayInitTimer.stop();
        // The disclaimer's "&Exit", Exit from the tray or SIGTERM may come while one of these
        // dialogs is open: the rest are not shown, and an unfinished first run stays unfinished.
        const auto ending = [this] { return state_.Terminating || state_.Exiting; };
        // The language, disclaimer and proxy dialogs come in that order. FirstTime is cleared only
        // after all three have run without an exit, so an interrupted first run starts over on the
        // next run.
        if (settings_.readBool(Options, QStringLiteral("FirstTime"), true)) {
            for (QDialog *dialog : {static_cast<QDialog *>(languageDialog_.get()), static_cast<QDialog *>(disclaimer_.get()),
                                    static_cast<QDialog *>(proxyDialog_.get())}) {
                if (ending())
                    return;
                env_.prompter.runModal(*dialog);
            }
            if (ending())
                return;
            callHook(hooks_.clearProfileConnectionType);
            settings_.writeBool(Options, QStringLiteral("FirstTime"), false);
        }
        // The disclaimer comes again on any run until the terms are accepted.
        if (!ending() && !settings_.readBool(Options, QStringLiteral("AcceptTerms"), false))
            env_.prompter.runModal(*disclaimer_);
        // What waited for these dialogs (the profile dialog of a first run) comes after them.
        const QList<std::function<void()>> waiting = std::exchange(afterFirstRunDialogs_, {});
        for (const auto &then : waiting) {
            if (!ending())
                then();
        }
    });
}

void Program::Exit1Click()
{
    if (state_.Exiting)
        return; // a second SIGTERM, or Exit chosen twice
    guarded("Exit1Click", [&] {
        state_.Exiting = true;
        // The node signs off before the placement, columns, search choices and proxy fields are
        // written.
        node_->signOff();
        window_->savePlacement(settings_);
        columns_.save(settings_);
        const SearchChoices &c = state_.searchChoices;
        const QString general = QStringLiteral("General_Options");
        settings_.writeInteger(general, QStringLiteral("MinBitrate"), c.minBitrate);
        settings_.writeInteger(general, QStringLiteral("MinFrequency"), c.minFrequency);
        settings_.writeInteger(general, QStringLiteral("MinSpeed"), c.minSpeed);
        window_->optionsTab()->proxyFields().write(settings_);
    });
    // Set again outside guarded, so the window still closes as an exit even if saving failed.
    state_.Exiting = true;
    window_->close();
}

void Program::disclaimerExit()
{
    // Terminating is set even when an exit is already under way, so the first-run dialog loop
    // stops either way.
    state_.Terminating = true;
    if (state_.Exiting)
        return;
    guarded("disclaimer/Button2Click", [&] {
        // Sign-off happens only if a sign-on was sent.
        if (node_->peerNetwork().hasSentSignOn())
            node_->signOff();
    });
    // Closing the window for good ends the run; the tray icon goes with it.
    state_.Exiting = true;
    window_->close();
}

void Program::endEventLoop() { QCoreApplication::exit(0); }

void Program::Timer4Timer()
{
    guarded("Timer4Timer", [&] {
        // The About tab's client count is refreshed on each tick of Timer4.
        window_->aboutTab()->setFileServerClientCount(node_->fileServer().clientCount());
    });
}

void Program::Button1Click()
{
    guarded("Button1Click", [&] { callHook(hooks_.showProfileDialog); });
}

void Program::Button2Click()
{
    guarded("Button2Click", [&] { env_.prompter.runModal(*languageDialog_); });
}

// Raising the window does what the tray's "&Open" does.
void Program::raiseWindow() { window_->Open1Click(); }
