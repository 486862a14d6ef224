/*
 * Sets up the file server and answers its events. The constructor gives the server its greeting
 * and client limits and registers this object for its events. A login must match the one share
 * account, and the session's home is then asked from the `sharedFolder` callback. Directory
 * changes must stay inside that home. Downloads are limited to ".mp3" files and the database
 * inside home, plus the database file in the program folder. Uploads and deletions are always
 * refused.
 */
#include "library/SharePolicy.h"

#include "core/ErrorLog.h"
#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpPath.h"
#include "engines/ftp/FtpServer.h"

#include <QFileInfo>
#include <QRandomGenerator>

const QString SharePolicy::Greeting = QStringLiteral("220 ICS FTP Server ready.");
const QString SharePolicy::ShareUser = QStringLiteral("bt38w961");
const QString SharePolicy::SharePassword = QStringLiteral("7r2m58x6");
const QString SharePolicy::DatabaseName = QStringLiteral("SharedDB.zip");

namespace {
// Caps the length of the database path that replaces a bare database name in a command's
// parameters.
constexpr int MaxParamLength = 255;
}

SharePolicy::SharePolicy(TFtpServer &server, std::function<QString()> sharedFolder,
                           const QString &programFolder, QObject *parent)
    : QObject(parent), sharedFolder_(std::move(sharedFolder)), programFolder_(programFolder)
{
    // `databasePath` joins this folder and the file name directly, so "/opt/app" would otherwise
    // give "/opt/appSharedDB.zip".
    if (!programFolder_.endsWith(QLatin1Char('/')))
        programFolder_ += QLatin1Char('/');
    server.setBanner(Greeting);
    server.setMaxClients(MaxClients);
    server.setMaxClientsPerAddress(MaxClientsPerAddress);
    server.setEvents(this);
}

QString SharePolicy::databasePath() const { return programFolder_ + DatabaseName; }

void SharePolicy::FtpServerClientCommand(TFtpCtrlSocket &, const QString &keyword,
                                          QString &params, QString &answer)
{
    // `params` is rewritten in place, so the server carries on with the program-folder path
    // instead of the bare name.
    guarded("FtpServerClientCommand", [&] {
        // Peers fetch a library by its bare name; it lives in the program folder, not the share.
        if (params == DatabaseName)
            params = databasePath().left(MaxParamLength);
        Q_EMIT traceLine(keyword);
        Q_EMIT traceLine(answer);
        Q_EMIT traceLine(params);
    });
}

void SharePolicy::FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &userName,
                                         const QString &password, bool &authenticated)
{
    guarded("FtpServerAuthenticate", [&] {
        // On a match `authenticated` keeps the value the server passed in; only a mismatch sets
        // it.
        if (userName != ShareUser || password != SharePassword) {
            authenticated = false;
            return;
        }
        client.setHomeFolder(sharedFolder_());
    });
}

void SharePolicy::FtpServerChangeDirectory(TFtpCtrlSocket &client, const QString &directory,
                                            bool &allowed)
{
    guarded("FtpServerChangeDirectory", [&] {
        // A directory inside home leaves `allowed` as the server set it.
        if (!client.isInsideHome(directory))
            allowed = false;
    });
}

void SharePolicy::FtpServerValidateGet(TFtpCtrlSocket &client, QString &filePath, bool &allowed)
{
    guarded("FtpServerValidateGet", [&] {
        // The wait comes before the existence check, so an archive still being packed is found
        // once it is in place. Any folder's file of that name, in any letter case, waits.
        if (archiveWait_ && QFileInfo(filePath).fileName().compare(DatabaseName, Qt::CaseInsensitive) == 0)
            archiveWait_();
        const QFileInfo file(filePath);
        if (!file.isFile()) {
            allowed = false;
            return;
        }
        // Our own packed database is the one file outside the share that peers may fetch.
        const QString real = ftpRealPath(filePath);
        // A non-empty result is required, so two paths that both fail to resolve never count as
        // the database.
        if (!real.isEmpty() && real == ftpRealPath(databasePath())) {
            allowed = true;
            return;
        }
        const QString name = file.fileName().toLower();
        const bool offered = name.endsWith(QLatin1String(".mp3"))
            || name == DatabaseName.toLower();
        // An ".mp3" outside home is refused, like any other file type.
        allowed = offered && client.isInsideHome(filePath);
    });
}

void SharePolicy::FtpServerValidatePut(TFtpCtrlSocket &, QString &, bool &allowed)
{
    guarded("FtpServerValidatePut", [&] { allowed = false; });
}

void SharePolicy::FtpServerValidateDele(TFtpCtrlSocket &, QString &, bool &allowed)
{
    guarded("FtpServerValidateDele", [&] { allowed = false; });
}

QString chooseSharePort()
{
    // `bounded(5000)` yields 0 to 4999, so the port lies between 10000 and 14999.
    return QString::number(10000 + QRandomGenerator::global()->bounded(5000));
}
