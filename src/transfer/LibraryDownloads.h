#pragma once

#include "transfer/SearchResult.h"

#include <QList>
#include <QString>
#include <QStringList>

class FetchedLibraries;
class Prompter;
class TDownloads;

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

    LibraryDownloads(const FetchedLibraries &libraries, TDownloads &downloads, Prompter &prompter)
        : libraries_(libraries), downloads_(downloads), prompter_(prompter)
    {
    }

    // The songs a double click on `fileName` downloads, one per library at most.
    QList<TSearchResult> doubleClickRecords(Match match, const QString &fileName, int rowsShown) const;
    // The songs the download button starts for the selected names: in each library, for each
    // name, the first line whose file name is the name.
    QList<TSearchResult> selectedRecords(const QStringList &fileNames) const;

    // A double click on a row showing `fileName` in a list of `rowsShown` rows: each song
    // through the save dialog. `tag` is the list's error-log tag.
    void downloadDoubleClicked(Match match, const QString &fileName, int rowsShown, const char *tag);
    // "Download Selected File(s)": one selected row acts as its double click; otherwise (also
    // with none) the folder chooser, and every song into that folder under its own safe name.
    void downloadSelected(Match match, const QStringList &selectedFiles, int rowsShown, const char *tag,
                          const char *doubleClickTag);

private:
    const FetchedLibraries &libraries_;
    TDownloads &downloads_;
    Prompter &prompter_;
};
