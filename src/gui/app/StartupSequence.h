#pragma once

#include "core/UserProfile.h"

#include <QString>


class CaptionTable;
class ColumnLayout;
class IniSettings;
class MainWindow;
class ShareNode;
struct RunState;
struct StartupHooks;

// The start-up work of the main window's first showing (FormShow), in its fixed order. run()
// lists every step; a step whose subsystem comes with later work calls its hook from
// StartupHooks (an empty hook is skipped). A failing step throws: the caller logs "FormShow"
// and the remaining steps are skipped.
class StartupSequence
{
public:
    struct Parts
    {
        IniSettings &settings;
        CaptionTable &captions;
        ColumnLayout &columns;
        MainWindow &window;
        RunState &state;
        StartupHooks &hooks;
        ShareNode &node;
    };

    explicit StartupSequence(Parts parts) : p_(std::move(parts)) { }

    void run();

    // Step 21 alone: sign on with a complete profile, else open the profile dialog.
    void signOnDecision();

private:
    void loadLanguage();          // 1
    void showTitles();            // 2
    void startServices();         // 3
    void showVarEdozizPage();     // 4
    void loadZipLibraries();      // 5
    void placeWindow();           // 6
    void startBanner();           // 7
    void applyColumnWidths();     // 8
    void fillOptionsTab();        // 9
    void fillProfileDialog();     // 10
    void readSearchChoices();     // 11
    void createTempFolder();      // 12
    void createPingQueues();      // 13
    void ensurePassword();        // 14
    void keepProfile();           // 15
    void createUserServerSession(); // 16
    void createListener();        // 17
    void startFileServer();       // 18
    void createPeerSender();      // 19
    void initWebSearch();         // 20

    Parts p_;
};
