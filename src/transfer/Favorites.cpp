#include "transfer/Favorites.h"

#include "core/ErrorLog.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <tuple>

namespace {

const QString ArchiveName = QStringLiteral("SharedDB.zip");
const QString DatabaseName = QStringLiteral("SharedDB.dat");

// The song lines of an unpacked database, read one by one into the list that keeps them:
// no second copy of the file is ever held.
QList<QByteArray> readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("the fetched archive holds no readable ") + DatabaseName);
    if (file.size() > TFavorite::MaxLibraryBytes)
        throw Failure(QStringLiteral("the library holds more than %1 bytes").arg(TFavorite::MaxLibraryBytes));
    QList<QByteArray> lines;
    qint64 bytes = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        bytes += line.size();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (lines.size() == TFavorite::MaxLibraryLines)
            throw Failure(QStringLiteral("the library holds more than %1 songs").arg(TFavorite::MaxLibraryLines));
        if (bytes > TFavorite::MaxLibraryBytes)
            throw Failure(QStringLiteral("the library holds more than %1 bytes").arg(TFavorite::MaxLibraryBytes));
        lines.append(std::move(line));
    }
    return lines;
}

} // namespace

TFavorite::TFavorite(FtpSitePtr site, QString nick, QObject *parent)
    : QObject(parent), Site(std::move(site)), nick_(std::move(nick))
{
}

TFavorite::~TFavorite()
{
    // The program ends while the fetch runs: no report to a half-destroyed owner.
    if (Client)
        Client->disconnect(this);
    Client.reset();
    if (archive_.isOpen()) {
        archive_.close();
        archive_.remove();
    }
}

void TFavorite::Create(const Fetch &fetch, const QString &host, const QString &port)
{
    fetch_ = fetch;
    const bool started = guarded("Favorites/Create", [&] {
        if (!Site)
            throw Failure(QStringLiteral("no user"));
        // Each fetch has an archive and an unpacking folder of its own, so fetches that run
        // at the same time never share a file. A taken name (the random source may repeat
        // itself) gets a number.
        QDir().mkpath(fetch_.tempFolder);
        const QString name = Generate8RandomChars(fetch_.random);
        for (int attempt = 0;; ++attempt) {
            const QString base = fetch_.tempFolder + name + (attempt ? QLatin1Char('-') + QString::number(attempt) : QString());
            if (QFileInfo::exists(base))
                continue;
            archive_.setFileName(base + QStringLiteral(".zip"));
            if (archive_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (!archive_.exists())
                throw Failure(QStringLiteral("cannot create ") + archive_.fileName() + QStringLiteral(": ") + archive_.errorString());
        }
        bool ok = false;
        const uint portNumber = port.toUInt(&ok);
        if (!ok || portNumber == 0 || portNumber > 65535)
            throw Failure(QStringLiteral("no file-server port for ") + nick_);
        Client = std::make_unique<FtpClient>();
        Client->setHost(host);
        Client->setPort(quint16(portNumber));
        Client->setLocalAddress(fetch_.localAddress);
        Client->setUserName(SharePolicy::ShareUser);
        Client->setPassword(SharePolicy::SharePassword);
        Client->setRemoteFolder(QString());
        Client->setRemoteFile(ArchiveName);
        Client->setSizeCap(fetch_.maxArchiveBytes);
        connect(Client.get(), &FtpClient::requestDone, this, &TFavorite::ftpReqDone);
        return Client->receive(&archive_);
    });
    if (!started) {
        Client.reset();
        // After the caller has taken the library in, like every other end of a fetch.
        failureReason_ = QStringLiteral("the fetch could not start");
        QMetaObject::invokeMethod(this, [this] { end(State::Failed); }, Qt::QueuedConnection);
    }
}

void TFavorite::ftpReqDone()
{
    // Both connections are closed once the request is done; the client goes with its work.
    const FtpClient::Failure failure = Client ? Client->failure() : FtpClient::Failure::Aborted;
    guarded("Favorites/ftpReqDone", [&] {
        Client.reset();
        archive_.close();
    });
    if (failure != FtpClient::Failure::None) {
        // A refused or broken transfer leaves no library, whatever arrived of the archive.
        failureReason_ = FtpClient::reasonText(failure);
        end(State::Failed);
        return;
    }
    FtpSessionClosed();
}

void TFavorite::FtpSessionClosed()
{
    const QString unpackFolder = archive_.fileName().chopped(4) + QLatin1Char('/');
    const bool filled = guarded("Favorites/FtpSessionClosed", [&] {
        if (!archive_.exists() || archive_.size() == 0) {
            failureReason_ = QStringLiteral("the library is empty");
            return false;
        }
        try {
            Songs = readFetchedArchive(archive_.fileName(), unpackFolder, fetch_.limits);
        } catch (const std::exception &e) {
            failureReason_ = QString::fromUtf8(e.what());
            throw;
        }
        return true;
    });
    end(filled ? State::Filled : State::Failed);
}

QList<QByteArray> TFavorite::readFetchedArchive(const QString &archivePath, const QString &unpackFolder,
                                                const ZipUnpackLimits &limits)
{
    struct Cleanup
    {
        const QString &folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{unpackFolder};
    // A database past the bound is refused before it is unpacked, where its size is announced.
    ZipUnpackLimits bounded = limits;
    bounded.maxBytes = qMin(limits.maxBytes, MaxLibraryBytes);
    ZipArchive::unpackAll(archivePath, unpackFolder, bounded);
    return readLines(unpackFolder + DatabaseName);
}

void TFavorite::end(State state)
{
    if (archive_.isOpen())
        archive_.close();
    if (!archive_.fileName().isEmpty())
        archive_.remove();
    state_ = state;
    Q_EMIT fetchEnded(this);
}

FetchedLibraries::FetchedLibraries(const OnlineUsers &users, TFavorite::Fetch fetch, QObject *parent)
    : QObject(parent), users_(users), fetch_(std::move(fetch))
{
}

FetchedLibraries::~FetchedLibraries() { qDeleteAll(libraries_); }

TFavorite *FetchedLibraries::GetFavoritesList(const QString &nick)
{
    return guarded("Favorites/GetFavoritesList", [&]() -> TFavorite * {
        const FtpSitePtr site = users_.find(nick, OnlineUsers::NickMatch::Exact);
        if (!site)
            return nullptr;
        // The record's fields are shared with the ping workers.
        const auto [siteNick, host, port] = users_.withLock([&](const QList<FtpSitePtr> &) {
            return std::tuple{site->Nick, site->Address, site->FtpPort};
        });
        release();
        auto *library = new TFavorite(site, siteNick);
        libraries_.append(library);
        connect(library, &TFavorite::fetchEnded, this, &FetchedLibraries::fetchEnded);
        Q_EMIT fetchStarted(siteNick);
        library->Create(fetch_, host, port);
        return library;
    });
}

TFavorite *FetchedLibraries::find(const QString &nick) const
{
    for (TFavorite *library : libraries_) {
        if (library->nick() == nick)
            return library;
    }
    return nullptr;
}

void FetchedLibraries::setShown(const void *viewer, const TFavorite *library)
{
    if (library)
        shown_.insert(viewer, library);
    else
        shown_.remove(viewer);
}

bool FetchedLibraries::isOnLine(const TFavorite &library) const
{
    return users_.find(library.nick(), OnlineUsers::NickMatch::Exact) != nullptr;
}

void FetchedLibraries::release()
{
    // Room for the fetch about to start.
    for (qsizetype i = 0; i < libraries_.size() && libraries_.size() >= KeepLibraries;) {
        TFavorite *library = libraries_.at(i);
        const bool keep = library->state() == TFavorite::State::Fetching
            || std::find(shown_.cbegin(), shown_.cend(), library) != shown_.cend();
        if (keep) {
            ++i;
            continue;
        }
        libraries_.removeAt(i);
        // Whoever is inside one of its signals may still hold it for a moment.
        library->disconnect(this);
        library->deleteLater();
    }
}
