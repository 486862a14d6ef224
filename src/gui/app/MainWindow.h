#pragma once

#include <QList>
#include <QMainWindow>

#include <functional>

class AboutTab;
class CaptionTable;
class IniSettings;
class OptionsTab;
class Prompter;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
struct RunState;

// The main window (TForm1, "Form1"): a frame of eight tabs, the status bar, the banner panel,
// the three buttons and the tray icon. Each tab is its own widget; the tabs whose features come
// with later work are plain pages until setPage() puts the real one in.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum Page { ChatPage, WebSearchPage, VarEdozizPage, OnlineUsersPage, FavoritesPage, DownloadsPage, OptionsPage, AboutPage, PageCount };

    MainWindow(IniSettings &settings, RunState &state, Prompter &prompter, CaptionTable &captions,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    QTabWidget *pages() const { return PageControl1; }
    OptionsTab *optionsTab() const { return options_; }
    AboutTab *aboutTab() const { return about_; }
    QSystemTrayIcon *trayIcon() const { return CoolTrayIcon1; }

    // Puts `page` in place of the page at `index` (the tab keeps its caption and position);
    // `focus` gets the keyboard focus when the user enters that tab (may be null).
    void setPage(int index, QWidget *page, QWidget *focus = nullptr);
    // Runs `entered` each time the user enters the tab at `index` (lists reset their sort marker).
    void onPageEntered(int index, std::function<void()> entered);
    // Runs `resized` on every resize of the window (the chat command line fits its panel).
    void onResize(std::function<void()> resized);
    // The tray icon alternates between its two images every 400 ms while `on` (an incoming
    // message is shown), and shows its one image otherwise.
    void setTrayFlashing(bool on);
    bool isTrayFlashing() const;
    // The banner control goes into the banner panel, centred.
    void setBanner(QWidget *banner);

    // The status bar shows language text `id` and keeps the id, so a language change
    // translates it again; setStatusText(QString) shows a text without an id.
    void setStatusTextId(int id);
    void setStatusText(const QString &text);
    QString statusText() const;

    // Placement from section "Options" ("Maximized", else "LeftPos", "TopPos", "Width", "Height"):
    // the frame's corner and the window's size, at least as wide as the tabs need, and on a
    // screen. Without a stored place the window is centred on the primary screen; without a
    // stored size it has defaultSize().
    void applyPlacement(const IniSettings &settings);
    // The window width at which every tab shows whole in the current font and language. The
    // window may be made narrower: the tab bar then scrolls.
    int widthForAllTabs() const;
    // The same width for the language whose tab captions are widest, so that a change of
    // language at the default size needs no scrolling either.
    int widthForAllTabsInEveryLanguage() const;
    // The size a window gets when none is stored: every tab's controls fit, and the tab bar in
    // every language.
    QSize defaultSize() const;
    // Throws Failure when the settings cannot be written.
    void savePlacement(IniSettings &settings) const;

    void PageControl1Change();
    void FormResize();
    void Open1Click();             // tray "&Open" and a double click on the tray icon
    void VozodEvurovad1Click();    // tray "&Velm's Software"
    void SpeedButton1Click();      // "Help"
    void SpeedButton2Click();      // "Home Site"
    void SpeedButton3Click();      // "Tell a Friend!"

Q_SIGNALS:
    // The window was shown (not on a restore from minimized); Program runs FormShow then.
    void shown();
    // Tray "E&xit".
    void exitRequested();
    // The window was closed for good (Exit): the program ends.
    void closedForExit();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makePlaceholder(const char *objectName);
    QWidget *makeBottomBar(CaptionTable &captions);
    void makeTray();
    // The window width that shows a tab bar of `tabBarWidth` whole.
    int widthForTabBar(int tabBarWidth) const;

    IniSettings &settings_;
    RunState &state_;
    Prompter &prompter_;
    CaptionTable &captions_;
    QTabWidget *PageControl1;
    OptionsTab *options_;
    AboutTab *about_;
    QList<QWidget *> focusOf_;
    QList<QList<std::function<void()>>> entered_;
    QList<std::function<void()>> resized_;
    QLabel *StatusBar1;
    QWidget *bannerPlace_;
    QSystemTrayIcon *CoolTrayIcon1;
    QTimer *trayFlash_;
    bool trayDimmed_ = false;
    QMenu *trayMenu_;
};
