/*
 * Drives one FTP download at a time as a state machine on Qt signals. receive() resets the
 * per-request state, opens fresh control and data sockets and connects. Each control reply,
 * assembled by the line assembler and the reply parser, moves handleReply() one step through
 * login, folder change, binary type, passive mode, optional REST and RETR. Data bytes go from the
 * data socket into the caller's device through one fixed buffer, bounded by sizeLimit(), and
 * success needs both the final reply and the data connection's end, in either order. Once the
 * outcome is known, quit() closes the data socket and sends QUIT; finish() then releases the
 * sockets and emits sessionClosed() and requestDone(), while session_ lets code after any emit see
 * whether the owner ended, restarted or deleted the client.
 */
#include "engines/ftp/FtpClient.h"

#include <QFileDevice>
#include <QPointer>
#include <QSignalBlocker>

namespace {
// Size of the single read buffer and of the data socket's read buffer, so one read in drainData()
// copies at most 256 KiB.
constexpr qsizetype ReadChunk = 256 * 1024;

// A name with a line end or NUL in it would end the command early and let its remainder be read
// as a command of its own.
bool fitsOneCommand(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QChar(0));
}

// Reply classes by first digit: 2xx completes a command, and 1xx is an intermediate reply that a
// later one follows; 3xx, 4xx and 5xx count as neither.
bool isPositive(int code) { return code >= 200 && code < 300; }
bool isPreliminary(int code) { return code >= 100 && code < 200; }
} // namespace

QString FtpClient::reasonText(Failure failure)
{
    switch (failure) {
    case Failure::None: return {};
    case Failure::InvalidName: return QStringLiteral("invalid name");
    case Failure::HostNotFound: return QStringLiteral("host not found");
    case Failure::ConnectionRefused: return QStringLiteral("connection refused");
    case Failure::ConnectionFailed: return QStringLiteral("connection failed");
    case Failure::ServerRefused: return QStringLiteral("server refused");
    case Failure::LoginRefused: return QStringLiteral("login refused");
    case Failure::FolderNotFound: return QStringLiteral("folder not found");
    case Failure::ServerError: return QStringLiteral("server error");
    case Failure::ResumeRefused: return QStringLiteral("resume refused");
    case Failure::FileNotFound: return QStringLiteral("file not found");
    case Failure::DataConnectionFailed: return QStringLiteral("data connection failed");
    case Failure::TransferFailed: return QStringLiteral("transfer failed");
    case Failure::Incomplete: return QStringLiteral("transfer incomplete");
    case Failure::TooLarge: return QStringLiteral("larger than announced");
    case Failure::ConnectionLost: return QStringLiteral("connection lost");
    case Failure::Stalled: return QStringLiteral("stalled");
    case Failure::LocalFileError: return QStringLiteral("cannot write the local file");
    case Failure::Aborted: return QStringLiteral("aborted");
    }
    // Reached only for a value outside the enumerators, since each of the nineteen returns inside
    // the switch.
    return {};
}

// The timers are children so that they follow the client when it moves to a worker thread.
FtpClient::FtpClient(QObject *parent)
    : QObject(parent), stallTimer_(this), quitTimer_(this), buffer_(ReadChunk, Qt::Uninitialized)
{
    // Both timers are single-shot: onStallTimeout re-arms the stall timer by hand, and the quit
    // timer fires once for a QUIT that got no reply.
    stallTimer_.setSingleShot(true);
    quitTimer_.setSingleShot(true);
    connect(&stallTimer_, &QTimer::timeout, this, &FtpClient::onStallTimeout);
    // A server that does not answer QUIT in time still ends the request, with the outcome quit()
    // stored in failure_.
    connect(&quitTimer_, &QTimer::timeout, this, [this] { finish(failure_); });
}

FtpClient::~FtpClient()
{
    // No signal of a dying client: the owner is taking it down.
    releaseSockets();
}

void FtpClient::openSockets()
{
    // Fresh sockets for every request, with no parent, so signals and buffered bytes of an earlier
    // request cannot reach this one; releaseSockets() disposes of them.
    control_ = new QTcpSocket;
    data_ = new QTcpSocket;
    // Bounded memory per download, and short turns of the event loop: the kernel holds the rest.
    data_->setReadBufferSize(ReadChunk);
    connect(control_, &QTcpSocket::connected, this, &FtpClient::onControlConnected);
    connect(control_, &QTcpSocket::readyRead, this, &FtpClient::onControlReadyRead);
    connect(control_, &QTcpSocket::errorOccurred, this, &FtpClient::onControlError);
    connect(control_, &QTcpSocket::disconnected, this, &FtpClient::onControlDisconnected);

    connect(data_, &QTcpSocket::connected, this, &FtpClient::onDataConnected);
    connect(data_, &QTcpSocket::readyRead, this, &FtpClient::onDataReadyRead);
    connect(data_, &QTcpSocket::errorOccurred, this, &FtpClient::onDataError);
    connect(data_, &QTcpSocket::disconnected, this, &FtpClient::onDataDisconnected);
}

void FtpClient::releaseSockets()
{
    // The request may end, and the owner may delete this client, inside a signal of one of the
    // sockets: they are closed at once but destroyed only once that signal has returned.
    for (QTcpSocket *socket : {control_, data_}) {
        if (!socket)
            continue;
        // Disconnecting from this client and blocking signals before abort() keeps the closing
        // socket from calling back into the client while it tears down.
        socket->disconnect(this);
        const QSignalBlocker blocker(socket);
        socket->abort();
        socket->deleteLater();
    }
    control_ = nullptr;
    data_ = nullptr;
}

bool FtpClient::receive(QIODevice *target, qint64 restartOffset)
{
    // A running request, or finish() still reporting, refuses the call without touching any state.
    if (state_ != State::Ready || finishing_)
        return false;
    // Every per-request field is reset before the checks below, so byteCount(), failure() and the
    // rest describe this request even when it is refused.
    target_ = target;
    restartOffset_ = qMax<qint64>(0, restartOffset);
    received_ = 0;
    announced_ = -1;
    finalCode_ = 0;
    dataEnded_ = false;
    controlOpen_ = false;
    failure_ = Failure::None;
    lines_ = FtpLineAssembler();
    replies_ = FtpReplyParser();
    lastReply_ = FtpReply();
    // A new session number makes any callback still queued for the previous request do nothing.
    ++session_;
    state_ = State::Connecting;
    openSockets();
    lastActivity_.start();
    // Armed before the connection attempt, so a host that never answers still ends the request.
    stallTimer_.start(stallTimeoutMs_);

    Failure refusal = Failure::None;
    if (!target || !target->isWritable())
        refusal = Failure::LocalFileError;
    else if (remoteFile_.isEmpty() || !fitsOneCommand(remoteFile_) || !fitsOneCommand(remoteFolder_)
             || !fitsOneCommand(userName_) || !fitsOneCommand(password_))
        refusal = Failure::InvalidName;
    if (refusal != Failure::None) {
        // Reported like any other end, after the caller has returned.
        QTimer::singleShot(0, this, [this, refusal, session = session_] {
            if (session_ == session)
                finish(refusal);
        });
        return true;
    }
    // Port 0 lets the system pick the local port; only the address is fixed.
    if (!localAddress_.isNull())
        control_->bind(localAddress_, 0);
    control_->connectToHost(host_, port_);
    return true;
}

void FtpClient::abort()
{
    // Nothing to abort when idle, and an abort from a handler of finish()'s signals does nothing.
    if (state_ == State::Ready || finishing_)
        return;
    // state() answers Aborting while finish() emits sessionClosed(), so its handler can tell an
    // abort from other ends.
    state_ = State::Aborting;
    finish(Failure::Aborted);
}

void FtpClient::send(const QByteArray &command)
{
    // Every command ends with CR LF; the names put into commands were checked by receive() with
    // fitsOneCommand, so each command is exactly one line.
    control_->write(command + "\r\n");
}

void FtpClient::afterLogin()
{
    // Without a folder the CWD step is skipped and the login goes straight to TYPE I.
    if (remoteFolder_.isEmpty()) {
        state_ = State::SettingType;
        send("TYPE I");
        return;
    }
    state_ = State::ChangingFolder;
    send("CWD " + remoteFolder_.toUtf8());
}

void FtpClient::sendRetrieve()
{
    state_ = State::Retrieving;
    send("RETR " + remoteFile_.toUtf8());
}

void FtpClient::onControlConnected()
{
    // From here on, control errors count as ConnectionLost instead of connection failures.
    controlOpen_ = true;
    const QPointer<FtpClient> self(this);
    const quint64 session = session_;
    Q_EMIT sessionConnected();
    // The sessionConnected handler may delete, abort or restart the client, so the greeting is
    // read only when the same session still runs.
    if (self && session_ == session)
        onControlReadyRead(); // a greeting that came with the connection
}

void FtpClient::onControlReadyRead()
{
    // Also called directly from onControlConnected and onControlDisconnected, hence the same guard
    // as the slots.
    if (state_ == State::Ready || finishing_)
        return;
    const QByteArray bytes = control_->readAll();
    if (bytes.isEmpty())
        return;
    noteActivity();
    lines_.feed(bytes);
    const QPointer<FtpClient> self(this);
    const quint64 session = session_;
    // A multi-line reply yields a reply only on its last line; the loop stops as soon as a reply
    // ended or restarted the request, leaving later lines unread.
    while (lines_.hasLine()) {
        FtpReply reply;
        if (!replies_.addLine(lines_.takeLine(), &reply))
            continue;
        handleReply(reply);
        if (!self || session_ != session)
            return;
    }
}

void FtpClient::handleReply(const FtpReply &reply)
{
    lastReply_ = reply;
    const int code = reply.code;
    // Only in Retrieving does a 1xx matter: there the 150 reply opens the transfer and carries the
    // size.
    if (isPreliminary(code) && state_ != State::Retrieving)
        return; // "wait a moment" before the real reply
    switch (state_) {
    case State::Connecting:
        // A refused greeting ends the request through finish() directly, without QUIT.
        if (!isPositive(code)) {
            finish(Failure::ServerRefused);
            return;
        }
        state_ = State::SendingUser;
        send("USER " + userName_.toUtf8());
        return;
    case State::SendingUser:
        // 331 asks for a password and 332 for an account, both answered with PASS; a 2xx means the
        // server logged in without one.
        if (code == 331 || code == 332) {
            state_ = State::SendingPassword;
            send("PASS " + password_.toUtf8());
        } else if (isPositive(code)) {
            afterLogin();
        } else {
            quit(Failure::LoginRefused);
        }
        return;
    case State::SendingPassword:
        if (isPositive(code))
            afterLogin();
        else
            quit(Failure::LoginRefused);
        return;
    case State::ChangingFolder:
        if (!isPositive(code)) {
            quit(Failure::FolderNotFound);
            return;
        }
        state_ = State::SettingType;
        send("TYPE I");
        return;
    case State::SettingType:
        if (!isPositive(code)) {
            quit(Failure::ServerError);
            return;
        }
        state_ = State::EnteringPassive;
        send("PASV");
        return;
    case State::EnteringPassive: {
        // Only a 227 reply is parsed, and port 0 counts as no usable data port; for example "227
        // Entering Passive Mode (10,0,0,5,195,80)" gives 195 * 256 + 80 = 50000.
        const quint16 dataPort = code == 227 ? ftpPassivePort(reply.text()) : 0;
        if (dataPort == 0) {
            quit(Failure::DataConnectionFailed);
            return;
        }
        // The data connection goes to the host of the control connection, whatever address the
        // reply names (a peer behind a router names its private one), and from the same local
        // address, which servers check.
        state_ = State::ConnectingData;
        data_->bind(control_->localAddress(), 0);
        data_->connectToHost(control_->peerAddress(), dataPort);
        return;
    }
    case State::Restarting:
        // 350 is the only reply accepted for REST.
        if (code == 350)
            sendRetrieve();
        else
            quit(Failure::ResumeRefused);
        return;
    case State::Retrieving:
        handleRetrieveReply(reply);
        return;
    case State::Receiving:
        handleTransferReply(reply);
        return;
    // Any reply while Quitting, whether it answers QUIT or not, ends the request with the stored
    // outcome.
    case State::Quitting:
        finish(failure_);
        return;
    case State::ConnectingData: // nothing was asked: a server out of step
    case State::Ready:
    case State::Aborting:
        return;
    }
}

void FtpClient::handleRetrieveReply(const FtpReply &reply)
{
    const int code = reply.code;
    if (isPreliminary(code)) {
        // The 150 reply gives the size, -1 when none is found; the end check runs at once because
        // the data connection may already have ended while Retrieving.
        announced_ = ftpAnnouncedSize(reply.text());
        state_ = State::Receiving;
        checkTransferEnd();
    } else if (isPositive(code)) {
        // A final reply without an opening one: the data connection still tells the end.
        finalCode_ = code;
        state_ = State::Receiving;
        checkTransferEnd();
    } else if (code == 425) {
        quit(Failure::DataConnectionFailed);
    } else if (code == 421) {
        quit(Failure::ConnectionLost);
    } else {
        quit(Failure::FileNotFound);
    }
}

void FtpClient::handleTransferReply(const FtpReply &reply)
{
    // Further intermediate replies during the transfer are ignored.
    if (isPreliminary(reply.code))
        return;
    if (!isPositive(reply.code)) {
        quit(Failure::TransferFailed);
        return;
    }
    // The final reply alone does not end the transfer; checkTransferEnd also waits for the data
    // connection's end.
    finalCode_ = reply.code;
    checkTransferEnd();
}

void FtpClient::onControlError(QAbstractSocket::SocketError error)
{
    if (state_ == State::Ready || finishing_)
        return;
    // Before the control connection is up, the socket error tells which failure it was, and there
    // is no session to QUIT.
    if (!controlOpen_) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError: finish(Failure::ConnectionRefused); return;
        case QAbstractSocket::HostNotFoundError: finish(Failure::HostNotFound); return;
        default: finish(Failure::ConnectionFailed); return;
        }
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // disconnected() follows, after the last bytes have been read
    // During Quitting the stored outcome stands, since the session was ending anyway.
    finish(state_ == State::Quitting ? failure_ : Failure::ConnectionLost);
}

void FtpClient::onControlDisconnected()
{
    if (state_ == State::Ready || finishing_)
        return;
    const QPointer<FtpClient> self(this);
    const quint64 session = session_;
    onControlReadyRead(); // replies that came just before the close
    if (!self || session_ != session)
        return;
    // A close while Quitting answers QUIT and keeps the stored outcome; any other close ends the
    // request as ConnectionLost.
    finish(state_ == State::Quitting ? failure_ : Failure::ConnectionLost);
}

void FtpClient::onDataConnected()
{
    // Only the connection asked for in EnteringPassive counts.
    if (state_ != State::ConnectingData)
        return;
    // With an offset, RETR waits for the server's 350 to REST, sent from handleReply.
    if (restartOffset_ > 0) {
        state_ = State::Restarting;
        send("REST " + QByteArray::number(restartOffset_));
    } else {
        sendRetrieve();
    }
}

void FtpClient::onDataReadyRead()
{
    if (state_ == State::Ready || finishing_)
        return;
    drainData();
}

qint64 FtpClient::sizeLimit() const
{
    // Servers announce either the whole file or what is left of it after REST: the larger
    // reading bounds the file.
    qint64 limit = -1;
    // With restartOffset_ 1 000 000 and 500 000 announced the limit is 1 000 000 + 500 000 + 65
    // 536 = 1 565 536, and a cap of 1 200 000 lowers it to that; with only an expected size, qMax
    // keeps an offset beyond it from making every byte too many; -1 when none of the three is set.
    if (announced_ >= 0)
        limit = restartOffset_ + announced_ + SizeMargin;
    else if (expectedSize_ >= 0)
        limit = qMax(expectedSize_, restartOffset_) + SizeMargin;
    if (sizeCap_ >= 0)
        limit = limit < 0 ? sizeCap_ : qMin(limit, sizeCap_);
    return limit;
}

bool FtpClient::drainData()
{
    const qint64 before = received_;
    // Read once per call: nothing drainData does changes the limit.
    const qint64 limit = sizeLimit();
    while (data_->bytesAvailable() > 0) {
        // At most one buffer per read, repeated until the socket holds nothing more.
        const qint64 count = data_->read(buffer_.data(), buffer_.size());
        if (count <= 0)
            break;
        // The check covers the whole file and comes before the write; with limit 1 565 536, offset
        // 1 000 000 and 560 000 received, a 10 000-byte read reaches 1 570 000 and ends the
        // transfer.
        if (limit >= 0 && restartOffset_ + received_ + count > limit) {
            quit(Failure::TooLarge);
            return false;
        }
        if (target_->write(buffer_.constData(), count) != count) {
            quit(Failure::LocalFileError);
            return false;
        }
        received_ += count;
    }
    // No activity mark and no progress signal when nothing was read.
    if (received_ == before)
        return true;
    noteActivity();
    const QPointer<FtpClient> self(this);
    const quint64 session = session_;
    Q_EMIT progress(restartOffset_ + received_);
    // The progress handler may end or restart the request; the result tells the caller whether to
    // go on.
    return self && session_ == session;
}

void FtpClient::onDataError(QAbstractSocket::SocketError error)
{
    if (state_ == State::Ready || finishing_ || error == QAbstractSocket::RemoteHostClosedError)
        return; // a plain close is the data's end: disconnected() tells it
    switch (state_) {
    case State::ConnectingData:
        quit(Failure::DataConnectionFailed);
        return;
    case State::Restarting:
    case State::Retrieving:
    case State::Receiving:
        // Once the data end has been seen, a later error on that socket is not a loss.
        if (!dataEnded_)
            quit(Failure::ConnectionLost);
        return;
    default:
        return;
    }
}

void FtpClient::onDataDisconnected()
{
    // dataEnded_ makes a second disconnect report do nothing.
    if (state_ == State::Ready || finishing_ || dataEnded_)
        return;
    switch (state_) {
    // A data connection closed before RETR could use it.
    case State::ConnectingData:
    case State::Restarting:
        quit(Failure::DataConnectionFailed);
        return;
    case State::Retrieving:
    case State::Receiving:
        // Bytes still buffered in the socket are written before the end is taken as final; if that
        // drain ended the request, nothing more happens.
        if (!drainData())
            return;
        dataEnded_ = true;
        checkTransferEnd();
        return;
    default:
        return;
    }
}

void FtpClient::checkTransferEnd()
{
    // Needs all three: the Receiving state, the data connection's end and a positive final reply.
    if (state_ != State::Receiving || !dataEnded_ || finalCode_ == 0)
        return;
    // Servers announce either the whole file's size or what is left of it after REST.
    const bool sizeMatches = announced_ < 0 || received_ == announced_
        || restartOffset_ + received_ == announced_;
    if (!sizeMatches) {
        quit(Failure::Incomplete);
        return;
    }
    // Only a file device is flushed, so a failed write surfaces before success is reported; other
    // devices are taken as written.
    auto *file = qobject_cast<QFileDevice *>(target_);
    if (file && !file->flush()) {
        quit(Failure::LocalFileError);
        return;
    }
    // Success also goes through quit(), so the session ends with QUIT.
    quit(Failure::None);
}

void FtpClient::onStallTimeout()
{
    if (state_ == State::Ready || finishing_)
        return;
    // For example, with a 120 000 ms time-out and the last byte 90 000 ms ago, the timer starts
    // again for the remaining 30 000 ms.
    const qint64 idle = lastActivity_.elapsed();
    if (idle < stallTimeoutMs_) {
        stallTimer_.start(int(stallTimeoutMs_ - idle));
        return;
    }
    // Without an open control connection there is nothing to QUIT.
    if (!controlOpen_)
        finish(Failure::ConnectionFailed);
    else
        quit(Failure::Stalled);
}

void FtpClient::noteActivity()
{
    // Cheaper than restarting the timer for every block of a fast transfer.
    lastActivity_.restart();
}

void FtpClient::quit(Failure failure)
{
    // Stored first, so the quit timer and the reply to QUIT report this outcome.
    failure_ = failure;
    stallTimer_.stop();
    {
        // Blocking the data socket's signals keeps its abort from calling onDataError or
        // onDataDisconnected back into this method.
        const QSignalBlocker blocker(data_);
        data_->abort();
    }
    // With the control connection gone, QUIT cannot be sent and the request ends at once.
    if (control_->state() != QAbstractSocket::ConnectedState) {
        finish(failure);
        return;
    }
    state_ = State::Quitting;
    send("QUIT");
    // QUIT may take at most QuitTimeoutMs, or the stall time-out when that is shorter.
    quitTimer_.start(qMin(QuitTimeoutMs, stallTimeoutMs_));
}

void FtpClient::finish(Failure failure)
{
    if (state_ == State::Ready || finishing_)
        return;
    // finishing_ turns an abort() or finish() from the sessionClosed handler into nothing, while
    // state() still shows the state the request ended in.
    finishing_ = true;
    failure_ = failure;
    stallTimer_.stop();
    quitTimer_.stop();
    releaseSockets();
    target_ = nullptr;
    // The new session number tells code lower on the stack, after its own emit, that the request
    // has ended.
    ++session_;
    const QPointer<FtpClient> self(this);
    Q_EMIT sessionClosed();
    // The sessionClosed handler may have deleted the client; then no member is touched.
    if (!self)
        return;
    // Ready before requestDone, so its handler may start the next receive() at once.
    state_ = State::Ready;
    finishing_ = false;
    Q_EMIT requestDone(failure, reasonText(failure));
}
