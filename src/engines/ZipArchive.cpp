/*
 * Packs one in-memory member into a deflated ZIP archive, checks whether an archive already holds
 * exactly that member, and unpacks archives within limits. Writes go to a ".part" file next to the
 * target and are renamed over it only on success. unpackAll checks every name, link flag and
 * announced size before it creates the folder, then counts the real bytes while it writes.
 * ZipStreamPacker feeds a packing thread through a shared Pipe: calls go append any number of
 * times, then close, then finish, and the destructor abandons a pack that was never closed.
 */
#include "engines/ZipArchive.h"

#include "core/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// zip_discard throws the archive away without writing, so a handle dropped on an error path leaves
// the target file unchanged; after a successful zip_close the handle must be released instead.
struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Text of the archive's last libzip error.
QString zipError(zip_t *archive) { return QString::fromUtf8(zip_strerror(archive)); }

// zip_open reports failure only as an int code, which is turned into text through a temporary
// zip_error_t.
ZipHandle openForReading(const QString &archivePath)
{
    int error = 0;
    ZipHandle archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const QString text = QString::fromUtf8(zip_error_strerror(&detail));
        zip_error_fini(&detail);
        throw Failure(QStringLiteral("cannot open %1: %2").arg(archivePath, text));
    }
    return archive;
}

// A member name is safe when it stays inside the target folder wherever it is unpacked.
bool isSafeMemberName(const QString &name)
{
    // Rejects empty, absolute and backslash names; then any part that is exactly ".." is rejected.
    // "a/../b" is refused, while "a/..b" and "a//b" pass.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

quint32 ZipArchive::crc32(const QByteArray &content)
{
    // crc32_z starting from 0 gives the standard CRC-32 that ZIP stores, so holds() can compare it
    // with the member's recorded CRC.
    return quint32(::crc32_z(0, reinterpret_cast<const Bytef *>(content.constData()), size_t(content.size())));
}

void ZipArchive::packOne(const QString &archivePath, const QString &memberName,
                         const QByteArray &content)
{
    // The old archive stays untouched until the final rename; ZIP_TRUNCATE also overwrites a
    // ".part" left behind by an earlier run.
    const QString partPath = archivePath + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(partPath);
    int error = 0;
    ZipHandle archive(zip_open(partName.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        throw Failure(QStringLiteral("cannot create %1 (libzip error %2)").arg(partPath).arg(error));

    // The buffer stays ours (freep 0) and outlives zip_close below.
    zip_source_t *source = zip_source_buffer(archive.get(), content.constData(),
                                             static_cast<zip_uint64_t>(content.size()), 0);
    if (!source)
        throw Failure(zipError(archive.get()));
    const zip_int64_t index = zip_file_add(archive.get(), memberName.toUtf8().constData(), source,
                                           ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The source belongs to the archive only once zip_file_add succeeds, so on failure it must be
    // freed here.
    if (index < 0) {
        zip_source_free(source);
        throw Failure(zipError(archive.get()));
    }
    // Deflate at level 9, the strongest compression.
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) < 0)
        throw Failure(zipError(archive.get()));
    // zip_close is where the data is compressed and written. If it fails, the handle still owns
    // the archive and discards it.
    if (zip_close(archive.get()) < 0)
        throw Failure(QStringLiteral("cannot write %1: %2").arg(partPath, zipError(archive.get())));
    archive.release(); // zip_close freed it

    // rename(2) replaces the old archive in one step, unlike QFile::rename.
    if (std::rename(partName.constData(), QFile::encodeName(archivePath).constData()) != 0) {
        // The ".part" file is removed so that a failed replace leaves only the old archive.
        QFile::remove(partPath);
        throw Failure(QStringLiteral("cannot replace %1").arg(archivePath));
    }
}

bool ZipArchive::holds(const QString &archivePath, const QString &memberName,
                       const QByteArray &content)
{
    // A missing file is answered at once, without opening it.
    if (!QFileInfo::exists(archivePath))
        return false;
    int error = 0;
    ZipHandle archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error));
    // An unreadable archive, or one with any member count other than one, does not count as
    // holding the member.
    if (!archive || zip_get_num_entries(archive.get(), 0) != 1)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), memberName.toUtf8().constData(), 0, &stat) != 0)
        return false;
    // Compares only the recorded size and CRC with the content; nothing is decompressed, and both
    // fields must be present in the entry.
    return (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_CRC)
        && stat.size == static_cast<zip_uint64_t>(content.size()) && stat.crc == crc32(content);
}

QStringList ZipArchive::unpackAll(const QString &archivePath, const QString &targetFolder,
                                  const ZipUnpackLimits &limits)
{
    ZipHandle archive = openForReading(archivePath);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The member count is checked before any member is looked at.
    if (count > limits.maxMembers)
        throw Failure(QStringLiteral("too many members in %1: %2").arg(archivePath).arg(count));
    // First pass: nothing is written until every member has passed every check, so a rejected
    // archive leaves the target folder untouched.
    zip_uint64_t announced = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char *name = zip_get_name(archive.get(), index, 0);
        if (!name || !isSafeMemberName(QString::fromUtf8(name)))
            throw Failure(QStringLiteral("unsafe member name in %1").arg(archivePath));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // On Unix-made archives the high 16 bits of the external attributes hold the file mode;
        // members whose mode marks a symbolic link are refused.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            throw Failure(QStringLiteral("symbolic link member %1 in %2").arg(QString::fromUtf8(name), archivePath));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw Failure(zipError(archive.get()));
        announced += stat.size;
        // Both the single member and the running total must stay within maxBytes. Example: with a
        // 100-byte limit, members of 60 and 50 bytes fail on the second.
        if (stat.size > zip_uint64_t(limits.maxBytes) || announced > zip_uint64_t(limits.maxBytes))
            throw Failure(QStringLiteral("%1 unpacks to more than %2 bytes").arg(archivePath).arg(limits.maxBytes));
    }

    const QDir target(targetFolder);
    // The folder is created only after the first pass succeeded.
    if (!target.mkpath(QStringLiteral(".")))
        throw Failure(QStringLiteral("cannot create %1").arg(targetFolder));
    QStringList written;
    qint64 unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString name = QString::fromUtf8(zip_get_name(archive.get(), index, 0));
        const QString path = target.filePath(name);
        // A directory entry only creates its folder and does not appear in the returned list.
        if (name.endsWith(QLatin1Char('/'))) {
            target.mkpath(name);
            continue;
        }
        // Parent folders are made even when the archive has no directory entry for them, as in
        // "a/b/c.txt".
        QDir().mkpath(QFileInfo(path).path());
        ZipFileHandle member(zip_fopen_index(archive.get(), index, 0));
        if (!member)
            throw Failure(zipError(archive.get()));
        // QSaveFile writes to a temporary file and replaces the path only on commit, so a member
        // cut short by a throw leaves no partial file. Members already committed stay in place.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("cannot write %1").arg(path));
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(member.get(), buffer, sizeof buffer)) > 0) {
            // The announced sizes were checked, but the data may hold more than they say.
            unpacked += got;
            if (unpacked > limits.maxBytes)
                throw Failure(QStringLiteral("%1 unpacks to more than %2 bytes").arg(archivePath).arg(limits.maxBytes));
            out.write(buffer, got);
        }
        if (got < 0)
            throw Failure(QStringLiteral("cannot read %1 from %2").arg(name, archivePath));
        // A failed write surfaces here, since QSaveFile remembers write errors until commit.
        if (!out.commit())
            throw Failure(QStringLiteral("cannot write %1").arg(path));
        written << path;
    }
    return written;
}

// The hand-over between the producer and the packing thread, and libzip's view of it: a source
// that reads the appended chunks in order and waits while none is there.
struct ZipStreamPacker::Pipe
{
    // The mutex guards chunks, offset, closed and abandoned; changed wakes the packing thread
    // whenever one of them changes.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> chunks;
    qsizetype offset = 0; // read position in chunks.front()
    bool closed = false;
    bool abandoned = false;
    zip_error_t error;
    // Written only by the packing thread and read by finish() after the join, so it needs no lock.
    QString failure; // set by the packing thread
    std::thread thread;

    // Blocks until a chunk is waiting, the pipe is closed, or the pack is abandoned. Abandoning
    // wins even over waiting chunks and returns -1, while a closed pipe with nothing left returns
    // 0, which ends the member. Each read copies from the front chunk only: with 10 bytes, offset
    // 4 and length 100, it returns 6 bytes and drops the chunk.
    zip_int64_t read(void *data, zip_uint64_t length)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !chunks.empty() || closed || abandoned; });
        if (abandoned) {
            zip_error_set(&error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        if (chunks.empty())
            return 0;
        const QByteArray &front = chunks.front();
        const qsizetype count = qMin<qsizetype>(front.size() - offset, qsizetype(length));
        std::memcpy(data, front.constData() + offset, size_t(count));
        offset += count;
        if (offset == front.size()) {
            chunks.pop_front();
            offset = 0;
        }
        return count;
    }

    // libzip calls this for every source command on the packing thread. OPEN, CLOSE and FREE do
    // nothing because the Pipe belongs to the packer, not to libzip.
    static zip_int64_t callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto *pipe = static_cast<Pipe *>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_READ:
            return pipe->read(data, length);
        case ZIP_SOURCE_STAT: {
            // The macro checks that the buffer fits a zip_stat_t and sets the error if it does
            // not.
            auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &pipe->error);
            if (!stat)
                return -1;
            zip_stat_init(stat);
            // Only the modification time is reported, with no size or CRC, so libzip learns those
            // while reading the stream.
            stat->mtime = std::time(nullptr);
            stat->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&pipe->error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            // Only these six commands are announced; any other command that arrives fails with
            // ZIP_ER_OPNOTSUPP.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&pipe->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // Runs on the packing thread: writes the whole archive under `partPath`.
    void pack(const QByteArray &partPath, const QByteArray &memberName)
    {
        // Every failure returns early with failure set, and the handle then discards the archive.
        // On success zip_close pulls the member through the callback, so this thread waits inside
        // it for the producer until close or abandon.
        int code = 0;
        ZipHandle archive(zip_open(partPath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
        if (!archive) {
            failure = QStringLiteral("cannot create the archive (libzip error %1)").arg(code);
            return;
        }
        zip_source_t *source = zip_source_function(archive.get(), &Pipe::callback, this);
        if (!source) {
            failure = zipError(archive.get());
            return;
        }
        const zip_int64_t index = zip_file_add(archive.get(), memberName.constData(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            failure = zipError(archive.get());
            return;
        }
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 9) < 0
            || zip_close(archive.get()) < 0) {
            failure = zipError(archive.get());
            return;
        }
        archive.release(); // zip_close freed it
    }
};

ZipStreamPacker::ZipStreamPacker(const QString &archivePath, const QString &memberName)
    : pipe_(std::make_unique<Pipe>())
{
    // The error must be ready before the thread starts, since the callback may write to it at
    // once.
    zip_error_init(&pipe_->error);
    const QByteArray target = QFile::encodeName(archivePath);
    const QByteArray partPath = target + ".part";
    // The thread keeps a raw pointer to the Pipe; this is sound because finish() and the
    // destructor both join before the Pipe can go.
    pipe_->thread = std::thread([pipe = pipe_.get(), target, partPath, member = memberName.toUtf8()] {
        pipe->pack(partPath, member);
        // abandoned is read under the lock, since stop() writes it from the other thread.
        bool abandoned = false;
        {
            const std::lock_guard lock(pipe->mutex);
            abandoned = pipe->abandoned;
        }
        // The ".part" file is renamed over the target only after a clean, unabandoned pack;
        // otherwise it is deleted.
        if (pipe->failure.isEmpty() && !abandoned && std::rename(partPath.constData(), target.constData()) != 0)
            pipe->failure = QStringLiteral("cannot replace %1").arg(QFile::decodeName(target));
        if (!pipe->failure.isEmpty() || abandoned)
            std::remove(partPath.constData());
    });
}

ZipStreamPacker::~ZipStreamPacker()
{
    // After close() the destructor waits for the archive to be completed and renamed, and any
    // failure is dropped unreported. Without close() it abandons the pack and the ".part" file is
    // removed.
    if (!finished_)
        stop(!closed_);
    // Released only after stop() has joined the thread that used it.
    zip_error_fini(&pipe_->error);
}

void ZipStreamPacker::append(const QByteArray &bytes)
{
    // Empty chunks are skipped because read() would return 0 for one, which libzip takes as the
    // end of the member.
    if (bytes.isEmpty())
        return;
    {
        const std::lock_guard lock(pipe_->mutex);
        pipe_->chunks.push_back(bytes);
    }
    // notify_one is enough, because the packing thread is the only waiter.
    pipe_->changed.notify_one();
}

// Ends the member once the waiting chunks are drained; it does not wait for the thread.
void ZipStreamPacker::close()
{
    {
        const std::lock_guard lock(pipe_->mutex);
        pipe_->closed = true;
    }
    pipe_->changed.notify_one();
    closed_ = true;
}

void ZipStreamPacker::stop(bool abandon)
{
    {
        const std::lock_guard lock(pipe_->mutex);
        // closed is set as well, so a read waiting on an empty pipe wakes. Without abandon, the
        // chunks still waiting are packed before the member ends.
        pipe_->closed = true;
        pipe_->abandoned = abandon;
    }
    pipe_->changed.notify_one();
    if (pipe_->thread.joinable())
        pipe_->thread.join();
}

// Works without an earlier close(), since stop() closes the pipe too. finished_ is set before a
// possible throw, so the destructor does not stop the pack a second time.
void ZipStreamPacker::finish()
{
    stop(false);
    finished_ = true;
    if (!pipe_->failure.isEmpty())
        throw Failure(pipe_->failure);
}
