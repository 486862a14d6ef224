#pragma once

#include "library/SongLines.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <sys/types.h>
#include <utility>
#include <vector>

class ScanProgress;
class SongBatch;
class SongBatchReader;
class ZipStreamPacker;

// The shared-song database: walks the user's shared folder, keeps one line per MP3 file
// (path TAB size TAB bit rate TAB frequency TAB "Mono"/"Stereo"), writes them to
// "SharedDB.dat", packs that into "SharedDB.zip" for other users to fetch, and answers peer
// search queries from the lines in memory.
//
// Scan is made once, right after construction, and may run on a worker thread; nothing else
// may touch the object until it returns. Afterwards the object is read on one thread only.
// Scan reads the songs on threads of its own (SongBatchReader) and ends them before it returns.
class TLocalSongs
{
public:
    // `sharedFolder` is a local path ending in "/" (one is added when missing);
    // `dbFileName` is the program folder + "SharedDB.dat".
    TLocalSongs(const QString &sharedFolder, const QString &dbFileName);
    // Waits for an archive still being packed.
    ~TLocalSongs();
    TLocalSongs(const TLocalSongs &) = delete;
    TLocalSongs &operator=(const TLocalSongs &) = delete;

    // The own user as the first line of every search answer names it.
    void setIdentity(const QString &nickName, const QString &sharePort);
    // Optional observer of a running scan; must outlive the scan.
    void setProgress(ScanProgress *progress) { progress_ = progress; }
    // How many threads stat and read the songs while the walk lists folders (one fewer while
    // the archive is packed alongside the walk); 1 reads them on the scanning thread itself.
    // The database is the same whatever the number.
    void setScanThreads(int threads) { scanThreads_ = threads; }

    // Builds the song lines, writes "SharedDB.dat" and "SharedDB.zip", sets SharedMB.
    // Blocks until done. Returns false when the database could not be written or packed.
    bool Scan();
    // Lets Scan return once the database is written, while "SharedDB.zip" is still packed on a
    // thread of its own (a changed database replaces the archive only when that is done, so
    // the previous one is served until then). A packing failure is then logged by
    // waitForArchive.
    void setArchiveInBackground(bool background) { archiveInBackground_ = background; }
    // Waits until an archive packed in the background is in place; false when it could not be.
    bool waitForArchive();

    // The number of songs, and the shared size in millions of bytes (rounded to nearest, ties
    // to even); both as the 16-bit wire fields carry them, so they stop at 65535.
    quint16 GetCount() const;
    quint16 SharedMB() const { return sharedMB_; }

    // The answer to one peer query: the identity line (nick TAB port TAB account TAB password),
    // then every line that holds `query` (ASCII case ignored) and passes Mp3QualityOk, in
    // database order; only the first `maxLines` of them when that is not negative (an answer
    // is never sent beyond what the asker's allowance carries, so no more are looked for).
    QList<QByteArray> Search(const QByteArray &query, int minimumFrequency, int minimumBitrate,
                             int maxLines = -1) const;

    // The quality floor of one database line: bit rate and frequency both present and at least
    // the minimums.
    static bool Mp3QualityOk(QByteArrayView line, int minimumFrequency, int minimumBitrate);

    // Copies the line of the previous database for `relativePath` (wire form, "\" between
    // folders) when its size field is exactly `sizeText`, and returns true; a line whose size
    // differs is dropped. No file is opened: the next old line in file order is tried first,
    // then one hash look-up by path.
    bool SongAlreadyInDB(const QByteArray &relativePath, const QByteArray &sizeText);

    // Walks base + relative (local paths, "/" separators, relative empty or ending in "/").
    void RecurseSubDirectories(const QString &base, const QString &relative);

    QString sharedFolder() const { return sharedFolder_; }
    QString dbFileName() const { return dbFileName_; }
    QString archiveFileName() const;
    // The database as it stands (after Scan: as written to "SharedDB.dat").
    const SongLines &songs() const { return songList_; }

    // The 16-bit wire arithmetic, open for testing.
    static quint16 saturated16(quint64 value);
    static quint16 megabytesOf(quint64 totalBytes);

private:
    void loadOldSongList();
    void forgetOldSongList();
    void walkFolder(int folderFd, const QByteArray &localPath, const QByteArray &wirePath);
    void readSongs(std::unique_ptr<SongBatch> &batch);
    void takeLines(const SongBatch &batch);
    // The previous database's line for `path`, now claimed, or null.
    const std::string_view *claimOldLine(std::string_view path);
    void feedPacker(qsizetype atLeast);
    void writeDatabase(const QByteArray &content, const QByteArray &oldContent, bool hadOldFile);

    QString sharedFolder_;
    QString dbFileName_;
    QByteArray identity_;
    SongLines songList_;
    // The previous database: its bytes, its lines (views into them) in file order, which
    // of them a file has claimed, and an index by path, built at the first look-up that the
    // file order does not answer (an unchanged folder is listed in the same order again).
    QByteArray oldContent_;
    std::vector<std::string_view> oldSongList_;
    std::vector<bool> oldClaimed_;
    std::unordered_map<std::string_view, size_t> oldIndex_;
    size_t oldCursor_ = 0;
    QByteArray pathBuffer_; // the path of the song being listed
    int scanThreads_;
    SongBatchReader *reader_ = nullptr; // reads the listed songs, during a walk
    quint64 totalBytes_ = 0;
    quint16 sharedMB_ = 0;
    ScanProgress *progress_ = nullptr;
    ZipStreamPacker *packer_ = nullptr; // packs lines while the walk goes on, during a scan
    bool archiveInBackground_ = false;
    std::unique_ptr<ZipStreamPacker> archive_; // still packing after the scan
    qsizetype packedBytes_ = 0;
    QByteArray rootReal_; // the shared folder with every link resolved, no final "/"
    std::set<std::pair<dev_t, ino_t>> foldersSeen_;
};
