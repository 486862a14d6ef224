/*
 * A temporary shared folder that lives as long as the object, with helpers that write plain,
 * sparse or generated MP3 files under it by relative path using "/", plus free helpers that build
 * an expected database line, list a database's lines sorted and read a whole file.
 */
#pragma once

// A shared folder for one test, with helpers to fill it and to read the database back.

#include "library/LocalSongs.h"

#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

class ShareTree
{
public:
    // The path always ends in "/", so file() joins a relative name by plain concatenation.
    QString path() const { return QDir(dir_.path()).absolutePath() + QLatin1Char('/'); }
    QString file(const QString &relative) const { return path() + relative; }

    bool put(const QString &relative, const QByteArray &bytes) const
    {
        return writeFile(file(relative), bytes);
    }
    // A file of `size` zero bytes (sparse, so large sizes cost nothing).
    bool putSized(const QString &relative, qint64 size) const
    {
        QDir().mkpath(QFileInfo(file(relative)).path());
        QFile f(file(relative));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
    }
    bool putMp3(const QString &relative, int rate, int channels, const QString &options) const
    {
        QDir().mkpath(QFileInfo(file(relative)).path());
        // The options are split on single spaces, so "-b 128 -m j" becomes four arguments; a
        // doubled space would add an empty one.
        return Mp3Maker::make(file(relative), rate, channels, options.split(QLatin1Char(' ')));
    }
    qint64 size(const QString &relative) const { return QFileInfo(file(relative)).size(); }

private:
    // QTemporaryDir removes the folder and everything in it when the object is destroyed.
    QTemporaryDir dir_;
};

inline QStringList sortedLines(const TLocalSongs &songs)
{
    QStringList lines;
    for (const QByteArray &line : songs.songs().lines())
        lines << QString::fromUtf8(line);
    // Sorting makes comparisons independent of the walk order the file system chooses.
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline QString line(const QString &path, qint64 size, const QString &quality)
{
    // The quality argument holds the last three fields itself: line("a.mp3", 10,
    // "320\t48000\tStereo") gives "a.mp3\t10\t320\t48000\tStereo".
    return path + QLatin1Char('\t') + QString::number(size) + QLatin1Char('\t') + quality;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
