#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// What an archive from another user may unpack to at most, so that a crafted one (a "zip bomb")
// cannot fill the disk.
struct ZipUnpackLimits
{
    qint64 maxMembers = 1000;
    qint64 maxBytes = qint64(256) * 1024 * 1024; // all members together, unpacked
};

// ZIP archives through libzip: the own song database is packed as a one-member archive for
// other users to fetch, and a fetched archive is unpacked to browse that user's library.
// Every operation throws Failure when the archive cannot be read or written; callers run it
// under their own failure tag.
class ZipArchive
{
public:
    // Writes `archivePath` holding exactly one member `memberName` (no folder part) with
    // `content`, deflated at level 9. The archive is built under a temporary name beside the
    // target and renamed over it, so a reader sees the old archive or the new one, never half.
    static void packOne(const QString &archivePath, const QString &memberName,
                        const QByteArray &content);

    // True when `archivePath` exists and its member `memberName` has exactly the size and
    // CRC-32 of `content`: packing it again would give the same member.
    static bool holds(const QString &archivePath, const QString &memberName,
                      const QByteArray &content);

    // Unpacks every file member into `targetFolder` (created when missing) and returns the
    // written paths. An archive with a member name that would land outside the folder
    // (absolute, ".."), a symbolic link member, or more members or bytes than `limits` allow is
    // refused with a Failure before anything of it is written; bytes beyond the limit that the
    // archive did not announce stop the unpacking there.
    static QStringList unpackAll(const QString &archivePath, const QString &targetFolder,
                                 const ZipUnpackLimits &limits = ZipUnpackLimits());

    // CRC-32 as ZIP stores it.
    static quint32 crc32(const QByteArray &content);
};

// Packs one member while its content is still being produced: the producer appends bytes as
// they come and deflating (level 9) runs on a thread of its own at the same time. The archive
// appears under its name only once the whole member is written, in one rename, as with packOne.
class ZipStreamPacker
{
public:
    ZipStreamPacker(const QString &archivePath, const QString &memberName);
    // Abandons the archive unless finish() has succeeded.
    ~ZipStreamPacker();
    ZipStreamPacker(const ZipStreamPacker &) = delete;
    ZipStreamPacker &operator=(const ZipStreamPacker &) = delete;

    void append(const QByteArray &bytes);
    // Ends the member without waiting: the packing thread writes the rest and puts the archive
    // in place by itself. Destroying the packer after this waits for that instead of abandoning.
    void close();
    // Ends the member, waits for the archive to be written and put in place; throws Failure
    // when it could not be.
    void finish();

    struct Pipe;

private:
    void stop(bool abandon);

    std::unique_ptr<Pipe> pipe_;
    bool closed_ = false;
    bool finished_ = false;
};
