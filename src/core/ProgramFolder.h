#pragma once

#include <QString>

// The program folder holds the settings file, the error log, the song database, "temp" and the
// language files. Chosen once at start-up: --home DIR, else $CADENZO_HOME, else
// $XDG_DATA_HOME/Cadenzo.
class ProgramFolder
{
public:
    // The folder chosen by the command line option (may be empty) and the environment, as an
    // absolute path: a relative one is taken from the working folder, so the programs and
    // cadenzo-ctl given the same option find the same folder.
    static QString resolve(const QString &homeOption);

    // Makes `path` the program folder for this process (creating it) and points the error log
    // into it. Returns false when the folder cannot be created.
    static bool use(const QString &path);

    // The program folder, ending in "/".
    static QString path();
    // A file of the program folder: path() + name.
    static QString file(const QString &name);

    // The installed data folder (language files, servers.ini, ...): the build tree's data
    // folder when run from there, else the installed one.
    static QString dataFolder();
    // Copies every shipped data file that is missing in the program folder; existing files,
    // which the user may have edited, are left alone.
    static void copyMissingDataFiles();
};
