#pragma once

#include "core/PortRange.h"
#include "engines/ftp/FtpCommandLine.h"
#include "engines/ftp/FtpDataChannel.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;
class FtpServerEvents;

// The timing and owner that every session of one server shares.
struct FtpSessionSettings
{
    FtpServerEvents *events = nullptr;
    int idleTimeoutMs = 5 * 60 * 1000;
    // From the connection (and from each USER, PASS or QUIT) to a login; nothing else restarts
    // it, so connections that never log in cannot hold the places of those that would.
    int loginTimeoutMs = 30 * 1000;
    int passiveTimeoutMs = 60 * 1000;
    // Where passive data connections listen; empty: any port.
    PortRange passivePorts;
    // The address a router shows the outside world (null when unknown): the PASV reply names it
    // to clients from outside the local network.
    std::function<QHostAddress()> externalAddress;
};

// One client of the FTP server: its control connection, login state, folders, restart offset and
// data connection. A session is confined to its home folder: every folder and file it names must
// lie there with symbolic links followed (only the owner may widen that for a retrieve). The
// session never writes to the disk.
class TFtpCtrlSocket : public QObject
{
    Q_OBJECT
public:
    enum class State { NotLoggedIn, UserGiven, LoggedIn };

    TFtpCtrlSocket(QTcpSocket *control, const FtpSessionSettings &settings, QObject *parent);
    ~TFtpCtrlSocket() override;

    // Sends the greeting and begins reading commands.
    void start(const QString &greeting);
    // Sends `reply` and closes the connection without reading anything.
    void refuse(const QString &reply);

    State state() const { return state_; }
    QString userName() const { return userName_; }
    QString password() const { return password_; }
    // The folder a login confines the session to; set by the owner while authenticating. Stored
    // with "/" separators and a final "/". Its real location (symbolic links followed) is taken
    // when it is set and kept: a link later put in its place does not move the session.
    QString homeFolder() const { return homeFolder_; }
    void setHomeFolder(const QString &folder);
    QString currentFolder() const { return currentFolder_; }
    // The current folder as the client is shown it: relative to the home folder ("/" at its top,
    // "/Rock/Live" below it), so replies never name the local folders above the share.
    QString shownFolder() const;
    // Replaces this session's idle time-out and starts its clock again.
    void setIdleTimeout(int ms);
    QHostAddress peerAddress() const;
    // True when `path` exists and lies inside the home folder, symbolic links followed.
    bool isInsideHome(const QString &path) const;

    // The most bytes of replies that may wait unsent before the session stops reading commands.
    static constexpr qint64 MaxReplyBacklog = 64 * 1024;

Q_SIGNALS:
    // The session has ended (it deletes itself once its socket has closed).
    void closed(TFtpCtrlSocket *session);
    void retrSessionClosed(TFtpCtrlSocket *session);

private:
    using Command = void (TFtpCtrlSocket::*)(const QString &params);
    static const QHash<QString, Command> &commandTable();

    void reply(const QString &text);
    void processInput();
    void handleLine(const QByteArray &line);
    void runCommand(const QString &keyword, const QString &params);
    void close();
    void restartIdleTimer();
    void onIdleTimeout();
    void onLoginTimeout();
    // Before a login only USER, PASS and QUIT start the login clock again; a login stops it.
    void updateLoginClock(const QString &keyword);
    // Ends the running transfer, if any, without a reply of its own.
    void abortTransfer();
    void onTransferFinished(FtpDataChannel::Outcome outcome, int errorNumber);
    // Replies and returns false when no data connection can be used for a transfer now.
    bool dataChannelReady();
    void beginTransfer(std::unique_ptr<QIODevice> source, const QString &opening);

    void cmdUser(const QString &params);
    void cmdPass(const QString &params);
    void cmdQuit(const QString &params);
    void cmdNoop(const QString &params);
    void cmdStru(const QString &params);
    void cmdSyst(const QString &params);
    void cmdType(const QString &params);
    void cmdPwd(const QString &params);
    void cmdCwd(const QString &params);
    void cmdCdup(const QString &params);
    void cmdPort(const QString &params);
    void cmdPasv(const QString &params);
    void cmdRest(const QString &params);
    void cmdRetr(const QString &params);
    // Whether `filePath` may be sent: inside the home folder, or allowed by the owner (the
    // owner's rule applies to RETR and SIZE alike). Resolves links in `filePath`.
    bool mayRetrieve(QString &filePath);
    void cmdSize(const QString &params);
    void cmdList(const QString &params);
    void cmdNlst(const QString &params);
    void cmdAbor(const QString &params);
    void cmdStor(const QString &params);
    void cmdAppe(const QString &params);
    void cmdDele(const QString &params);
    void cmdRnfr(const QString &params);
    void cmdRnto(const QString &params);
    void cmdMkd(const QString &params);
    void cmdRmd(const QString &params);
    void sendListing(const QString &params, bool namesOnly);

    QTcpSocket *control_;
    FtpSessionSettings settings_;
    FtpLineAssembler lines_;
    FtpDataChannel data_;
    QTimer idleTimer_;
    QTimer loginTimer_;
    State state_ = State::NotLoggedIn;
    QString userName_;
    QString password_;
    QString homeFolder_;
    QString homeReal_;
    QString currentFolder_;
    QString renameSource_;
    QString sentParams_; // the parameters of the running command as the client sent them
    qint64 restartOffset_ = 0;
    enum class Transfer { None, Retr, Listing } transfer_ = Transfer::None;
    bool reading_ = false;
    bool closing_ = false;
};
