/*
 * Walks the folder once when constructed and keeps each readable .mp3 file below it, with its path
 * relative to the folder and its size. The list is then sorted by that relative path. find relies
 * on that order for a binary search, while matching scans the whole list.
 */
#include "SongFolder.h"

#include <QDir>
#include <QDirIterator>

SongFolder::SongFolder(const QString &folder)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QDir root(absolute);
    QDirIterator it(absolute, {QStringLiteral("*.mp3")}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        songs_.append(Song{root.relativeFilePath(info.filePath()), info.filePath(), info.size()});
    }
    // This sort lets find use lower_bound. It compares with QString's operator<, by UTF-16 code
    // units, so letter case counts here even though matching ignores it.
    std::sort(songs_.begin(), songs_.end(), [](const Song &a, const Song &b) { return a.relativePath < b.relativePath; });
}

const SongFolder::Song *SongFolder::find(const QString &relativePath) const
{
    const auto at = std::lower_bound(songs_.cbegin(), songs_.cend(), relativePath,
                                     [](const Song &song, const QString &path) { return song.relativePath < path; });
    return at != songs_.cend() && at->relativePath == relativePath ? &*at : nullptr;
}

QList<SongFolder::Song> SongFolder::matching(const QStringList &words) const
{
    QList<Song> found;
    for (const Song &song : songs_) {
        if (std::all_of(words.cbegin(), words.cend(),
                        [&song](const QString &word) { return song.relativePath.contains(word, Qt::CaseInsensitive); }))
            found.append(song);
    }
    return found;
}
