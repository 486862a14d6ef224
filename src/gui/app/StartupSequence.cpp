#include "gui/app/StartupSequence.h"

#include "gui/app/AboutTab.h"
#include "gui/app/MainWindow.h"
#include "gui/app/OptionsTab.h"
#include "core/RunState.h"
#include "app/ShareNode.h"
#include "gui/app/StartupHooks.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "core/ProxySettings.h"
#include "gui/ui/CaptionTable.h"
#include "ui/ColumnLayout.h"
#include "ui/Language.h"

#include <QDir>
#include <QSystemTrayIcon>
#include <QTabWidget>

namespace {
const QString Options = QStringLiteral("Options");
const QString GeneralOptions = QStringLiteral("General_Options");
} // namespace

void StartupSequence::run()
{
    loadLanguage();            // 1. the chosen language and every caption
    showTitles();              // 2. window title, About labels, tray icon
    startServices();           // 3. version check, chat word filter
    showVarEdozizPage();       // 4. Var Edoziz is the active page
    loadZipLibraries();        // 5. ZIP support
    placeWindow();             // 6. window placement
    startBanner();             // 7. banner, through the HTTP proxy when in use
    applyColumnWidths();       // 8. list column widths
    fillOptionsTab();          // 9. Options tab proxy fields
    fillProfileDialog();       // 10. profile dialog fields
    readSearchChoices();       // 11. Var Edoziz choices and MaxResults
    startSharing();            // 12-19. "temp" folder, ping queues, password, profile in memory,
                               //        user-server session, datagram listener on port 3593,
                               //        file server on SharePort (ShareNode::start)
    showReadyTitle();          // 20. the web search is ready: the title loses its version
    signOnDecision();          // 21. sign on, or ask for the profile
}

void StartupSequence::loadLanguage()
{
    // A missing language file is logged and the texts stay English; the rest of the start-up
    // (sign-on, listener, file server) still runs.
    const QString name = p_.settings.readString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English"));
    const bool loaded = guarded("FormShow", [&] {
        p_.captions.language().load(name);
        return true;
    });
    if (loaded)
        p_.captions.UpdateCaptions();
    else
        p_.captions.apply();
}

void StartupSequence::showTitles()
{
    p_.window.setWindowTitle(QStringLiteral("Velm's Cadenzo v4.0 beta 9"));
    p_.window.aboutTab()->setHomePage(HomeSite::homePage(p_.settings));
    p_.window.trayIcon()->setToolTip(QStringLiteral("Velm's Swapwell"));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        p_.window.trayIcon()->setVisible(true);
}

void StartupSequence::startServices()
{
    callHook(p_.hooks.checkNewVersions);
    callHook(p_.hooks.loadUglyWords);
}

void StartupSequence::showVarEdozizPage()
{
    p_.window.pages()->setCurrentIndex(MainWindow::VarEdozizPage);
    p_.window.PageControl1Change();
}

void StartupSequence::loadZipLibraries()
{
    // ZIP support is linked in (libzip), so there is nothing to load and nothing to report.
}

void StartupSequence::placeWindow() { p_.window.applyPlacement(p_.settings); }

void StartupSequence::startBanner()
{
    std::optional<HostAndPort> proxy;
    const ProxySettings stored = ProxySettings::read(p_.settings);
    if (stored.useProxy) {
        bool ok = false;
        const uint port = stored.port.toUInt(&ok);
        if (ok && port > 0 && port <= 65535) {
            proxy = HostAndPort{stored.server, quint16(port)};
        } else {
            // A mistyped proxy port costs the banner its proxy, not the whole start-up.
            ErrorLog(QStringLiteral("FormShow"));
        }
    }
    callHook(p_.hooks.startBanner, proxy);
}

void StartupSequence::applyColumnWidths() { p_.columns.apply(p_.settings); }

void StartupSequence::fillOptionsTab() { p_.window.optionsTab()->fill(ProxySettings::read(p_.settings)); }

void StartupSequence::fillProfileDialog() { callHook(p_.hooks.fillProfileDialog, ShareNode::storedProfile(p_.settings)); }

void StartupSequence::readSearchChoices()
{
    SearchChoices &c = p_.state.searchChoices;
    c.maxResultsIndex = p_.settings.readInteger(GeneralOptions, QStringLiteral("MaxSearchResultsIndex"), 2);
    p_.state.MaxResults = p_.settings.readInteger(GeneralOptions, QStringLiteral("MaxSearchResults"), 100);
    c.minBitrate = p_.settings.readInteger(GeneralOptions, QStringLiteral("MinBitrate"), 0);
    c.minFrequency = p_.settings.readInteger(GeneralOptions, QStringLiteral("MinFrequency"), 0);
    c.minSpeed = p_.settings.readInteger(GeneralOptions, QStringLiteral("MinSpeed"), 0);
    callHook(p_.hooks.applySearchChoices, c);
}

void StartupSequence::startSharing()
{
    // The profile dialog was filled before the password existed: it offers the new one.
    if (p_.node.start())
        fillProfileDialog();
}

void StartupSequence::showReadyTitle() { p_.window.setWindowTitle(QStringLiteral("Velm's Cadenzo")); }

void StartupSequence::signOnDecision()
{
    UserProfile &profile = p_.state.profile;
    if (!profile.nickName.isEmpty() && !profile.sharedFolder.isEmpty() && (profile.connectionType >= 0 || p_.state.FirstRun)) {
        p_.window.setStatusTextId(134);
        callHook(p_.hooks.startChat);
        p_.node.scanAndSignOn();
        return;
    }
    if (profile.connectionType < 0)
        callHook(p_.hooks.clearProfileConnectionType);
    std::function<void()> askForProfile = [hooks = &p_.hooks] { callHook(hooks->showProfileDialog); };
    if (p_.hooks.afterFirstRunDialogs)
        p_.hooks.afterFirstRunDialogs(std::move(askForProfile));
    else
        askForProfile();
}
