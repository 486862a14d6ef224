/*
 * Runs one client session of the read-only FTP server. Bytes from the control socket are cut into
 * lines by the line assembler and parsed. Each command is offered first to the owner's events
 * hook, then dispatched through a keyword table to the cmd methods, which answer with replies.
 * Login state, the home and current folders, the restart offset and the rename source are
 * per-session state that the commands read and reset. RETR, LIST and NLST hand a file or an
 * in-memory listing to the data channel, whose finished signal produces the closing reply. start()
 * must run before any command is read, and timeouts, QUIT, refuse() and socket loss all end in
 * close(), after which the object deletes itself.
 */
#include "engines/ftp/FtpCtrlSocket.h"

#include "core/LocalNetwork.h"
#include "engines/ftp/FtpListing.h"
#include "engines/ftp/FtpPath.h"
#include "engines/ftp/FtpServerEvents.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <exception>

namespace {
// Bytes taken from the socket per read. processInput reads again only after every line of the
// previous chunk has been handled, so the assembler holds at most one chunk's lines at a time.
constexpr qint64 ReadChunk = 4096;
// Caps the socket's own read buffer, so a client that sends faster than commands are handled is
// held back by TCP flow control rather than by memory here.
constexpr int ControlReadBuffer = 16 * 1024;
// PORT targets below this port are refused.
constexpr quint16 LowestActivePort = 1024;
// How long close() waits for the socket to finish closing before the session deletes itself
// anyway.
constexpr int CloseGraceMs = 10000;

// Replies shared by several commands, so their wording stays identical.
const QString CantOpenData = QStringLiteral("425 Can't open data connection.");
const QString DataBusy = QStringLiteral("425 Data connection already in use.");
const QString SyntaxError = QStringLiteral("501 Syntax error in parameter.");

// Puts `value` in place of %1 in a Latin-1 format. A single arg() call does not rescan the
// inserted text, so a client's "%1" is not expanded again; reply() later blanks any CR, LF or NUL
// in it.
QString arg(const char *format, const QString &value)
{
    return QString::fromLatin1(format).arg(value);
}

// Turns an IPv4-mapped IPv6 address (::ffff:a.b.c.d) into plain IPv4, so it compares equal to a
// QHostAddress built from a quint32; any other address comes back unchanged.
QHostAddress asIPv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

// "a,b,c,d,p,q" with six numbers 0..255, else false.
bool parsePortText(const QString &text, quint32 *address, quint16 *port)
{
    // Example: " 192,168,1,5, 4 , 1 " gives six parts; each is trimmed and becomes address
    // 0xC0A80105 and port 4*256+1 = 1025.
    const QStringList parts = text.trimmed().split(QLatin1Char(','));
    if (parts.size() != 6)
        return false;
    quint32 numbers[6];
    for (int i = 0; i < 6; ++i) {
        const QString part = parts[i].trimmed();
        // At most three ASCII digits: signs, blanks inside a number and other characters are
        // refused before toUInt sees them.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // Three digits allow up to 999, so this check is what limits each number to a byte.
        numbers[i] = part.toUInt();
        if (numbers[i] > 255)
            return false;
    }
    *address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
    *port = static_cast<quint16>(numbers[4] << 8 | numbers[5]);
    return true;
}

// LIST and NLST take options such as "-la" before the folder; we have none to honour.
QString withoutOptions(const QString &params)
{
    // Every leading word that begins with '-' is taken as options. Example: "-la  /Rock" returns
    // "/Rock", and "-a -l" returns an empty string.
    QString rest = params.trimmed();
    while (rest.startsWith(QLatin1Char('-'))) {
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        rest = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
    }
    return rest;
}
} // namespace

// The session takes ownership of the control socket through setParent, so deleting the session
// deletes the socket. readyRead is connected only in start(), so nothing is read before the
// greeting has been sent.
TFtpCtrlSocket::TFtpCtrlSocket(QTcpSocket *control, const FtpSessionSettings &settings,
                               QObject *parent)
    : QObject(parent), control_(control), settings_(settings)
{
    control_->setParent(this);
    control_->setReadBufferSize(ControlReadBuffer);
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &TFtpCtrlSocket::onIdleTimeout);
    loginTimer_.setSingleShot(true);
    connect(&loginTimer_, &QTimer::timeout, this, &TFtpCtrlSocket::onLoginTimeout);
    connect(&data_, &FtpDataChannel::finished, this, &TFtpCtrlSocket::onTransferFinished);
    // A transfer that moves keeps the session alive; one that the client stopped reading does not.
    connect(&data_, &FtpDataChannel::progress, this, &TFtpCtrlSocket::restartIdleTimer);
    // Both a disconnect and a socket error end the session; close() ignores every call after the
    // first.
    connect(control_, &QTcpSocket::disconnected, this, &TFtpCtrlSocket::close);
    connect(control_, &QTcpSocket::errorOccurred, this, &TFtpCtrlSocket::close);
}

TFtpCtrlSocket::~TFtpCtrlSocket() = default;

// bytesWritten is connected too because processInput stops while more than MaxReplyBacklog bytes
// wait unsent; draining them must resume reading even when no new bytes arrive. The direct call
// handles commands that arrived before these connections were made.
void TFtpCtrlSocket::start(const QString &greeting)
{
    reply(greeting);
    reading_ = true;
    idleTimer_.start(settings_.idleTimeoutMs);
    loginTimer_.start(settings_.loginTimeoutMs);
    connect(control_, &QTcpSocket::readyRead, this, &TFtpCtrlSocket::processInput);
    connect(control_, &QTcpSocket::bytesWritten, this, &TFtpCtrlSocket::processInput);
    processInput();
}

// reading_ stays false, so no command of this client is ever read.
void TFtpCtrlSocket::refuse(const QString &text)
{
    reply(text);
    close();
}

// Example: "C:\Music" becomes "C:/Music/". The real path is taken once here, and cmdPass checks
// homeReal_ right after the authentication hook to see whether the owner set a usable home.
void TFtpCtrlSocket::setHomeFolder(const QString &folder)
{
    homeFolder_ = folder;
    homeFolder_.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!homeFolder_.isEmpty() && !homeFolder_.endsWith(QLatin1Char('/')))
        homeFolder_ += QLatin1Char('/');
    homeReal_ = ftpRealPath(homeFolder_);
}

QString TFtpCtrlSocket::shownFolder() const
{
    return ftpShownPath(currentFolder_, homeFolder_);
}

// After close() the timer is not started again, because restartIdleTimer checks closing_.
void TFtpCtrlSocket::setIdleTimeout(int ms)
{
    settings_.idleTimeoutMs = ms;
    restartIdleTimer();
}

QHostAddress TFtpCtrlSocket::peerAddress() const { return asIPv4(control_->peerAddress()); }

// homeReal_ is cleared by PASS before authentication, so before a successful login every path
// counts as outside.
bool TFtpCtrlSocket::isInsideHome(const QString &path) const
{
    return !homeReal_.isEmpty() && ftpPathInsideReal(path, homeReal_);
}

// Each reply passes through ftpReplySafe, so text inside it cannot start a reply line of its own.
// Writes after the socket has left ConnectedState are dropped, which lets the close paths reply
// without checking first.
void TFtpCtrlSocket::reply(const QString &text)
{
    if (control_->state() == QAbstractSocket::ConnectedState)
        control_->write(ftpReplySafe(text).toUtf8() + "\r\n");
}

// The loop reads a new chunk only when no complete line is waiting, otherwise handles one line,
// and returns when the socket has nothing more. A command may close the session; close() only
// schedules deletion, so the flags checked here stay valid and stop the loop.
void TFtpCtrlSocket::processInput()
{
    // One line at a time, and only while the client reads its replies: a client that floods us
    // without reading stops being read, instead of growing our buffers.
    while (reading_ && !closing_ && control_->bytesToWrite() <= MaxReplyBacklog) {
        if (!lines_.hasLine()) {
            const QByteArray bytes = control_->read(ReadChunk);
            if (bytes.isEmpty())
                return;
            lines_.feed(bytes);
            continue;
        }
        handleLine(lines_.takeLine());
    }
}

// sentParams_ keeps the parameters as the client sent them, before the events hook may rewrite
// `params`. The hook can also answer the command itself by filling `answer`, which skips dispatch
// and the login clock update.
void TFtpCtrlSocket::handleLine(const QByteArray &line)
{
    restartIdleTimer();
    const FtpCommandLine command = parseFtpCommandLine(line);
    sentParams_ = command.params;
    QString params = command.params;
    QString answer;
    if (settings_.events)
        settings_.events->FtpServerClientCommand(*this, command.keyword, params, answer);
    if (!answer.isEmpty()) {
        reply(answer);
        return;
    }
    // No keyword could be read, so the whole received line is echoed in the 500 reply.
    if (command.keyword.isEmpty()) {
        reply(arg("500 '%1': command not understood.", command.line));
        return;
    }
    runCommand(command.keyword, params);
    updateLoginClock(command.keyword);
}

// Called after the command has run, so a PASS that logged in finds LoggedIn and stops the clock,
// and a QUIT that closed the session returns at the closing_ check.
void TFtpCtrlSocket::updateLoginClock(const QString &keyword)
{
    if (closing_)
        return;
    if (state_ == State::LoggedIn) {
        loginTimer_.stop();
        return;
    }
    static const QStringList restarting = {QStringLiteral("USER"), QStringLiteral("PASS"),
                                           QStringLiteral("QUIT")};
    // A USER after a login logs out: the clock runs again from there.
    if (restarting.contains(keyword))
        loginTimer_.start(settings_.loginTimeoutMs);
}

// Built once on first use and shared by all sessions; XMKD, XRMD and XPWD map to the same handlers
// as MKD, RMD and PWD.
const QHash<QString, TFtpCtrlSocket::Command> &TFtpCtrlSocket::commandTable()
{
    static const QHash<QString, Command> table = {
        {QStringLiteral("USER"), &TFtpCtrlSocket::cmdUser},
        {QStringLiteral("PASS"), &TFtpCtrlSocket::cmdPass},
        {QStringLiteral("QUIT"), &TFtpCtrlSocket::cmdQuit},
        {QStringLiteral("NOOP"), &TFtpCtrlSocket::cmdNoop},
        {QStringLiteral("LIST"), &TFtpCtrlSocket::cmdList},
        {QStringLiteral("NLST"), &TFtpCtrlSocket::cmdNlst},
        {QStringLiteral("DELE"), &TFtpCtrlSocket::cmdDele},
        {QStringLiteral("SIZE"), &TFtpCtrlSocket::cmdSize},
        {QStringLiteral("REST"), &TFtpCtrlSocket::cmdRest},
        {QStringLiteral("RNFR"), &TFtpCtrlSocket::cmdRnfr},
        {QStringLiteral("RNTO"), &TFtpCtrlSocket::cmdRnto},
        {QStringLiteral("PORT"), &TFtpCtrlSocket::cmdPort},
        {QStringLiteral("STOR"), &TFtpCtrlSocket::cmdStor},
        {QStringLiteral("RETR"), &TFtpCtrlSocket::cmdRetr},
        {QStringLiteral("TYPE"), &TFtpCtrlSocket::cmdType},
        {QStringLiteral("CWD"), &TFtpCtrlSocket::cmdCwd},
        {QStringLiteral("MKD"), &TFtpCtrlSocket::cmdMkd},
        {QStringLiteral("XMKD"), &TFtpCtrlSocket::cmdMkd},
        {QStringLiteral("RMD"), &TFtpCtrlSocket::cmdRmd},
        {QStringLiteral("XRMD"), &TFtpCtrlSocket::cmdRmd},
        {QStringLiteral("CDUP"), &TFtpCtrlSocket::cmdCdup},
        {QStringLiteral("XPWD"), &TFtpCtrlSocket::cmdPwd},
        {QStringLiteral("PWD"), &TFtpCtrlSocket::cmdPwd},
        {QStringLiteral("SYST"), &TFtpCtrlSocket::cmdSyst},
        {QStringLiteral("ABOR"), &TFtpCtrlSocket::cmdAbor},
        {QStringLiteral("PASV"), &TFtpCtrlSocket::cmdPasv},
        {QStringLiteral("APPE"), &TFtpCtrlSocket::cmdAppe},
        {QStringLiteral("STRU"), &TFtpCtrlSocket::cmdStru},
    };
    return table;
}

// An unknown keyword gets 500 before the login check, so a client not yet logged in sees 500 for
// it rather than 530. A handler's exception becomes a 501 reply instead of leaving through the Qt
// event loop.
void TFtpCtrlSocket::runCommand(const QString &keyword, const QString &params)
{
    const auto found = commandTable().constFind(keyword);
    if (found == commandTable().constEnd()) {
        reply(arg("500 '%1': command not understood.", keyword));
        return;
    }
    static const QStringList anyState = {QStringLiteral("USER"), QStringLiteral("PASS"),
                                         QStringLiteral("QUIT"), QStringLiteral("NOOP"),
                                         QStringLiteral("STRU"), QStringLiteral("ABOR")};
    if (state_ != State::LoggedIn && !anyState.contains(keyword)) {
        reply(QStringLiteral("530 Please login with USER and PASS."));
        return;
    }
    try {
        (this->*found.value())(params);
    } catch (const std::exception &e) {
        reply(QStringLiteral("501 ") + QString::fromUtf8(e.what()));
    } catch (...) {
        reply(QStringLiteral("501 Unknown failure"));
    }
}

// closing_ makes this idempotent and is also checked by processInput, restartIdleTimer and
// updateLoginClock. abortTransfer runs first, so a running RETR emits retrSessionClosed before
// closed is emitted.
void TFtpCtrlSocket::close()
{
    if (closing_)
        return;
    closing_ = true;
    reading_ = false;
    idleTimer_.stop();
    loginTimer_.stop();
    abortTransfer();
    // Hand the last reply to the kernel now, then let the socket finish closing before the
    // session goes; a client that never reads gets a few seconds, not forever.
    control_->flush();
    control_->disconnectFromHost();
    // The socket may close at once when nothing is left to send. Otherwise deletion waits for
    // disconnected or the grace timer, whichever comes first; a second deleteLater has no further
    // effect.
    if (control_->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
    } else {
        connect(control_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(CloseGraceMs, this, &QObject::deleteLater);
    }
    Q_EMIT closed(this);
}

// Keeps data progress signals and late commands from starting the idle clock again once the
// session is closing.
void TFtpCtrlSocket::restartIdleTimer()
{
    if (!closing_)
        idleTimer_.start(settings_.idleTimeoutMs);
}

// transfer_ is cleared before the signal, so slots reacting to retrSessionClosed see no running
// transfer. A listing ends with no signal.
void TFtpCtrlSocket::abortTransfer()
{
    data_.abort();
    const Transfer running = transfer_;
    transfer_ = Transfer::None;
    if (running == Transfer::Retr)
        Q_EMIT retrSessionClosed(this);
}

// The 421 reply is written before close() flushes and disconnects, so the client can still read
// it.
void TFtpCtrlSocket::onIdleTimeout()
{
    reply(QStringLiteral("421 Connection idle too long, closing."));
    close();
}

// Same order as the idle time-out: reply first, then close.
void TFtpCtrlSocket::onLoginTimeout()
{
    reply(QStringLiteral("421 Login time-out, closing."));
    close();
}

// Commands -----------------------------------------------------------------------------------

void TFtpCtrlSocket::cmdUser(const QString &params)
{
    // A USER at any time, even after a login, returns to UserGiven, which blocks every command
    // outside runCommand's anyState list until PASS succeeds again.
    userName_ = params.trimmed();
    password_.clear();
    state_ = State::UserGiven;
    reply(arg("331 Password required for %1.", userName_));
}

// The home folder is cleared before the hook so that a previous login's home cannot carry over;
// the hook sets it through setHomeFolder. Without an events owner, authenticated stays true but
// homeReal_ stays empty, so the login fails.
void TFtpCtrlSocket::cmdPass(const QString &params)
{
    if (state_ != State::UserGiven) {
        reply(QStringLiteral("503 Login with USER first."));
        return;
    }
    password_ = params.trimmed();
    homeFolder_.clear();
    homeReal_.clear();
    bool authenticated = true;
    if (settings_.events)
        settings_.events->FtpServerAuthenticate(*this, userName_, password_, authenticated);
    // Without a home folder there is nothing a session could be confined to.
    if (!authenticated || homeReal_.isEmpty() || !QFileInfo(homeFolder_).isDir()) {
        // A failed PASS returns to NotLoggedIn, so the client must send USER again before another
        // PASS.
        state_ = State::NotLoggedIn;
        reply(QStringLiteral("530 Login incorrect."));
        return;
    }
    state_ = State::LoggedIn;
    // The current folder starts at the home folder, with its final "/".
    currentFolder_ = homeFolder_;
    reply(arg("230 User %1 logged in.", userName_));
}

void TFtpCtrlSocket::cmdQuit(const QString &)
{
    reply(QStringLiteral("221 Goodbye."));
    close();
}

void TFtpCtrlSocket::cmdNoop(const QString &params)
{
    // The client's parameter is echoed; reply() blanks any line breaks in it.
    reply(arg("200 Ok. Parameter was '%1'.", params));
}

void TFtpCtrlSocket::cmdStru(const QString &params)
{
    reply(arg("200 Ok. STRU parameter '%1' ignored.", params));
}

void TFtpCtrlSocket::cmdSyst(const QString &)
{
    reply(QStringLiteral("215 UNIX Type: L8 Internet Component Suite"));
}

void TFtpCtrlSocket::cmdType(const QString &params)
{
    // Lower-case "a" and "i" are accepted too, because of toUpper. The type is only echoed, never
    // stored.
    const QString type = params.trimmed().toUpper();
    if (type == QLatin1String("A") || type == QLatin1String("I"))
        reply(arg("200 Type set to %1.", type));
    else
        reply(arg("500 'TYPE %1': command not understood.", params));
}

void TFtpCtrlSocket::cmdPwd(const QString &)
{
    // Uses shownFolder, so the reply names the folder relative to home, never the local path above
    // it.
    reply(arg("257 \"%1\" is current directory.", shownFolder()));
}

void TFtpCtrlSocket::cmdCwd(const QString &params)
{
    // A path the resolver rejects gets its error text in the reply.
    const FtpPath target = resolveFtpFolder(currentFolder_, params);
    if (!target.ok()) {
        reply(arg("501 CWD failed. %1", target.error));
        return;
    }
    const QString noPermission = QStringLiteral("501 CWD failed. No permission");
    // A missing folder and one outside home get the same reply, so the reply does not tell the two
    // cases apart.
    if (!QFileInfo(target.path).isDir() || !isInsideHome(target.path)) {
        reply(noPermission);
        return;
    }
    // The folder is changed before the hook runs, so the hook is handed currentFolder_ already set
    // to the target; a refusal restores the previous folder.
    const QString previous = currentFolder_;
    currentFolder_ = target.path;
    bool allowed = true;
    if (settings_.events)
        settings_.events->FtpServerChangeDirectory(*this, currentFolder_, allowed);
    if (!allowed) {
        currentFolder_ = previous;
        reply(noPermission);
        return;
    }
    reply(arg("250 CWD command successful. \"%1\" is current directory.", shownFolder()));
}

// Goes through all of cmdCwd's checks, so leaving the home folder is refused here just as for CWD.
void TFtpCtrlSocket::cmdCdup(const QString &) { cmdCwd(QStringLiteral("..")); }

void TFtpCtrlSocket::cmdPort(const QString &params)
{
    quint32 address = 0;
    quint16 port = 0;
    // Only the client itself, on an unprivileged port: no bouncing through us to third parties.
    if (!parsePortText(params, &address, &port) || QHostAddress(address) != peerAddress()
        || port < LowestActivePort || data_.isBusy()) {
        reply(QStringLiteral("501 Invalid PORT command."));
        return;
    }
    data_.setActive(asIPv4(control_->localAddress()), QHostAddress(address), port);
    reply(QStringLiteral("200 Port command successful."));
}

void TFtpCtrlSocket::cmdPasv(const QString &)
{
    if (data_.isBusy()) {
        reply(DataBusy);
        return;
    }
    // A 227 reply can only describe IPv4. When the local address has no IPv4 form, isV4 stays
    // false, no listener is opened and the reply is a 500 with "no IPv4 address".
    const QHostAddress local = asIPv4(control_->localAddress());
    bool isV4 = false;
    const quint32 v4 = local.toIPv4Address(&isV4);
    // A client at 127.0.0.1 is told that address in the 227 reply, while clients such as curl
    // connect to the address they reached us at and ignore the reply's. When the two differ (the
    // server listens on another loopback address, --bind 127.0.0.2), the port listens on all
    // interfaces so that both reach it; connections from anyone but the client are dropped.
    const bool localClient = peerAddress() == QHostAddress(QHostAddress::LocalHost);
    const QHostAddress listenOn =
        localClient && local != QHostAddress(QHostAddress::LocalHost) ? QHostAddress(QHostAddress::AnyIPv4) : local;
    QString error = QStringLiteral("no IPv4 address");
    // A port of 0 means no listener could be opened, and `error` then says why.
    const quint16 port = isV4 ? data_.listenPassive(listenOn, peerAddress(), settings_.passivePorts,
                                                    settings_.passiveTimeoutMs, &error)
                              : 0;
    if (port == 0) {
        reply(arg("500 PASV exception: '%1'.", error));
        return;
    }
    if (localClient) {
        // Example: port 5001 is sent as 19,137, since 19*256+137 = 5001.
        reply(QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2).")
                  .arg(port >> 8).arg(port & 0xff));
        return;
    }
    // Behind a router a client from the Internet must be told the router's outside address (the
    // router forwards the passive ports to us); one on the local network the address it reached.
    const QHostAddress external = settings_.externalAddress ? settings_.externalAddress() : QHostAddress();
    // By default the address is the one the client reached us at.
    quint32 shown = v4;
    if (!external.isNull() && !isLocalNetworkAddress(peerAddress()))
        shown = external.toIPv4Address();
    // Example: shown 0xC0A80105 prints as 192,168,1,5.
    reply(QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
              .arg(shown >> 24).arg((shown >> 16) & 0xff).arg((shown >> 8) & 0xff).arg(shown & 0xff)
              .arg(port >> 8).arg(port & 0xff));
}

// REST text that is not a number fails toLongLong, and zero or negative offsets are refused.
// Example: "REST 1000" then "RETR a.mp3" starts sending at byte 1000.
void TFtpCtrlSocket::cmdRest(const QString &params)
{
    bool ok = false;
    const qint64 offset = params.trimmed().toLongLong(&ok);
    // Cleared first, so a bad REST also cancels an earlier good one.
    restartOffset_ = 0;
    if (!ok)
        reply(arg("501 Syntax error in parameter: %1.", params));
    else if (offset <= 0)
        reply(QStringLiteral("501 Required byte offset parameter bad or missing."));
    else {
        restartOffset_ = offset;
        reply(QStringLiteral("350 REST supported. Ready to resume at byte offset %1.").arg(offset));
    }
}

bool TFtpCtrlSocket::mayRetrieve(QString &filePath)
{
    // Links are resolved first, so the home check and the hook both see the real location; when no
    // real path is found, the path is kept as given. The hook may change both the decision and
    // filePath, and cmdRetr then opens that path.
    const QString real = ftpRealPath(filePath);
    if (!real.isEmpty())
        filePath = real;
    bool allowed = isInsideHome(filePath);
    if (settings_.events)
        settings_.events->FtpServerValidateGet(*this, filePath, allowed);
    return allowed;
}

void TFtpCtrlSocket::cmdRetr(const QString &params)
{
    // The offset is taken and cleared at once, so it applies to this RETR alone, whatever its
    // outcome.
    const qint64 offset = restartOffset_;
    restartOffset_ = 0;
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    if (!target.ok()) {
        reply(arg("501 Cannot RETR. %1", target.error));
        return;
    }
    QString filePath = target.path;
    if (!mayRetrieve(filePath)) {
        reply(QStringLiteral("500 Cannot RETR."));
        return;
    }
    // Checked before opening the file, so an unusable data connection leaves no file open.
    if (!dataChannelReady())
        return;
    auto file = std::make_unique<QFile>(filePath);
    // Only regular files: a FIFO or device would block the whole server on open or read.
    if (!QFileInfo(filePath).isFile()) {
        reply(QStringLiteral("501 Cannot RETR. File not found"));
        return;
    }
    if (!file->open(QIODevice::ReadOnly) || (offset > 0 && !file->seek(offset))) {
        reply(arg("501 Cannot RETR. %1", file->errorString()));
        return;
    }
    // Nothing lies there: a transfer of no bytes would pass for a completed resume.
    if (offset > file->size()) {
        reply(QStringLiteral("501 Cannot RETR. Restart offset %1 lies beyond the end of the file")
                  .arg(offset));
        return;
    }
    // Set before the transfer starts, so onTransferFinished picks the RETR wording for its
    // replies.
    transfer_ = Transfer::Retr;
    // Named as the client sent it: the owner may have put a local path in its place.
    beginTransfer(std::move(file), arg("150 Opening data connection for %1.", sentParams_));
}

bool TFtpCtrlSocket::dataChannelReady()
{
    // Busy is checked before the mode, so a client that already has a transfer running is told the
    // connection is in use.
    if (data_.isBusy()) {
        reply(DataBusy);
        return false;
    }
    if (!data_.hasMode()) {
        reply(CantOpenData);
        return false;
    }
    return true;
}

void TFtpCtrlSocket::beginTransfer(std::unique_ptr<QIODevice> source, const QString &opening)
{
    // The opening reply is written before the data channel starts sending, so it reaches the
    // client before the completion reply from onTransferFinished.
    reply(opening);
    data_.send(std::move(source));
}

void TFtpCtrlSocket::onTransferFinished(FtpDataChannel::Outcome outcome, int errorNumber)
{
    // Read and cleared first, so the replies below depend on the kind of transfer that just ended.
    // Example: a lost connection during RETR with errorNumber 5 replies "501 Cannot RETR. Error
    // #5".
    const Transfer finished = transfer_;
    transfer_ = Transfer::None;
    restartIdleTimer();
    switch (outcome) {
    case FtpDataChannel::Outcome::Sent:
        reply(QStringLiteral("226 File sent ok"));
        break;
    case FtpDataChannel::Outcome::NoConnection:
        reply(CantOpenData);
        break;
    case FtpDataChannel::Outcome::ConnectionError:
    case FtpDataChannel::Outcome::Aborted:
        if (finished == Transfer::Retr)
            reply(QStringLiteral("501 Cannot RETR. Error #%1").arg(errorNumber));
        else
            reply(QStringLiteral("451 Failed: Error #%1.").arg(errorNumber));
        break;
    case FtpDataChannel::Outcome::SourceError:
        if (finished == Transfer::Retr)
            reply(arg("501 Cannot RETR. %1", data_.sourceError()));
        else
            reply(arg("451 Failed: %1.", data_.sourceError()));
        break;
    }
    // Emitted for every end of a RETR, matching what abortTransfer does for one cut short.
    if (finished == Transfer::Retr)
        Q_EMIT retrSessionClosed(this);
}

void TFtpCtrlSocket::cmdSize(const QString &params)
{
    // An empty parameter gets 501 before any path is resolved.
    if (params.isEmpty()) {
        reply(SyntaxError);
        return;
    }
    // A size is told only for what the session may retrieve, so clients that ask SIZE before
    // RETR (curl does) can fetch the packed database from outside the share too.
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    QString filePath = target.path;
    // Every failure shares one 550 reply, so SIZE reveals nothing about files the session may not
    // send. Example: a 5242880-byte file replies "213 5242880".
    if (!target.ok() || !mayRetrieve(filePath) || !QFileInfo(filePath).isFile()) {
        reply(QStringLiteral("550 Command failed: File not found."));
        return;
    }
    reply(QStringLiteral("213 %1").arg(QFileInfo(filePath).size()));
}

void TFtpCtrlSocket::cmdList(const QString &params) { sendListing(params, false); }

void TFtpCtrlSocket::cmdNlst(const QString &params) { sendListing(params, true); }

void TFtpCtrlSocket::sendListing(const QString &params, bool namesOnly)
{
    const FtpPath target = resolveFtpFolder(currentFolder_, withoutOptions(params));
    if (!target.ok()) {
        reply(arg("451 Failed: %1.", target.error));
        return;
    }
    QString path = target.path;
    // The resolved folder ends in "/", which is removed for the home check and the listing unless
    // the path is only "/". Example: "/srv/share/Rock/" becomes "/srv/share/Rock".
    if (path.size() > 1)
        path.chop(1);
    if (!isInsideHome(path)) {
        reply(QStringLiteral("451 Failed: Directory not found."));
        return;
    }
    if (!dataChannelReady())
        return;
    auto buffer = std::make_unique<QBuffer>();
    // The whole listing is built in memory at this moment, with the current time, and the data
    // channel reads it from the buffer.
    buffer->setData(ftpListing(path, namesOnly, homeReal_, QDateTime::currentDateTime()));
    buffer->open(QIODevice::ReadOnly);
    // Marks a listing, so failures get the 451 wording and no retrSessionClosed is emitted.
    transfer_ = Transfer::Listing;
    beginTransfer(std::move(buffer), QStringLiteral("150 Opening data connection for directory list."));
}

void TFtpCtrlSocket::cmdAbor(const QString &)
{
    // Also forgets any REST offset; 225 is sent even when no transfer was running.
    abortTransfer();
    restartOffset_ = 0;
    reply(QStringLiteral("225 ABOR command successful."));
}

// The server is read-only: the write commands keep their replies but never touch the disk.

void TFtpCtrlSocket::cmdStor(const QString &params)
{
    // A path the resolver rejects gets its error; every valid path is denied with 501.
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    if (!target.ok()) {
        reply(arg("501 Cannot STOR. %1", target.error));
        return;
    }
    QString filePath = target.path;
    bool allowed = true;
    if (settings_.events)
        settings_.events->FtpServerValidatePut(*this, filePath, allowed);
    reply(QStringLiteral("501 Permission Denied"));
}

void TFtpCtrlSocket::cmdAppe(const QString &params)
{
    // 550 when the path resolves and the hook allows it, 500 otherwise; nothing is appended in
    // either case.
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    QString filePath = target.path;
    bool allowed = target.ok();
    if (allowed && settings_.events)
        settings_.events->FtpServerValidatePut(*this, filePath, allowed);
    reply(allowed ? QStringLiteral("550 APPE failed.") : QStringLiteral("500 Cannot APPE."));
}

void TFtpCtrlSocket::cmdDele(const QString &params)
{
    // An empty parameter gets 501. Otherwise the reply is 450 when the path resolves and the hook
    // allows it, 500 when not; no file is deleted.
    if (params.isEmpty()) {
        reply(SyntaxError);
        return;
    }
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    QString filePath = target.path;
    bool allowed = target.ok();
    if (allowed && settings_.events)
        settings_.events->FtpServerValidateDele(*this, filePath, allowed);
    if (!allowed)
        reply(QStringLiteral("500 Cannot DELE."));
    else
        reply(arg("450 File '%1' can't be deleted.", params));
}

void TFtpCtrlSocket::cmdRnfr(const QString &params)
{
    // Cleared at the start, so a failed RNFR also cancels an earlier one.
    renameSource_.clear();
    if (params.isEmpty()) {
        reply(QStringLiteral("501 Syntax error is parameter."));
        return;
    }
    const FtpPath target = resolveFtpFile(currentFolder_, params);
    if (!target.ok() || !isInsideHome(target.path)) {
        reply(arg("550 '%1': no such file or directory.", params));
        return;
    }
    // Keeps the client's text as sent, which RNTO echoes in its reply.
    renameSource_ = params;
    reply(QStringLiteral("350 File exists, ready for destination name."));
}

void TFtpCtrlSocket::cmdRnto(const QString &params)
{
    // The source is used up here, so a second RNTO needs a new RNFR.
    const QString source = renameSource_;
    renameSource_.clear();
    if (params.isEmpty())
        reply(SyntaxError);
    else if (source.isEmpty())
        reply(arg("550 '%1': no such file or directory.", params));
    else
        reply(arg("450 File '%1' can't be renamed.", source));
}

void TFtpCtrlSocket::cmdMkd(const QString &params)
{
    // Nothing is created; the reply only echoes the name.
    reply(params.isEmpty() ? SyntaxError : arg("550 '%1': can't create directory.", params));
}

void TFtpCtrlSocket::cmdRmd(const QString &params)
{
    // Nothing is removed; the reply only echoes the name.
    reply(params.isEmpty() ? SyntaxError : arg("550 '%1': can't remove directory.", params));
}
