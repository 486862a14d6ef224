/*
 * Holds the found songs and their quality classes in two parallel lists, kept the same length by
 * AddHTTPToListView and clear, and presents them as a flat table model. data gives, for each row,
 * the display text, a sort key, the quality class and the link. Lookups by name or by caption scan
 * the same song list.
 */
#include "websearch/WebResults.h"

WebResults::WebResults(QObject *parent)
    : CaptionedTableModel({84, 85, 86, 87, 90},
                          {QStringLiteral("MP3 File"), QStringLiteral("Size"), QStringLiteral("kb/s"), QStringLiteral("kHz"),
                           QStringLiteral("Folder")},
                          parent)
{
}

void WebResults::AddHTTPToListView(const WebSong &song, int qualityClass)
{
    // Rows are only appended, so the new row's index is the old count.
    const int row = int(songs_.size());
    beginInsertRows({}, row, row);
    songs_.append(song);
    classes_.append(qualityClass);
    endInsertRows();
}

void WebResults::clear()
{
    // A reset, because all rows go at once.
    beginResetModel();
    songs_.clear();
    classes_.clear();
    endResetModel();
}

QStringList WebResults::FoundSongs() const
{
    QStringList lines;
    for (const WebSong &song : songs_)
        lines << song.foundSongLine();
    return lines;
}

bool WebResults::hasCaption(const QString &name) const
{
    // An exact, case-sensitive match on the song name.
    return std::any_of(songs_.cbegin(), songs_.cend(), [&](const WebSong &song) { return song.name == name; });
}

QString WebResults::linkForCaption(const QString &caption) const
{
    QString link;
    // Every song is scanned and the last match wins. The match is a substring test, so a caption
    // contained in a longer line also matches; the result is empty when nothing matches.
    for (const WebSong &song : songs_) {
        if (song.foundSongLine().contains(caption))
            link = song.link;
    }
    return link;
}

int WebResults::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(songs_.size()); }

QVariant WebResults::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= songs_.size())
        return {};
    const WebSong &song = songs_.at(index.row());
    if (role == QualityRole)
        return classes_.at(index.row());
    if (role == LinkRole)
        return song.link;
    // Sizes and rates below 1 count as unknown and show "N/A".
    const auto orNA = [](qint64 value) { return value < 1 ? QStringLiteral("N/A") : QString::number(value); };
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case FileColumn: return song.name;
        case SizeColumn: return orNA(song.size);
        case BitRateColumn: return orNA(song.bitRate);
        case FrequencyColumn: return frequencyText(song.frequency);
        case FolderColumn: return song.folder;
        default: return {};
        }
    }
    if (role == SortRole) {
        switch (index.column()) {
        // Sorting uses the raw numbers, so 900 sorts below 1000 and unknown values (below 1) sort
        // before known ones in ascending order.
        case SizeColumn: return song.size;
        case BitRateColumn: return song.bitRate;
        case FrequencyColumn: return song.frequency;
        // The text columns sort by their display text.
        default: return data(index, Qt::DisplayRole);
        }
    }
    // Only the three number columns are right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() >= SizeColumn && index.column() <= FrequencyColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}
