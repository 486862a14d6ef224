#pragma once

#include "core/Random.h"

#include <QString>

#include <functional>

class IniSettings;
class WebDownload;
class WebDownloads;
class WebResults;

// Saves a found song: hands its link to the user's download manager when "UseGo!Zilla" is on,
// otherwise downloads it into a file with a safe name. The tab's save buttons, its double
// click and the "webget" command all go through here.
class WebSongSaver
{
public:
    enum class Outcome {
        NoSuchSong,      // no found song has that name
        HandedToManager, // the download manager was started with the link
        ManagerFailed,   // it is named but could not be started
        ManagerMissing,  // it is chosen but not installed: the user is asked to get it
        Cancelled,       // no path was chosen
        Started,         // our own download runs or waits its turn
        NotCreated,      // the target file could not be created
    };
    struct Result
    {
        Outcome outcome = Outcome::NoSuchSong;
        QString link;
        QString path; // the target file, or the download manager's program
        WebDownload *download = nullptr;
    };
    // The download manager's program, empty when it is not installed.
    using ManagerLookup = std::function<QString()>;
    // The target path for a safe file name; empty to cancel.
    using PathChooser = std::function<QString(const QString &fileName)>;

    // Where the manager's installer is offered.
    static constexpr char ManagerSite[] = "http://www.gozilla.com/";
    static constexpr char ManagerMissingQuestion[] =
        "Couldn't find Go!Zilla, please install the latest version. Do you want to get it now?";

    WebSongSaver(const WebResults &results, WebDownloads &downloads, const IniSettings &settings);

    void setManagerLookup(ManagerLookup lookup) { lookup_ = std::move(lookup); }
    // Saves the found song `name` (the caption of its row) into the file the user chose.
    Result HTTPDownload(const QString &name, const PathChooser &choosePath);
    // Saves it into `folder` under its own safe name, numbered when that name is taken: a file
    // the user did not choose is never replaced.
    Result HTTPDownloadInto(const QString &name, const QString &folder);

private:
    const WebResults &results_;
    WebDownloads &downloads_;
    const IniSettings &settings_;
    ManagerLookup lookup_;
    RandomSource random_;
};
