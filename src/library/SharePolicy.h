#pragma once

#include "engines/ftp/FtpServerEvents.h"

#include <QObject>
#include <QString>

#include <functional>

class TFtpServer;

// The program's own file server: a read-only share of the user's shared folder for other
// users, who log in with the one shared account, plus the packed song database from the program
// folder. Attaching sets the server's limits and greeting and makes this object its owner.
class SharePolicy : public QObject, public FtpServerEvents
{
    Q_OBJECT
public:
    static constexpr int MaxClients = 6;
    static constexpr int MaxClientsPerAddress = 3;
    static const QString Greeting;      // "220 ICS FTP Server ready."
    static const QString ShareUser;     // "bt38w961"
    static const QString SharePassword; // "7r2m58x6"
    static const QString DatabaseName;  // "SharedDB.zip"

    // `sharedFolder` returns the current shared folder (ending in "/"); it is asked at each
    // login, so a folder changed at run time serves the sessions that log in afterwards.
    // `programFolder` holds "SharedDB.zip".
    SharePolicy(TFtpServer &server, std::function<QString()> sharedFolder,
                 const QString &programFolder, QObject *parent = nullptr);

    // Called before "SharedDB.zip" is handed out, to wait for one still being packed.
    void setArchiveWait(std::function<void()> wait) { archiveWait_ = std::move(wait); }

    void FtpServerClientCommand(TFtpCtrlSocket &client, const QString &keyword, QString &params,
                                QString &answer) override;
    void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &userName,
                               const QString &password, bool &authenticated) override;
    void FtpServerChangeDirectory(TFtpCtrlSocket &client, const QString &directory,
                                  bool &allowed) override;
    void FtpServerValidateGet(TFtpCtrlSocket &client, QString &filePath, bool &allowed) override;
    void FtpServerValidatePut(TFtpCtrlSocket &client, QString &filePath, bool &allowed) override;
    void FtpServerValidateDele(TFtpCtrlSocket &client, QString &filePath, bool &allowed) override;

Q_SIGNALS:
    // The three trace lines of every command: its keyword, the answer text and the parameters.
    void traceLine(const QString &line);

private:
    QString databasePath() const;

    std::function<QString()> sharedFolder_;
    QString programFolder_;
    std::function<void()> archiveWait_;
};

// The file server's port for this run: the decimal text of a number from 10000 to 14999, drawn
// at random. Draw it once per run and keep it.
QString chooseSharePort();
