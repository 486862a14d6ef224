#pragma once

#include "transfer/SearchResult.h"

#include <QList>
#include <QString>
#include <QStringList>

class FetchedLibraries;
class Prompter;
class DownloadQueue;

// Downloads started from the file lists of fetched libraries. Every fetched library is searched,
// not only the one a list shows, so one file name may start a download from several users; a
// user whose library was fetched more than once sends each song once.
class LibraryDownloads
{
public:
    // How a double click finds its songs.
    enum class Match {
        // The favourites' files: in each library the first line that holds the file name
        // anywhere (exact case).
        LineContainsName,
        // The Online Users tab's files: in each library of as many lines as the list shows rows,
        // the first line whose file name is the name.
        SameNameInListOfSameLength,
    };

    LibraryDownloads(const FetchedLibraries &libraries, DownloadQueue &downloads, Prompter &prompter)
        : libraries_(libraries), downloads_(downloads), prompter_(prompter)
    {
    }

    // The songs a double click on `fileName` downloads, one per library at most.
    QList<TSearchResult> doubleClickRecords(Match match, const QString &fileName, int rowsShown) const;
    // The songs the download button starts for the selected names: in each library, for each
    // name, the first line whose file name is the name.
    QList<TSearchResult> selectedRecords(const QStringList &fileNames) const;

    // A double click on a row showing `fileName` in a list of `rowsShown` rows: the download
    // rule for that one row (each of its songs through the save dialog). `tag` is the list's
    // error-log tag.
    void downloadDoubleClicked(Match match, const QString &fileName, int rowsShown, const char *tag);
    // "Download Selected File(s)": the download rule for the selected rows; one selected row
    // stands for what its double click downloads (and is logged under its tag).
    void downloadSelected(Match match, const QStringList &selectedFiles, int rowsShown, const char *tag,
                          const char *doubleClickTag);

private:
    const FetchedLibraries &libraries_;
    DownloadQueue &downloads_;
    Prompter &prompter_;
};
