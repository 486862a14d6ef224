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
// lists every step; sharing starts through the share node's own start (ShareNode::start), and
// the windows and dialogs around it through StartupHooks (an empty hook is skipped). A failing
// step throws: the caller logs "FormShow" and the remaining steps are skipped.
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
    void startSharing();          // 12-19
    void showReadyTitle();        // 20

    Parts p_;
};
