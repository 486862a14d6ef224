#pragma once

#include "core/Random.h"
#include "engines/ZipArchive.h"
#include "engines/ftp/FtpClient.h"
#include "peer/FtpSite.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class OnlineUsers;

// One fetched library: another user's song database, fetched as "SharedDB.zip" from the user's
// file server into a temporary archive of its own, unpacked into a folder of its own, read and
// deleted again. Songs stays empty until the fetch succeeds, and for good when it fails.
class TFavorite : public QObject
{
    Q_OBJECT
public:
    enum class State { Fetching, Filled, Failed };

    // Where a fetch puts its files and what it may unpack at most.
    struct Fetch
    {
        QString tempFolder; // ends in "/"
        RandomSource random;
        QHostAddress localAddress; // null: any
        ZipUnpackLimits limits;
        // The most bytes a fetched archive may have: a server that sends more is cut off.
        qint64 maxArchiveBytes = DefaultMaxArchiveBytes;
    };
    // Many times what a library of 100,000 songs packs to.
    static constexpr qint64 DefaultMaxArchiveBytes = 32 * 1024 * 1024;
    // What one fetched library may hold: twice the songs of a large real library, and bytes
    // for lines of about 300 characters each. Past either the fetch fails.
    static constexpr qsizetype MaxLibraryLines = 200000;
    static constexpr qint64 MaxLibraryBytes = 64 * 1024 * 1024;

    // `nick` is the site's nick as the table held it.
    TFavorite(FtpSitePtr site, QString nick, QObject *parent = nullptr);
    ~TFavorite() override;

    // Starts the fetch from the file server at `host`:`port` at once; fetchEnded() follows
    // (also for a fetch that cannot start).
    void Create(const Fetch &fetch, const QString &host, const QString &port);

    const FtpSitePtr Site;
    QList<QByteArray> Songs;
    State state() const { return state_; }
    // Why the fetch failed, empty while it has not.
    QString failureReason() const { return failureReason_; }
    QString nick() const { return nick_; }
    // The temporary archive of this fetch (gone once the fetch ended).
    QString archivePath() const { return archive_.fileName(); }

    // The song lines of a fetched archive: unpacked into `unpackFolder` (which is removed
    // afterwards, also on failure) within `limits` and MaxLibraryBytes, its "SharedDB.dat"
    // read line by line. Throws Failure, saying why, for a damaged or hostile archive and for
    // one past MaxLibraryLines or MaxLibraryBytes.
    static QList<QByteArray> readFetchedArchive(const QString &archivePath, const QString &unpackFolder,
                                                const ZipUnpackLimits &limits);

Q_SIGNALS:
    // The fetch ended, filled or failed; the temporary files are gone.
    void fetchEnded(TFavorite *library);

private:
    void ftpReqDone();
    void FtpSessionClosed();
    void end(State state);

    QString nick_;
    Fetch fetch_;
    QFile archive_;
    std::unique_ptr<FtpClient> Client;
    State state_ = State::Fetching;
    QString failureReason_;
};

// The library fetches of this run (FetchedLibraries), in start order. Only the newest few are
// kept: when a fetch starts, the oldest ended libraries beyond KeepLibraries that no file list
// shows are released.
class FetchedLibraries : public QObject
{
    Q_OBJECT
public:
    FetchedLibraries(const OnlineUsers &users, TFavorite::Fetch fetch, QObject *parent = nullptr);
    ~FetchedLibraries() override;

    // Starts a fetch of the library of the first on-line user whose nick equals `nick` exactly
    // and appends it; nothing for a nick that is not on line. Returns the new library or null.
    TFavorite *GetFavoritesList(const QString &nick);
    // The first library whose user's nick equals `nick` exactly, null when none.
    TFavorite *find(const QString &nick) const;
    const QList<TFavorite *> &libraries() const { return libraries_; }
    // A file list (`viewer`) shows `library` now (null: none), which is then never released.
    void setShown(const void *viewer, const TFavorite *library);
    // Whether the user of `library` is on line now (under the nick it was fetched from).
    bool isOnLine(const TFavorite &library) const;
    const OnlineUsers &users() const { return users_; }

    static constexpr qsizetype KeepLibraries = 4;

Q_SIGNALS:
    // A fetch began for `nick` (the status bar says so), and one ended.
    void fetchStarted(const QString &nick);
    void fetchEnded(TFavorite *library);

private:
    const OnlineUsers &users_;
    void release();

    TFavorite::Fetch fetch_;
    QList<TFavorite *> libraries_;
    QHash<const void *, const TFavorite *> shown_;
};
