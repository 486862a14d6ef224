#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The MP3 files under one folder (in its subfolders too), by their path relative to it, in
// path order. The engines search it; the server serves exactly these files.
class SongFolder
{
public:
    struct Song
    {
        QString relativePath; // "/" between folder names
        QString filePath;
        qint64 size = 0;
    };

    explicit SongFolder(const QString &folder);

    const QList<Song> &songs() const { return songs_; }
    // The song at `relativePath`, or null: only listed files are ever served.
    const Song *find(const QString &relativePath) const;
    // The songs whose relative path holds every word (any letter case); all for no words.
    QList<Song> matching(const QStringList &words) const;

private:
    QList<Song> songs_;
};
