/*
 * Builds the main window: a tab widget with one page per Tabs entry, a bottom bar with a banner
 * slot and three link buttons, a status label, and a tray icon with a flash timer and a menu. Most
 * pages start as empty placeholders that other code swaps in through setPage. Other code also adds
 * page-entry and resize callbacks to lists that PageControl1Change and FormResize run. Placement
 * is read from and written to the Options section as the frame's corner plus the client size.
 * Closing only hides the window unless RunState says the program is exiting.
 */
#include "gui/app/MainWindow.h"

#include "gui/app/AboutTab.h"
#include "gui/app/AppIcon.h"
#include "gui/app/OptionsTab.h"
#include "core/RunState.h"
#include "gui/app/WindowPlacement.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/IniSettings.h"
#include "gui/core/AddressOpener.h"
#include "gui/core/TellAFriendDialog.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"

#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {
const QString Options = QStringLiteral("Options");
constexpr int HomePageTextId = 206;

// Tab captions in tab order: object name of the page and text id.
struct TabCaption
{
    const char *pageName;
    // The English caption is shown until the CaptionTable applies the text with this id.
    const char *english;
    int id;
};
// A page's index must match the page constants such as OptionsPage and AboutPage, since the
// constructor and PageControl1Change pick pages by index.
constexpr TabCaption Tabs[] = {
    {"tabsheetChat", "Chat", 74},
    {"TabSheet8", "Web Search", 92},
    {"TabSheet1", "Var Edoziz", 75},
    {"TabSheet5", "Online Users", 102},
    {"TabSheet6", "Favorite Online Users", 108},
    {"TabSheet2", "Download Progress", 99},
    {"TabSheet3", "Options", 111},
    {"TabSheet4", "About", 113},
};
} // namespace

MainWindow::MainWindow(IniSettings &settings, RunState &state, Prompter &prompter, CaptionTable &captions,
                       QWidget *parent)
    : QMainWindow(parent), settings_(settings), state_(state), prompter_(prompter), captions_(captions)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velm's Cadenzo"));
    setWindowIcon(appIcon());

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    options_ = new OptionsTab(prompter, captions, PageControl1);
    about_ = new AboutTab(PageControl1);
    for (int i = 0; i < PageCount; ++i) {
        // Options and About are real widgets, and every other index gets a named placeholder.
        // focusOf_ and entered_ gain one slot per page, so later lookups by tab index stay in
        // range.
        QWidget *page = i == OptionsPage ? options_ : i == AboutPage ? static_cast<QWidget *>(about_) : makePlaceholder(Tabs[i].pageName);
        PageControl1->addTab(page, QString::fromLatin1(Tabs[i].english));
        captions.addTab(PageControl1, i, Tabs[i].id);
        focusOf_.append(nullptr);
        entered_.append(QList<std::function<void()>>());
    }

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(makeBottomBar(captions));
    setCentralWidget(central);

    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // A long status text is cut rather than widening the window.
    StatusBar1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(StatusBar1, 1);
    // The status label is tagged, so the CaptionTable can retranslate it when its tag holds a text
    // id.
    captions.addTagged(StatusBar1, [this](const QString &text) { StatusBar1->setText(text); });

    makeTray();
    about_->setHomePage(HomeSite::homePage(settings_));
    captions.addCustom(about_, [this](const Language &language) { about_->setHomePageLabel(language.Translate(HomePageTextId)); });
    // The label named Label8 inside AboutTab is captioned only if it is found.
    if (auto *beta = about_->findChild<QLabel *>(QStringLiteral("Label8")))
        captions.addText(beta, 231);
    connect(PageControl1, &QTabWidget::currentChanged, this, &MainWindow::PageControl1Change);
    // Ctrl+PageDown and Ctrl+PageUp step through the tabs, as Ctrl+Tab and Ctrl+Shift+Tab do,
    // wherever the focus is in the window.
    for (const auto &[key, step] : {std::pair{Qt::Key_PageDown, 1}, std::pair{Qt::Key_PageUp, -1}}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] {
            const int count = PageControl1->count();
            // Adding count before the modulo keeps the index non-negative. With 8 tabs, going back
            // from tab 0 gives (0 - 1 + 8) % 8 = 7, the last tab.
            PageControl1->setCurrentIndex((PageControl1->currentIndex() + step + count) % count);
        });
    }
    connect(about_, &AboutTab::homePageClicked, this, [this] {
        guarded("About_HomePage_LabelClick", [&] { CallBrowserOrShow(prompter_, captions_.language(), HomeSite::homePage(settings_)); });
    });
    connect(about_, &AboutTab::bugAddressClicked, this, [this] {
        guarded("Label9Click", [&] {
            CallBrowserOrShow(prompter_, captions_.language(), QStringLiteral("mailto:") + QString::fromLatin1(AboutTab::BugReportAddress));
        });
    });
    resize(630, 470);
}

MainWindow::~MainWindow() = default;

QWidget *MainWindow::makePlaceholder(const char *objectName)
{
    auto *page = new QWidget(PageControl1);
    page->setObjectName(QString::fromLatin1(objectName));
    return page;
}

QWidget *MainWindow::makeBottomBar(CaptionTable &captions)
{
    auto *bar = new QWidget(this);
    auto *panel = new QGroupBox(bar);
    panel->setObjectName(QStringLiteral("Panel_Banner"));
    auto *sponsor = new QLabel(QStringLiteral("Please visit our sponsor:"), panel);
    sponsor->setObjectName(QStringLiteral("Label3"));
    bannerPlace_ = new QWidget(panel);
    bannerPlace_->setObjectName(QStringLiteral("BannerPlace"));
    // The slot has a fixed size of 468 by 60, and setBanner later places a widget centred inside
    // it.
    bannerPlace_->setFixedSize(468, 60);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    panelLayout->addWidget(sponsor);
    panelLayout->addWidget(bannerPlace_, 0, Qt::AlignHCenter);

    auto *buttons = new QVBoxLayout;
    const struct
    {
        const char *name;
        const char *text;
        int id;
        // Each row carries a member-function pointer, so a single loop creates, names, connects
        // and captions all three buttons.
        void (MainWindow::*click)();
    } bottomButtons[] = {
        {"SpeedButton2", "Home Site", 136, &MainWindow::SpeedButton2Click},
        {"SpeedButton3", "Tell a Friend!", 137, &MainWindow::SpeedButton3Click},
        {"SpeedButton1", "Help", 138, &MainWindow::SpeedButton1Click},
    };
    for (const auto &b : bottomButtons) {
        auto *button = new QPushButton(QString::fromLatin1(b.text), bar);
        button->setObjectName(QString::fromLatin1(b.name));
        connect(button, &QPushButton::clicked, this, b.click);
        captions.addText(button, b.id);
        buttons->addWidget(button);
    }

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);
    captions.addText(sponsor, 114);
    return bar;
}

void MainWindow::makeTray()
{
    CoolTrayIcon1 = new QSystemTrayIcon(appIcon(), this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    trayFlash_ = new QTimer(this);
    trayFlash_->setObjectName(QStringLiteral("TrayFlashTimer"));
    // Every 400 ms the tray icon switches between the normal icon and its 32-pixel Disabled-mode
    // pixmap, and appIcon() is fetched anew on each tick.
    trayFlash_->setInterval(400);
    connect(trayFlash_, &QTimer::timeout, this, [this] {
        trayDimmed_ = !trayDimmed_;
        const QIcon icon = appIcon();
        CoolTrayIcon1->setIcon(trayDimmed_ ? QIcon(icon.pixmap(32, QIcon::Disabled)) : icon);
    });
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *open = trayMenu_->addAction(QStringLiteral("&Open"));
    open->setObjectName(QStringLiteral("Open1"));
    trayMenu_->addSeparator();
    QAction *site = trayMenu_->addAction(QStringLiteral("&Velm's Software"));
    site->setObjectName(QStringLiteral("VozodEvurovad1"));
    QAction *exit = trayMenu_->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("Exit1"));
    CoolTrayIcon1->setContextMenu(trayMenu_);
    // The actions are captured by pointer; they are owned by the menu.
    captions_.addCustom(trayMenu_, [open, site, exit](const Language &language) {
        open->setText(language.Translate(232));
        site->setText(language.Translate(233));
        exit->setText(language.Translate(234));
    });
    connect(open, &QAction::triggered, this, &MainWindow::Open1Click);
    connect(site, &QAction::triggered, this, &MainWindow::VozodEvurovad1Click);
    // Exit is passed on as exitRequested rather than closing the window, because closeEvent only
    // hides the window while state_.Exiting is false.
    connect(exit, &QAction::triggered, this, &MainWindow::exitRequested);
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Both a double click and a single activation restore the window.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            guarded("CoolTrayIcon1DblClick", [&] { Open1Click(); });
    });
}

void MainWindow::setPage(int index, QWidget *page, QWidget *focus)
{
    // An index outside 0 to PageCount - 1 throws Failure before any tab is touched.
    if (index < 0 || index >= PageCount)
        throw Failure(QStringLiteral("no tab %1").arg(index));
    const QString caption = PageControl1->tabText(index);
    const bool current = PageControl1->currentIndex() == index;
    QWidget *old = PageControl1->widget(index);
    // With signals blocked, the remove and insert do not fire currentChanged, and they do not run
    // the entry callbacks for a page that is being swapped.
    const QSignalBlocker block(PageControl1);
    PageControl1->removeTab(index);
    PageControl1->insertTab(index, page, caption);
    // Removing the current tab moves the selection away, so the selection is put back on the new
    // page.
    if (current)
        PageControl1->setCurrentIndex(index);
    // The Options and About pages are kept for the window's lifetime; any other replaced page is
    // deleted once control returns to the event loop.
    if (old != options_ && old != about_)
        old->deleteLater();
    // This focus widget is given focus later, when PageControl1Change enters this tab.
    focusOf_[index] = focus;
}

void MainWindow::onPageEntered(int index, std::function<void()> entered) { entered_[index].append(std::move(entered)); }

void MainWindow::onResize(std::function<void()> resized) { resized_.append(std::move(resized)); }

void MainWindow::setTrayFlashing(bool on)
{
    // A repeated call with the same state does nothing, so stopping a timer that is not flashing
    // leaves the icon alone.
    if (on == trayFlash_->isActive())
        return;
    if (on) {
        trayFlash_->start();
        return;
    }
    trayFlash_->stop();
    // Stopping clears the dimmed flag and restores the normal icon, whatever phase the flash was
    // in.
    trayDimmed_ = false;
    CoolTrayIcon1->setIcon(appIcon());
}

bool MainWindow::isTrayFlashing() const { return trayFlash_->isActive(); }

void MainWindow::setBanner(QWidget *banner)
{
    banner->setParent(bannerPlace_);
    // The banner is reparented into the fixed slot and centred by a layout with no margins.
    auto *layout = new QHBoxLayout(bannerPlace_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(banner, 0, Qt::AlignCenter);
}

void MainWindow::setStatusTextId(int id)
{
    // Storing the id as the label's tag lets a later language change retranslate it; setStatusText
    // uses tag 0 for text that stays as given.
    CaptionTable::setTag(StatusBar1, id);
    StatusBar1->setText(captions_.language().Translate(id));
}

void MainWindow::setStatusText(const QString &text)
{
    CaptionTable::setTag(StatusBar1, 0);
    StatusBar1->setText(text);
}

QString MainWindow::statusText() const { return StatusBar1->text(); }

void MainWindow::applyPlacement(const IniSettings &settings)
{
    // A maximized window ignores the stored rectangle entirely.
    if (settings.readBool(Options, QStringLiteral("Maximized"), false)) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    const QSize initial = defaultSize();
    // The position defaults to (1, 1), and the width is raised to what the tab bar needs: a stored
    // width of 500 with tabs needing 640 gives 640.
    const QRect stored(settings.readInteger(Options, QStringLiteral("LeftPos"), 1), settings.readInteger(Options, QStringLiteral("TopPos"), 1),
                       std::max(settings.readInteger(Options, QStringLiteral("Width"), initial.width()), widthForAllTabs()),
                       settings.readInteger(Options, QStringLiteral("Height"), initial.height()));
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    const QScreen *primary = QGuiApplication::primaryScreen();
    // With no primary screen, the stored rectangle stands in for the available area.
    const QRect primaryArea = primary ? primary->availableGeometry() : stored;
    // The frame is a little larger than the window once a window manager decorates it.
    const QSize decoration = frameGeometry().size() - size();
    QRect frame(stored.topLeft(), stored.size() + decoration);
    if (settings.keyExists(Options, QStringLiteral("LeftPos")) || settings.keyExists(Options, QStringLiteral("TopPos")))
        frame = WindowPlacement::onScreen(frame, screens, primaryArea);
    else
        frame = WindowPlacement::onScreen(frame, {}, primaryArea); // never placed: centred
    // resize() takes the client size, so the decoration is taken off again here.
    resize(frame.size() - decoration);
    // LeftPos and TopPos are the frame's corner, as savePlacement() stores it. Once the window
    // exists, move() would place the client area there and push the title bar above it.
    if (QWindow *handle = windowHandle())
        handle->setFramePosition(frame.topLeft());
    else
        move(frame.topLeft());
}

int MainWindow::widthForAllTabs() const { return widthForTabBar(PageControl1->tabBar()->sizeHint().width()); }

int MainWindow::widthForTabBar(int tabBarWidth) const
{
    const QMargins margins = centralWidget()->layout()->contentsMargins();
    // The frame width is counted twice, once for each side of the tab widget.
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl1);
    return tabBarWidth + margins.left() + margins.right() + frame;
}

int MainWindow::widthForAllTabsInEveryLanguage() const
{
    int widest = widthForAllTabs();
    // A tab bar that is never shown, with the real one's font and style, measures the captions.
    QTabBar probe(PageControl1);
    probe.hide();
    probe.setFont(PageControl1->tabBar()->font());
    probe.setElideMode(PageControl1->tabBar()->elideMode());
    for (int i = 0; i < PageCount; ++i)
        probe.addTab(QString());
    // A separate Language object is loaded with each shipped language in turn, so the language on
    // display is left unchanged.
    Language language(captions_.language().languageFolder());
    for (const QString &name : Language::shippedNames()) {
        // A language whose file the user removed is not offered, so it does not count.
        const bool loaded = QFile::exists(language.fileOf(name)) && guarded("widthForAllTabsInEveryLanguage", [&] {
            language.load(name);
            return true;
        });
        if (!loaded)
            continue;
        for (int i = 0; i < PageCount; ++i)
            probe.setTabText(i, language.Translate(Tabs[i].id));
        widest = std::max(widest, widthForTabBar(probe.sizeHint().width()));
    }
    return widest;
}

QSize MainWindow::defaultSize() const
{
    // The default is at least 630 by 470, and wide enough for the tab captions of every language.
    return QSize(std::max({630, widthForAllTabsInEveryLanguage(), sizeHint().width()}), std::max(470, sizeHint().height()));
}

void MainWindow::savePlacement(IniSettings &settings) const
{
    if (isMaximized()) {
        // Only Maximized is written, so the last normal rectangle stays stored for an unmaximized
        // start.
        settings.writeBool(Options, QStringLiteral("Maximized"), true);
        return;
    }
    // The frame's corner is stored, but width and height are the client size, which matches how
    // applyPlacement adds the decoration back.
    const QPoint corner = frameGeometry().topLeft();
    settings.writeInteger(Options, QStringLiteral("LeftPos"), corner.x());
    settings.writeInteger(Options, QStringLiteral("TopPos"), corner.y());
    settings.writeInteger(Options, QStringLiteral("Width"), width());
    settings.writeInteger(Options, QStringLiteral("Height"), height());
    settings.writeBool(Options, QStringLiteral("Maximized"), false);
}

void MainWindow::PageControl1Change()
{
    guarded("PageControl1Change", [&] {
        const int index = PageControl1->currentIndex();
        if (index < 0)
            return;
        // The callbacks run in the order they were registered.
        for (const auto &entered : entered_[index])
            entered();
        // Stored focus is given only for pages up to VarEdozizPage; later pages keep whatever
        // focus Qt chooses for them.
        if (QWidget *focus = focusOf_[index]; focus && index <= VarEdozizPage)
            focus->setFocus();
    });
}

void MainWindow::FormResize()
{
    guarded("FormResize", [&] {
        for (const auto &resized : resized_)
            resized();
    });
}

void MainWindow::Open1Click()
{
    guarded("Open1Click", [&] {
        // TrayRestored is set before the window is shown and raised again.
        state_.TrayRestored = true;
        showNormal();
        raise();
        activateWindow();
    });
}

void MainWindow::VozodEvurovad1Click()
{
    guarded("VozodEvurovad1Click", [&] { CallBrowserOrShow(prompter_, captions_.language(), HomeSite::homePage(settings_)); });
}

void MainWindow::SpeedButton1Click()
{
    guarded("SpeedButton1Click",
            [&] { CallBrowserOrShow(prompter_, captions_.language(), HomeSite::address(settings_, QStringLiteral("/Cadenzo/help.html"))); });
}

void MainWindow::SpeedButton2Click()
{
    guarded("SpeedButton2Click", [&] { CallBrowserOrShow(prompter_, captions_.language(), HomeSite::homePage(settings_)); });
}

void MainWindow::SpeedButton3Click()
{
    guarded("SpeedButton3Click", [&] { TellAFriendDialog::tell(prompter_, captions_.language(), HomeSite::homePage(settings_), this); });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only a show the program requests emits shown; a spontaneous show coming from the window
    // system does not.
    if (!event->spontaneous())
        Q_EMIT shown();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // closing starts as true, so a failure inside the guarded block lets the window close and emit
    // closedForExit.
    bool closing = true;
    guarded("FormClose", [&] {
        // Unless an exit is under way, the window only hides and the close event is ignored. On
        // exit the tray icon is hidden first and closedForExit follows the acceptance.
        closing = state_.Exiting;
        if (closing) {
            CoolTrayIcon1->hide();
            return;
        }
        hide();
    });
    if (!closing) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closedForExit();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Each resize runs the registered resize callbacks after the base class has handled the event.
    FormResize();
}
