#pragma once

#include "library/Mpeg3Head.h"

#include <QtGlobal>

#include <dirent.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A folder the shared-folder walk lists, closed once the walk and every batch of its songs
// are done with it (whichever is last).
class OpenFolder
{
public:
    // Takes over `fd`.
    explicit OpenFolder(int fd);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    // Null when the folder could not be listed.
    DIR *listing() const { return dir_; }
    int fd() const { return fd_; }

private:
    DIR *dir_;
    int fd_;
};

// Consecutive songs of one folder, as the walk lists them, and, once read, their database
// lines in the same order. The walk fills the songs; reading them (stat, open, header) is the
// part that may run on another thread, with nothing shared but the batch itself.
class SongBatch
{
public:
    SongBatch(std::shared_ptr<const OpenFolder> folder, std::string_view folderWirePath);

    // `old` is the previous database's line claimed for this song, or null; it must stay
    // valid until the batch is read.
    void addSong(std::string_view rawName, const std::string_view *old);
    qsizetype songCount() const { return qsizetype(songs_.size()); }

    // Stats each song, takes over its old line when the size matches, else reads its header;
    // a song that is gone, not a regular file or unreadable gets no line (the reader logs
    // why). A failure of one song is logged and the next one read.
    void read(TMpeg3Head &head);

    qsizetype lineCount() const { return qsizetype(lines_.size()); }
    // Valid while the batch and the old lines it was given live.
    std::string_view line(qsizetype index) const;
    // The bytes of the songs that have a line.
    quint64 bytes() const { return bytes_; }

private:
    struct Song
    {
        size_t nameStart; // in names_, ended by a NUL
        size_t nameSize;
        const std::string_view *old;
    };
    // An old line taken over as it is, or a new one in newLines_.
    struct Line
    {
        const std::string_view *old;
        size_t start;
        size_t size;
    };
    void readSong(const Song &song, TMpeg3Head &head);

    std::shared_ptr<const OpenFolder> folder_;
    std::string folderWirePath_;
    std::string names_;
    std::vector<Song> songs_;
    std::string newLines_;
    std::vector<Line> lines_;
    quint64 bytes_ = 0;
};

// Whether `line` begins with the field `field`: those bytes, then a tab. (A field holds no tab.)
bool startsWithField(std::string_view line, std::string_view field);

// Whether the old line of `path` may stand for a file of `sizeText` bytes: the size is the same
// and the line is whole (five fields), as a line is that this program wrote. `line` begins
// with `path` and a tab.
bool oldLineFits(std::string_view line, std::string_view path, std::string_view sizeText);

// Reads song batches on worker threads and gives them back in the order they were handed in.
// With one thread there are no workers: a batch is read at once on the caller's thread. Only
// a bounded number of batches wait, so open folders and memory stay bounded whatever the tree.
// All members are called from one thread, the walk's.
class SongBatchReader
{
public:
    // `threads` readers; 1 or fewer means the caller's thread reads.
    explicit SongBatchReader(int threads);
    // Ends the workers once the batches they are reading are read; batches not begun are
    // dropped.
    ~SongBatchReader();
    SongBatchReader(const SongBatchReader &) = delete;
    SongBatchReader &operator=(const SongBatchReader &) = delete;

    // Hands a batch over.
    void add(std::unique_ptr<SongBatch> batch);
    // Whether as many batches wait as may: the caller takes one back before it adds another.
    bool full();
    // The oldest batch handed over, once it is read. Null when none is left, or when it is
    // not read yet and `wait` is false. While it waits, the caller's thread reads batches too.
    std::unique_ptr<SongBatch> next(bool wait);

    // How many threads read songs unless told otherwise: one per core, at most four.
    static int defaultThreads();

private:
    struct Entry
    {
        std::unique_ptr<SongBatch> batch;
        bool read = false;
    };
    void work();
    // Reads the oldest batch not begun; `lock` holds the mutex, and is let go meanwhile.
    void readOne(std::unique_lock<std::mutex> &lock, TMpeg3Head &head);

    TMpeg3Head head_; // the caller's thread's
    std::mutex mutex_;
    std::condition_variable batchWaiting_;
    std::condition_variable batchRead_;
    std::deque<Entry> inOrder_; // every batch handed over and not yet given back
    std::deque<Entry *> unread_; // those no worker has taken yet
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
