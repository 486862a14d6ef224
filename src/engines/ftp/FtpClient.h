#pragma once

#include "engines/ftp/FtpCommandLine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

class QIODevice;

// Fetches one file from an FTP server on the event loop of the thread it lives on (it may be
// moved to a worker thread before receive(); then receive() and abort() are called on that
// thread): connect, USER, PASS, CWD (when a folder is given), TYPE I, PASV, REST (when
// resuming), RETR, QUIT, each after the previous reply. Folder and file names go out byte for
// byte (UTF-8), "\" separators included, as the peers' file servers expect them. The bytes go
// into a device that the caller opened.
//
// A transfer counts as complete only when the final reply (226) has come, the data connection
// has ended (in either order), and the byte count equals the size that the 150 reply announced,
// where it announced one. The data connection goes to the host of the control connection.
//
// A server cannot fill the disk: once the file would grow past the size it should have (the
// announced size, else the size the caller expects, plus SizeMargin, and never past the
// caller's cap) the transfer ends as TooLarge before those bytes are written.
//
// Every receive() that starts ends with sessionClosed() and then requestDone(), in that order,
// whether it succeeded, failed or was aborted. The owner may abort the client, or delete it
// directly, from within any of its signals.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Ready,           // no request running
        Connecting,      // control connection being opened, greeting awaited
        SendingUser,
        SendingPassword,
        ChangingFolder,
        SettingType,
        EnteringPassive,
        ConnectingData,
        Restarting,      // REST sent
        Retrieving,      // RETR sent, its first reply awaited
        Receiving,       // transfer running: the data connection's end and the final reply awaited
        Quitting,
        Aborting,        // only while abort() closes the connections and reports it
    };
    Q_ENUM(State)

    enum class Failure {
        None,
        InvalidName,      // a folder or file name that would break the command line
        HostNotFound,
        ConnectionRefused,
        ConnectionFailed, // the control connection could not be opened for another reason
        ServerRefused,    // the greeting was not a welcome (e.g. "421 Too many users")
        LoginRefused,
        FolderNotFound,
        ServerError,      // TYPE I or PASV refused
        ResumeRefused,    // REST refused
        FileNotFound,
        DataConnectionFailed,
        TransferFailed,   // the server reported a failure after the transfer had begun
        Incomplete,       // fewer (or more) bytes than the server announced
        TooLarge,         // more bytes than the file may hold: nothing beyond was written
        ConnectionLost,
        Stalled,          // no byte from the server for the stall time-out
        LocalFileError,   // the target device refused the bytes
        Aborted,
    };
    Q_ENUM(Failure)

    // A short lower-case reason for a failure ("connection refused", "login refused", ...); empty
    // for None.
    static QString reasonText(Failure failure);

    static constexpr int DefaultStallTimeoutMs = 120 * 1000;
    // How long QUIT may take once the outcome is known.
    static constexpr int QuitTimeoutMs = 5 * 1000;
    // How far a file may grow past the size it should have before the transfer ends.
    static constexpr qint64 SizeMargin = 64 * 1024;

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Settings for the next receive().
    void setHost(const QString &host) { host_ = host; }
    QString host() const { return host_; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    // The local address both connections are made from; null: the system chooses.
    void setLocalAddress(const QHostAddress &address) { localAddress_ = address; }
    void setUserName(const QString &userName) { userName_ = userName; }
    void setPassword(const QString &password) { password_ = password; }
    // Empty: no CWD. Sent as given, "\" separators included.
    void setRemoteFolder(const QString &folder) { remoteFolder_ = folder; }
    QString remoteFolder() const { return remoteFolder_; }
    void setRemoteFile(const QString &fileName) { remoteFile_ = fileName; }
    QString remoteFile() const { return remoteFile_; }
    // The size the whole file should have (a search answer's or a library's), -1 when unknown;
    // the server's own announcement, when it makes one, counts instead.
    void setExpectedSize(qint64 bytes) { expectedSize_ = bytes; }
    // The most bytes the whole file may hold, whatever anyone announced; -1: no cap.
    void setSizeCap(qint64 bytes) { sizeCap_ = bytes; }
    // The size the file may reach in the current request, -1 when nothing bounds it.
    qint64 sizeLimit() const;
    // A session that receives no byte for this long ends as Stalled.
    void setStallTimeout(int ms) { stallTimeoutMs_ = ms; }
    // One integer for the owner's own use.
    void setTag(qint64 tag) { tag_ = tag; }
    qint64 tag() const { return tag_; }

    // Starts fetching the remote file into `target` (open for writing, not owned; it must stay
    // alive until requestDone). With `restartOffset` > 0 the server is asked to begin there
    // (REST); the caller has opened the target to append at that offset (its current size).
    // Returns false, and does nothing, while a request is running.
    bool receive(QIODevice *target, qint64 restartOffset = 0);

    // Closes both connections at once. sessionClosed() comes from within this call while state()
    // still answers Aborting, then requestDone(Aborted); the client is Ready afterwards.
    void abort();

    State state() const { return state_; }
    // Bytes received in the current (or last) transfer, not counting the restart offset.
    qint64 byteCount() const { return received_; }
    qint64 restartOffset() const { return restartOffset_; }
    // The size the server announced in its 150 reply, -1 when none.
    qint64 announcedSize() const { return announced_; }
    Failure failure() const { return failure_; }
    // The server's last reply, for the owner's log.
    FtpReply lastReply() const { return lastReply_; }

Q_SIGNALS:
    // The control connection is open.
    void sessionConnected();
    // More bytes arrived; `count` is the restart offset plus the bytes received so far.
    void progress(qint64 count);
    // Both connections are closed.
    void sessionClosed();
    // The request has ended; `reason` is reasonText(failure), empty on success.
    void requestDone(FtpClient::Failure failure, const QString &reason);

private:
    void send(const QByteArray &command);
    void sendRetrieve();
    void afterLogin();

    void openSockets();
    void releaseSockets();
    void onControlConnected();
    void onControlReadyRead();
    void onControlError(QAbstractSocket::SocketError error);
    void onControlDisconnected();
    void handleReply(const FtpReply &reply);
    void handleRetrieveReply(const FtpReply &reply);
    void handleTransferReply(const FtpReply &reply);

    void onDataConnected();
    void onDataReadyRead();
    void onDataError(QAbstractSocket::SocketError error);
    void onDataDisconnected();
    // Writes what the data connection holds into the target; false when the request ended.
    bool drainData();
    void checkTransferEnd();

    void onStallTimeout();
    // The outcome is known: the data connection is closed and QUIT ends the session.
    void quit(Failure failure);
    // Closes both connections and reports the end of the request.
    void finish(Failure failure);
    void noteActivity(); // a byte came from the server

    QString host_;
    quint16 port_ = 21;
    QHostAddress localAddress_;
    QString userName_;
    QString password_;
    QString remoteFolder_;
    QString remoteFile_;
    int stallTimeoutMs_ = DefaultStallTimeoutMs;
    qint64 expectedSize_ = -1;
    qint64 sizeCap_ = -1;
    qint64 tag_ = 0;

    // New for each request (see releaseSockets()).
    QTcpSocket *control_ = nullptr;
    QTcpSocket *data_ = nullptr;
    QTimer stallTimer_;
    QElapsedTimer lastActivity_;
    QTimer quitTimer_;
    FtpLineAssembler lines_;
    FtpReplyParser replies_;
    FtpReply lastReply_;
    QByteArray buffer_;

    State state_ = State::Ready;
    Failure failure_ = Failure::None;
    QIODevice *target_ = nullptr;
    // Changes at every start and end of a request, so code after an emit sees whether the
    // owner ended (or restarted) the request from its handler.
    quint64 session_ = 0;
    qint64 restartOffset_ = 0;
    qint64 received_ = 0;
    qint64 announced_ = -1;
    int finalCode_ = 0;  // the transfer's final reply (226), 0 while awaited
    bool dataEnded_ = false;
    bool controlOpen_ = false;
    bool finishing_ = false; // finish() is reporting the end
};
