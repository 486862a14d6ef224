#include "library/SongBatch.h"

#include "core/ErrorLog.h"

#include <QByteArray>
#include <QScopeGuard>

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Batches handed to the workers and not yet taken back, at most: enough to keep the workers
// busy while the walk lists a large folder or descends, few enough that the folders they keep
// open stay far below the process's limit.
constexpr size_t kMaxBatches = 32;

// `value` in decimal digits, in `buffer`.
std::string_view decimalText(qint64 value, char (&buffer)[24])
{
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string_view(buffer, size_t(end - buffer));
}

} // namespace

OpenFolder::OpenFolder(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr), fd_(dir_ ? ::dirfd(dir_) : -1)
{
    if (!dir_ && fd >= 0)
        ::close(fd);
}

OpenFolder::~OpenFolder()
{
    if (dir_)
        ::closedir(dir_);
}

bool startsWithField(std::string_view line, std::string_view field)
{
    return line.size() > field.size() && line[field.size()] == '\t' && line.substr(0, field.size()) == field;
}

bool oldLineFits(std::string_view line, std::string_view path, std::string_view sizeText)
{
    const std::string_view rest = line.substr(path.size() + 1);
    return startsWithField(rest, sizeText)
        && std::count(rest.begin() + qsizetype(sizeText.size()) + 1, rest.end(), '\t') == 2;
}

SongBatch::SongBatch(std::shared_ptr<const OpenFolder> folder, std::string_view folderWirePath)
    : folder_(std::move(folder)), folderWirePath_(folderWirePath)
{
}

void SongBatch::addSong(std::string_view rawName, const std::string_view *old)
{
    songs_.push_back({names_.size(), rawName.size(), old});
    names_.append(rawName).push_back('\0');
}

std::string_view SongBatch::line(qsizetype index) const
{
    const Line &line = lines_[size_t(index)];
    return line.old ? *line.old : std::string_view(newLines_).substr(line.start, line.size);
}

void SongBatch::read(TMpeg3Head &head)
{
    for (const Song &song : songs_) {
        const size_t newSize = newLines_.size();
        const size_t lines = lines_.size();
        const quint64 bytes = bytes_;
        const bool done = guarded("LocalDB/RecurseSubDirectories", [&] {
            readSong(song, head);
            return true;
        });
        if (!done) {
            newLines_.resize(newSize);
            lines_.resize(lines);
            bytes_ = bytes;
        }
    }
}

// A file the previous database lists is only stat'ed: the same size takes its old line over.
// Any other is opened first and its size read from the open file, so its path is looked up
// once.
void SongBatch::readSong(const Song &song, TMpeg3Head &head)
{
    const int folderFd = folder_->fd();
    const char *rawName = names_.data() + song.nameStart;
    char sizeBuffer[24];
    struct stat info;
    int fd = -1;
    const auto closeFile = qScopeGuard([&fd] {
        if (fd >= 0)
            ::close(fd);
    });
    if (song.old) {
        if (::fstatat(folderFd, rawName, &info, 0) != 0 || !S_ISREG(info.st_mode))
            return;
        // The old line begins with the path.
        const std::string_view path = song.old->substr(0, folderWirePath_.size() + song.nameSize);
        if (oldLineFits(*song.old, path, decimalText(info.st_size, sizeBuffer))) {
            bytes_ += quint64(info.st_size);
            lines_.push_back({song.old, 0, 0});
            return;
        }
    } else {
        // O_NONBLOCK: a FIFO named like a song must not hang the scan.
        fd = ::openat(folderFd, rawName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        const bool stated = fd >= 0 ? ::fstat(fd, &info) == 0 : ::fstatat(folderFd, rawName, &info, 0) == 0;
        if (!stated || !S_ISREG(info.st_mode))
            return;
    }
    // A file that cannot be opened goes to the reader by name, which logs why.
    const bool decoded = fd >= 0 ? head.getHeaderOf(fd, info.st_size)
                                 : head.getHeaderAt(folderFd, QByteArray(rawName, qsizetype(song.nameSize)), info.st_size);
    if (head.fileUnreadable())
        return; // the reader has logged it
    bytes_ += quint64(info.st_size);
    const size_t start = newLines_.size();
    newLines_.append(folderWirePath_).append(rawName, song.nameSize).push_back('\t');
    newLines_.append(decimalText(info.st_size, sizeBuffer)).push_back('\t');
    if (decoded) {
        char numberBuffer[24];
        newLines_.append(decimalText(head.bitRateKbps(), numberBuffer)).push_back('\t');
        newLines_.append(decimalText(head.frequencyHz(), numberBuffer)).push_back('\t');
        newLines_.append(head.isMono() ? "Mono" : "Stereo");
    } else {
        newLines_.append("\t\t");
    }
    lines_.push_back({nullptr, start, newLines_.size() - start});
}

SongBatchReader::SongBatchReader(int threads)
{
    if (threads > 1) {
        workers_.reserve(size_t(threads));
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
}

SongBatchReader::~SongBatchReader()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    batchWaiting_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

int SongBatchReader::defaultThreads()
{
    // More readers than cores only take turns; beyond four the file system is the limit.
    const int cores = int(std::thread::hardware_concurrency());
    return cores == 0 ? 2 : std::min(cores, 4);
}

void SongBatchReader::add(std::unique_ptr<SongBatch> batch)
{
    if (workers_.empty()) {
        batch->read(head_);
        inOrder_.push_back({std::move(batch), true});
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        inOrder_.push_back({std::move(batch), false});
        unread_.push_back(&inOrder_.back());
    }
    batchWaiting_.notify_one();
}

bool SongBatchReader::full()
{
    const std::lock_guard lock(mutex_);
    return inOrder_.size() >= kMaxBatches;
}

std::unique_ptr<SongBatch> SongBatchReader::next(bool wait)
{
    std::unique_lock lock(mutex_);
    while (wait && !inOrder_.empty() && !inOrder_.front().read) {
        // Rather than wait idle, read a batch no worker has begun.
        if (unread_.empty())
            batchRead_.wait(lock);
        else
            readOne(lock, head_);
    }
    if (inOrder_.empty() || !inOrder_.front().read)
        return nullptr;
    std::unique_ptr<SongBatch> batch = std::move(inOrder_.front().batch);
    inOrder_.pop_front();
    return batch;
}

void SongBatchReader::work()
{
    TMpeg3Head head; // each reader its own
    std::unique_lock lock(mutex_);
    for (;;) {
        batchWaiting_.wait(lock, [this] { return stopping_ || !unread_.empty(); });
        if (stopping_)
            return;
        readOne(lock, head);
        batchRead_.notify_one();
    }
}

void SongBatchReader::readOne(std::unique_lock<std::mutex> &lock, TMpeg3Head &head)
{
    Entry *entry = unread_.front();
    unread_.pop_front();
    lock.unlock();
    entry->batch->read(head);
    lock.lock();
    entry->read = true;
}
