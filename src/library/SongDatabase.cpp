#include "library/SongDatabase.h"

#include "library/LocalSongs.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

SongDatabase::SongDatabase(QString dbFileName, std::function<QString()> nickName, QString sharePort)
    : dbFileName_(std::move(dbFileName)), nickName_(std::move(nickName)), sharePort_(std::move(sharePort))
{
}

SongDatabase::~SongDatabase() = default;

bool SongDatabase::isFor(const QString &sharedFolder) const
{
    return songs_ && songs_->sharedFolder() == sharedFolder;
}

void SongDatabase::scan(const QString &sharedFolder, const ScanRunner &run)
{
    // One archive is packed at a time, so the newer one is the one left in place.
    waitForArchive();
    auto fresh = std::make_unique<TLocalSongs>(sharedFolder, dbFileName_);
    // Sign-on waits for the database, not for its archive.
    fresh->setArchiveInBackground(true);
    if (run)
        run(*fresh);
    else
        fresh->Scan();
    songs_ = std::move(fresh);
    // The scan's passing buffers (the previous database, the walk, the packing) are freed by
    // now; hand their pages back rather than keep them for a next scan that may never come.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QList<QByteArray> SongDatabase::Search(const QByteArray &query, int minimumFrequency, int minimumBitrate,
                                       int maxLines) const
{
    if (!songs_)
        return {};
    songs_->setIdentity(nickName_(), sharePort_);
    return songs_->Search(query, minimumFrequency, minimumBitrate, maxLines);
}

void SongDatabase::waitForArchive() const
{
    if (songs_)
        songs_->waitForArchive();
}

quint16 SongDatabase::GetCount() const { return songs_ ? songs_->GetCount() : 0; }

quint16 SongDatabase::SharedMB() const { return songs_ ? songs_->SharedMB() : 0; }
