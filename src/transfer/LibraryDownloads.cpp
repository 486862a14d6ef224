/*
 * Turns file names picked in a library list into download records by scanning the songs of every
 * fetched library, then hands them to downloadChosen with the number of rows chosen.
 * doubleClickRecords keeps at most one record per library, selectedRecords one per library and
 * name. appendOnce drops a repeat of the same site, folder and file name.
 */
#include "transfer/LibraryDownloads.h"

#include "core/ErrorLog.h"
#include "transfer/DownloadRule.h"
#include "transfer/Favorites.h"

#include <algorithm>
#include <optional>

namespace {

// The first line of `library` whose record `accept` takes.
template <typename Accept>
std::optional<TSearchResult> firstRecord(const TFavorite &library, Accept &&accept)
{
    for (const QByteArray &line : library.Songs) {
        // A record is built for every line scanned, before accept sees it, even when accept tests
        // only the raw line.
        TSearchResult record = TSearchResult::create(library.Site, line);
        if (accept(line, record))
            return record;
    }
    return std::nullopt;
}

// Adds `record` unless the same song of the same user is there already: a user whose library
// was fetched twice (added to the favourites again) would otherwise send every song twice.
void appendOnce(QList<TSearchResult> &records, const TSearchResult &record)
{
    const bool known = std::any_of(records.cbegin(), records.cend(), [&](const TSearchResult &r) {
        return r.Site == record.Site && r.Folder == record.Folder && r.FileName == record.FileName;
    });
    if (!known)
        records.append(record);
}

} // namespace

QList<TSearchResult> LibraryDownloads::doubleClickRecords(Match match, const QString &fileName, int rowsShown) const
{
    QList<TSearchResult> records;
    if (rowsShown <= 0 || fileName.isEmpty())
        return records;
    const QByteArray text = fileName.toUtf8();
    for (const TFavorite *library : libraries_.libraries()) {
        std::optional<TSearchResult> record;
        if (match == Match::LineContainsName) {
            // Matches the name anywhere in the raw UTF-8 line, case included. A line where the
            // name is only part of a longer text can therefore be picked first.
            record = firstRecord(*library, [&](const QByteArray &line, const TSearchResult &) { return line.contains(text); });
        } else if (library->Songs.size() == rowsShown) {
            record = firstRecord(*library, [&](const QByteArray &, const TSearchResult &r) { return r.FileName == fileName; });
        }
        if (record)
            appendOnce(records, *record);
    }
    return records;
}

QList<TSearchResult> LibraryDownloads::selectedRecords(const QStringList &fileNames) const
{
    QList<TSearchResult> records;
    for (const TFavorite *library : libraries_.libraries()) {
        for (const QString &name : fileNames) {
            if (auto record = firstRecord(*library, [&](const QByteArray &, const TSearchResult &r) { return r.FileName == name; }))
                appendOnce(records, *record);
        }
    }
    return records;
}

void LibraryDownloads::downloadDoubleClicked(Match match, const QString &fileName, int rowsShown, const char *tag)
{
    guarded(tag, [&] { downloadChosen(downloads_, prompter_, doubleClickRecords(match, fileName, rowsShown), 1); });
}

void LibraryDownloads::downloadSelected(Match match, const QStringList &selectedFiles, int rowsShown, const char *tag,
                                        const char *doubleClickTag)
{
    // One selected row takes the double-click path with its Match and tag. Several rows look up
    // each name in every library, ignoring rowsShown.
    const bool oneRow = selectedFiles.size() == 1;
    guarded(oneRow ? doubleClickTag : tag, [&] {
        const QList<TSearchResult> songs =
            oneRow ? doubleClickRecords(match, selectedFiles.first(), rowsShown) : selectedRecords(selectedFiles);
        downloadChosen(downloads_, prompter_, songs, selectedFiles.size());
    });
}
