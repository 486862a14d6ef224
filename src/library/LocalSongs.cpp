#include "library/LocalSongs.h"

#include "core/ErrorLog.h"
#include "engines/ZipArchive.h"
#include "library/ScanProgress.h"
#include "library/SongBatch.h"

#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The shared FTP account every file server accepts.
constexpr char kShareUser[] = "bt38w961";
constexpr char kSharePassword[] = "7r2m58x6";

// Bytes of lines handed to the packing thread at a time.
constexpr qsizetype kPackChunk = 64 * 1024;

// Songs of one folder read as one batch, at most.
constexpr qsizetype kBatchSongs = 64;

bool isValidUtf8(QByteArrayView name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(name);
    return !decoder.hasError();
}

// What a byte of a name is to a peer: plain ASCII, a separator of folders, fields or lines of
// the database, or part of a multi-byte character.
enum NameByte : quint8 { Plain = 0, Separator = 1, NonAscii = 2 };

constexpr std::array<quint8, 256> nameByteKinds()
{
    std::array<quint8, 256> kinds{};
    for (int b = 0x80; b < 256; ++b)
        kinds[size_t(b)] = NonAscii;
    for (const char c : {'\\', '\t', '\r', '\n'})
        kinds[quint8(c)] = Separator;
    return kinds;
}

// A name a peer can be sent and can ask for again: UTF-8, and none of the bytes that separate
// folders, fields or lines of the database. One pass over the bytes; the UTF-8 decoder only
// for names that are not plain ASCII.
bool isWireName(QByteArrayView name)
{
    static constexpr std::array<quint8, 256> kinds = nameByteKinds();
    quint8 seen = Plain;
    for (const char c : name)
        seen |= kinds[quint8(c)];
    if (seen & Separator)
        return false;
    return !(seen & NonAscii) || isValidUtf8(name);
}

void logSkippedName(const QByteArray &localPath)
{
    qWarning("Not shared, the name cannot be sent to peers: %s",
             QByteArray(localPath).toPercentEncoding("/ ").constData());
    ErrorLog(QStringLiteral("LocalDB/RecurseSubDirectories"));
}

QByteArray resolvedPath(const QByteArray &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer))
        return {};
    return QByteArray(buffer);
}

QByteArray withFinalSlash(QByteArray path)
{
    if (!path.endsWith('/'))
        path.append('/');
    return path;
}

} // namespace

TLocalSongs::TLocalSongs(const QString &sharedFolder, const QString &dbFileName)
    : scanThreads_(SongBatchReader::defaultThreads())
{
    guarded("LocalDB/Create", [&] {
        sharedFolder_ = sharedFolder;
        if (!sharedFolder_.endsWith(QLatin1Char('/')))
            sharedFolder_.append(QLatin1Char('/'));
        dbFileName_ = dbFileName;
    });
}

TLocalSongs::~TLocalSongs() { waitForArchive(); }

bool TLocalSongs::waitForArchive()
{
    if (!archive_)
        return true;
    const std::unique_ptr<ZipStreamPacker> packer = std::move(archive_);
    return guarded("LocalDB/Scan", [&] {
        packer->finish();
        return true;
    });
}

void TLocalSongs::setIdentity(const QString &nickName, const QString &sharePort)
{
    identity_ = nickName.toUtf8() + '\t' + sharePort.toUtf8() + '\t' + kShareUser + '\t'
        + kSharePassword;
}

QString TLocalSongs::archiveFileName() const
{
    const qsizetype dot = dbFileName_.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = dbFileName_.lastIndexOf(QLatin1Char('/'));
    const QString stem = dot > slash ? dbFileName_.left(dot) : dbFileName_;
    return stem + QStringLiteral(".zip");
}

quint16 TLocalSongs::saturated16(quint64 value) { return value > 65535 ? 65535 : quint16(value); }

quint16 TLocalSongs::megabytesOf(quint64 totalBytes)
{
    quint64 megabytes = totalBytes / 1000000;
    const quint64 rest = totalBytes % 1000000;
    if (rest > 500000 || (rest == 500000 && (megabytes & 1)))
        ++megabytes;
    return saturated16(megabytes);
}

quint16 TLocalSongs::GetCount() const
{
    return guarded("LocalDB/GetCount", [&] { return saturated16(quint64(songList_.count())); });
}

bool TLocalSongs::Scan()
{
    return guarded("LocalDB/Scan", [&] {
        totalBytes_ = 0;
        songList_.clear();
        foldersSeen_.clear();
        rootReal_.clear();
        const bool hadOldFile = QFileInfo::exists(dbFileName_);
        loadOldSongList();
        const QString member = QFileInfo(dbFileName_).fileName();

        // Without a previous database (the first scan of a folder) the archive is sure to be
        // written. When the scan waits for it, deflate the lines on a second thread while the
        // walk still runs; when the archive is left to the background, the walk keeps the
        // processor and packing starts once the database is written. An unchanged database
        // needs no new archive at all.
        const bool archiveSure = !hadOldFile || !QFileInfo::exists(archiveFileName());
        std::unique_ptr<ZipStreamPacker> packer;
        if (archiveSure && !archiveInBackground_)
            packer = std::make_unique<ZipStreamPacker>(archiveFileName(), member);
        packer_ = packer.get();
        packedBytes_ = 0;
        const auto forgetPacker = qScopeGuard([this] { packer_ = nullptr; });

        RecurseSubDirectories(sharedFolder_, QString());
        const QByteArray oldContent = oldContent_;
        forgetOldSongList();

        songList_.squeeze();
        const QByteArray &content = songList_.bytes();
        feedPacker(0);
        writeDatabase(content, oldContent, hadOldFile);
        if (archiveInBackground_) {
            if (archiveSure || !ZipArchive::holds(archiveFileName(), member, content)) {
                archive_ = std::make_unique<ZipStreamPacker>(archiveFileName(), member);
                archive_->append(content);
                archive_->close();
            }
        } else if (packer) {
            packer->finish();
        } else if (!ZipArchive::holds(archiveFileName(), member, content)) {
            ZipArchive::packOne(archiveFileName(), member, content);
        }

        sharedMB_ = megabytesOf(totalBytes_);
        return true;
    });
}

// Hands the lines not yet packed to the packing thread, once there are at least `atLeast`
// bytes of them (in pieces big enough to keep the hand-over cheap).
void TLocalSongs::feedPacker(qsizetype atLeast)
{
    const QByteArray &bytes = songList_.bytes();
    if (!packer_ || bytes.size() - packedBytes_ < qMax<qsizetype>(atLeast, 1))
        return;
    packer_->append(bytes.mid(packedBytes_));
    packedBytes_ = bytes.size();
}

// An unchanged database is not written again, so a rescan costs the walk alone.
void TLocalSongs::writeDatabase(const QByteArray &content, const QByteArray &oldContent,
                                bool hadOldFile)
{
    if (hadOldFile && content == oldContent)
        return;
    QSaveFile file(dbFileName_);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(dbFileName_, file.errorString()));
}

// The path field of a database line.
static std::string_view pathField(std::string_view line) { return line.substr(0, line.find('\t')); }

void TLocalSongs::loadOldSongList()
{
    forgetOldSongList();
    QFile file(dbFileName_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    oldContent_ = file.readAll();
    const std::string_view content(oldContent_.constData(), size_t(oldContent_.size()));
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        start = end + 1;
        // Whether a line is whole is asked only of the lines that a file claims (reusable).
        oldSongList_.push_back(line);
    }
    oldClaimed_.assign(oldSongList_.size(), false);
}

void TLocalSongs::forgetOldSongList()
{
    oldSongList_.clear();
    oldClaimed_.clear();
    oldIndex_.clear();
    oldCursor_ = 0;
    oldContent_.clear();
}

const std::string_view *TLocalSongs::claimOldLine(std::string_view path)
{
    size_t found = oldSongList_.size();
    if (oldCursor_ < oldSongList_.size() && startsWithField(oldSongList_[oldCursor_], path)) {
        found = oldCursor_;
    } else if (!oldSongList_.empty()) {
        if (oldIndex_.empty()) {
            oldIndex_.reserve(oldSongList_.size());
            for (size_t i = 0; i < oldSongList_.size(); ++i)
                oldIndex_.emplace(pathField(oldSongList_[i]), i); // the first line of a path wins
        }
        const auto hit = oldIndex_.find(path);
        if (hit != oldIndex_.end())
            found = hit->second;
    }
    if (found == oldSongList_.size() || oldClaimed_[found])
        return nullptr;
    oldClaimed_[found] = true;
    oldCursor_ = found + 1;
    return &oldSongList_[found];
}

bool TLocalSongs::SongAlreadyInDB(const QByteArray &relativePath, const QByteArray &sizeText)
{
    return guarded("LocalDB/SongAlreadyInDB", [&] {
        const std::string_view path(relativePath.constData(), size_t(relativePath.size()));
        if (relativePath.contains('\t'))
            return false;
        const std::string_view *line = claimOldLine(path);
        if (!line || !oldLineFits(*line, path, std::string_view(sizeText.constData(), size_t(sizeText.size()))))
            return false;
        songList_.append(QByteArrayView(line->data(), qsizetype(line->size())));
        return true;
    });
}

void TLocalSongs::RecurseSubDirectories(const QString &base, const QString &relative)
{
    guarded("LocalDB/RecurseSubDirectories", [&] {
        const QByteArray baseBytes = withFinalSlash(QFile::encodeName(base));
        if (rootReal_.isEmpty())
            rootReal_ = withFinalSlash(resolvedPath(baseBytes));
        const QByteArray localPath = baseBytes + QFile::encodeName(relative);
        QByteArray wirePath = relative.toUtf8();
        wirePath.replace('/', '\\');
        const int fd = ::open(localPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        // A packer deflating alongside takes a reader's core.
        SongBatchReader reader(packer_ ? scanThreads_ - 1 : scanThreads_);
        reader_ = &reader;
        const auto forgetReader = qScopeGuard([this] { reader_ = nullptr; });
        walkFolder(fd, withFinalSlash(localPath), wirePath);
        while (const std::unique_ptr<SongBatch> batch = reader.next(true))
            takeLines(*batch);
    });
}

// Hands the songs gathered so far to the readers, and takes in the lines of those read, in
// the order the walk found them.
void TLocalSongs::readSongs(std::unique_ptr<SongBatch> &batch)
{
    if (!batch)
        return;
    reader_->add(std::move(batch));
    while (const std::unique_ptr<SongBatch> read = reader_->next(reader_->full()))
        takeLines(*read);
}

void TLocalSongs::takeLines(const SongBatch &batch)
{
    for (qsizetype i = 0; i < batch.lineCount(); ++i) {
        const std::string_view line = batch.line(i);
        songList_.append(QByteArrayView(line.data(), qsizetype(line.size())));
        feedPacker(kPackChunk);
    }
    totalBytes_ += batch.bytes();
}

// Lists one folder (taking over `folderFd`) and descends into its subfolders at once, in the
// order the file system lists them. Every folder is listed once, whatever links lead to it, so
// a link cycle ends; links that resolve outside the shared folder are not followed.
void TLocalSongs::walkFolder(int folderFd, const QByteArray &localPath, const QByteArray &wirePath)
{
    guarded("LocalDB/RecurseSubDirectories", [&] {
        const auto folder = std::make_shared<const OpenFolder>(folderFd);
        if (!folder->listing())
            return;
        const int dirFd = folder->fd();
        struct stat folderInfo;
        if (::fstat(dirFd, &folderInfo) != 0
            || !foldersSeen_.insert({folderInfo.st_dev, folderInfo.st_ino}).second)
            return;
        if (progress_)
            progress_->enterFolder(QFile::decodeName(localPath));

        // The songs are stat'ed and read by the batch readers; the walk lists, checks names and
        // claims old lines, which must go in listing order.
        std::unique_ptr<SongBatch> batch;
        while (const dirent *entry = ::readdir(folder->listing())) {
            const char *rawName = entry->d_name;
            if (rawName[0] == '.' && (rawName[1] == 0 || (rawName[1] == '.' && rawName[2] == 0)))
                continue;
            const QByteArrayView name(rawName);
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat info;
                if (::fstatat(dirFd, rawName, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISLNK(info.st_mode)) {
                    const QByteArray target = resolvedPath(localPath + rawName);
                    if (target.isEmpty() || !withFinalSlash(target).startsWith(rootReal_)
                        || ::fstatat(dirFd, rawName, &info, 0) != 0)
                        continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (!isWireName(name)) {
                    logSkippedName(localPath + rawName);
                    continue;
                }
                const int subFd = ::openat(dirFd, rawName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (subFd >= 0) {
                    readSongs(batch); // this folder's songs so far come before the subfolder's
                    walkFolder(subFd, localPath + rawName + '/', wirePath + rawName + '\\');
                }
            } else if (type == DT_REG) {
                if (progress_)
                    progress_->fileSeen();
                if (!name.endsWith(".mp3"))
                    continue;
                if (!isWireName(name)) {
                    logSkippedName(localPath + rawName);
                    continue;
                }
                if (!batch)
                    batch = std::make_unique<SongBatch>(folder, std::string_view(wirePath.constData(), size_t(wirePath.size())));
                pathBuffer_.resize(0);
                pathBuffer_.append(wirePath).append(name);
                batch->addSong(std::string_view(rawName, size_t(name.size())),
                               claimOldLine(std::string_view(pathBuffer_.constData(), size_t(pathBuffer_.size()))));
                if (batch->songCount() == kBatchSongs)
                    readSongs(batch);
            }
        }
        readSongs(batch);
    });
}

QList<QByteArray> TLocalSongs::Search(const QByteArray &query, int minimumFrequency,
                                      int minimumBitrate, int maxLines) const
{
    return guarded("LocalDB/Search", [&] {
        const std::vector<quint32> hits = songList_.find(query, minimumFrequency, minimumBitrate, maxLines);
        QList<QByteArray> answer;
        answer.reserve(qsizetype(hits.size()) + 1);
        answer.append(identity_);
        for (const quint32 index : hits)
            answer.append(songList_.line(index).toByteArray());
        return answer;
    });
}

bool TLocalSongs::Mp3QualityOk(QByteArrayView line, int minimumFrequency, int minimumBitrate)
{
    return guarded("LocalDB/Mp3QualityOk", [&] {
        SongLines::Quality quality;
        switch (SongLines::readQuality(line, quality)) {
        case SongLines::QualityFields::Missing:
            return false;
        case SongLines::QualityFields::NotANumber:
            throw Failure(QStringLiteral("quality field not a decimal number: %1").arg(QString::fromUtf8(line)));
        case SongLines::QualityFields::Present:
            break;
        }
        return quality.bitRate >= minimumBitrate && quality.frequency >= minimumFrequency;
    });
}
