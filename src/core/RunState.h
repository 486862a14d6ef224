#pragma once

#include "core/UserProfile.h"

#include <QString>

// The Var Edoziz choices kept between runs (section "General_Options"): indices into the
// maximum-results, minimum bit-rate, minimum frequency and minimum line-speed choices. The
// Var Edoziz tab reads them at start-up and keeps them current; Exit saves the last three.
struct SearchChoices
{
    int maxResultsIndex = 2;
    int minBitrate = 0;
    int minFrequency = 0;
    int minSpeed = 0;
};

// The process-wide state of one run, owned by Program and handed to whoever needs it.
struct RunState
{
    bool FirstRun = true;        // "Cadenzo.ini" was missing at start
    bool Exiting = false;        // Exit was chosen: closing the window really ends the program
    bool TrayRestored = false;   // the window was reopened from the tray: no start-up work again
    bool Terminating = false;    // the disclaimer's "&Exit": queued dialogs close at once
    QString SharePort;           // own file-server port, 10000-14999, chosen once per run
    UserProfile profile;         // in-memory profile (start-up, then the profile dialog)
    int MaxResults = 100;        // Var Edoziz limit in force until the next search start
    SearchChoices searchChoices;

    quint16 sharePortNumber() const { return quint16(SharePort.toUInt()); }
};
