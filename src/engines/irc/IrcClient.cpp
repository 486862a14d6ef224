#include "engines/irc/IrcClient.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QStringDecoder>
#include <QTcpSocket>

namespace {
constexpr qint64 ReadChunk = 16 * 1024;
// A burst from the server (a big channel's names, talk that piled up while we were busy) is
// handled in turns of at most MaxLinesPerTurn lines or this much time; between turns the event
// loop paints and takes input. A turn and the paint of what it changed share one pass of the
// loop, so together they stay well within a frame also on a busy machine.
constexpr qint64 MaxTurnNs = 4'000'000;

// Servers pass on what clients send: UTF-8 mostly, Latin-1 from older clients.
QString text(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

bool isChannelName(const QByteArray &name)
{
    return !name.isEmpty() && QByteArrayView("#&+!").contains(name[0]);
}

// A middle parameter is one word: not empty, no blank, not starting with the trailing's colon.
bool isMiddleParameter(const QByteArray &param)
{
    return !param.isEmpty() && !param.contains(' ') && !param.startsWith(':');
}

IrcUser userOf(const IrcLine &line)
{
    // A prefix without user and host is the server's name.
    if (line.user.isEmpty() && line.host.isEmpty())
        return {};
    return {text(line.nick), text(line.user), text(line.host)};
}
} // namespace

IrcClient::IrcClient(QObject *parent) : QObject(parent)
{
    // Turns come from a zero timer, not from the socket's signal or a posted call: it fires at
    // most once per pass of the event loop, so two turns always have a paint and the input of
    // one pass between them.
    turnTimer_.setSingleShot(true);
    turnTimer_.setInterval(0);
    connect(&turnTimer_, &QTimer::timeout, this, [this] {
        if (socket_)
            takeTurn();
    });
}

IrcClient::~IrcClient()
{
    if (socket_)
        socket_->disconnect(this);
}

void IrcClient::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

void IrcClient::dropSocket()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    turnTimer_.stop();
    lines_ = IrcLineAssembler(MaxQueuedLines, MaxQueuedBytes);
    droppingTold_ = false;
    serverClosed_ = false;
}

void IrcClient::connectToServer()
{
    dropSocket();
    channels_.clear();
    triedAltNick_ = false;
    currentNick_ = settings_.nick;
    setState(State::Connecting);

    socket_ = new QTcpSocket(this);
    if (settings_.socksServer.isEmpty())
        socket_->setProxy(QNetworkProxy::NoProxy);
    else
        socket_->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, settings_.socksServer, settings_.socksPort));
    connect(socket_, &QTcpSocket::connected, this, &IrcClient::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &IrcClient::onReadyRead);
    connect(socket_, &QTcpSocket::errorOccurred, this, &IrcClient::onSocketError);
    connect(socket_, &QTcpSocket::disconnected, this, &IrcClient::onSocketDisconnected);
    socket_->connectToHost(settings_.server, settings_.port);
}

void IrcClient::close()
{
    dropSocket();
    channels_.clear();
    setState(State::Disconnected);
}

void IrcClient::connectionEnded()
{
    dropSocket();
    channels_.clear();
    if (state_ == State::Disconnected)
        return;
    setState(State::Disconnected);
    Q_EMIT disconnected();
}

void IrcClient::onConnected()
{
    const QTcpSocket *socket = socket_;
    setState(State::LoggingOn);
    Q_EMIT connected();
    if (socket_ != socket)
        return; // the owner reconnected or closed in its handler
    if (!settings_.password.isEmpty())
        sendCommand("PASS " + settings_.password.toUtf8(), false);
    QString localHost = QHostInfo::localHostName();
    if (localHost.isEmpty() || localHost.contains(QLatin1Char(' ')))
        localHost = QStringLiteral("localhost");
    sendCommand("NICK " + currentNick_.toUtf8(), false);
    const QByteArrayList userParams{settings_.username.toUtf8(), localHost.toUtf8(), settings_.server.toUtf8()};
    for (const QByteArray &param : userParams) {
        if (!isMiddleParameter(param)) {
            Q_EMIT error({}, 0, unsafeTextText());
            return;
        }
    }
    sendCommand("USER " + userParams.join(' ') + " :" + settings_.realName.toUtf8(), false);
}

qsizetype IrcClient::queuedBytes() const
{
    return lines_.queuedBytes() + (socket_ ? socket_->bytesAvailable() : 0);
}

qint64 IrcClient::unsentBytes() const { return socket_ ? socket_->bytesToWrite() : 0; }

void IrcClient::onReadyRead()
{
    // Taken at once, also while a turn is queued: what waits is bounded in the line queue only.
    takeBytes();
    queueTurn();
}

void IrcClient::takeBytes()
{
    while (socket_ && socket_->bytesAvailable() > 0)
        lines_.feed(socket_->read(ReadChunk));
    if (socket_ && !droppingTold_ && lines_.droppedLines() > 0) {
        droppingTold_ = true;
        Q_EMIT linesDropped();
    }
}

void IrcClient::takeTurn()
{
    if (!handleLines()) {
        queueTurn();
        return;
    }
    if (serverClosed_)
        connectionEnded();
}

void IrcClient::queueTurn()
{
    if (!turnTimer_.isActive())
        turnTimer_.start();
}

bool IrcClient::handleLines()
{
    const QTcpSocket *socket = socket_;
    takeBytes();
    QElapsedTimer turn;
    turn.start();
    for (int handled = 0; socket_ == socket && lines_.hasLine(); ++handled) {
        if (handled == MaxLinesPerTurn || turn.nsecsElapsed() >= MaxTurnNs)
            return false;
        handleLine(parseIrcLine(lines_.takeLine()));
    }
    return true;
}

void IrcClient::onSocketError()
{
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
        return; // the disconnected signal reports it
    Q_EMIT error({}, 0, socket_->errorString());
    if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
        connectionEnded();
}

void IrcClient::onSocketDisconnected()
{
    // The server's last lines (an ERROR saying why, talk still waiting for its turn) come
    // first, in their turns; the disconnect event follows them.
    serverClosed_ = true;
    queueTurn();
}

bool IrcClient::isMe(const QByteArray &nick) const
{
    return text(nick).compare(currentNick_, Qt::CaseInsensitive) == 0;
}

void IrcClient::handleLine(const IrcLine &line)
{
    if (line.command.isEmpty())
        return;
    const IrcUser from = userOf(line);
    const QString command = text(line.command);
    Q_EMIT raw(from, command, text(line.paramsFrom(0)));

    if (line.command == "PING") {
        sendCommand("PONG :" + line.param(0), false);
    } else if (line.numeric() > 0) {
        handleNumeric(line, from);
    } else if (line.command == "JOIN") {
        const QString channel = text(line.param(0));
        if (isMe(line.nick)) {
            if (!channels_.contains(channel))
                channels_.append(channel);
            Q_EMIT joined(channel);
        } else {
            Q_EMIT userJoined(from, channel);
        }
    } else if (line.command == "PART") {
        if (isMe(line.nick))
            channels_.removeAll(text(line.param(0)));
        Q_EMIT userParted(from, text(line.param(0)), text(line.param(1)));
    } else if (line.command == "KICK") {
        if (isMe(line.param(1)))
            channels_.removeAll(text(line.param(0)));
        Q_EMIT userParted(IrcUser{text(line.param(1)), {}, {}}, text(line.param(0)), text(line.param(2)));
    } else if (line.command == "QUIT") {
        Q_EMIT userQuit(from, text(line.param(0)));
    } else if (line.command == "PRIVMSG") {
        const QByteArray target = line.param(0);
        Q_EMIT message(from, isChannelName(target) ? text(target) : QString(), text(line.param(1)));
    } else if (line.command == "NICK") {
        if (isMe(line.nick))
            currentNick_ = text(line.param(0));
    } else if (line.command == "KILL") {
        if (isMe(line.param(0)))
            Q_EMIT system(from, command, text(line.param(1)));
    } else if (line.command == "ERROR" || (line.command == "NOTICE" && from.isEmpty())) {
        Q_EMIT system(from, command, text(line.paramsFrom(line.command == "ERROR" ? 0 : 1)));
    }
}

void IrcClient::handleNumeric(const IrcLine &line, const IrcUser &from)
{
    const int numeric = line.numeric();
    switch (numeric) {
    case 1: // welcome: the server names us as it knows us
        if (!line.param(0).isEmpty())
            currentNick_ = text(line.param(0));
        setState(State::Connected);
        if (!settings_.userMode.isEmpty()) {
            const QTcpSocket *socket = socket_;
            sendCommand("MODE " + currentNick_.toUtf8() + ' ' + settings_.userMode.toUtf8());
            if (socket_ != socket)
                return; // the connection ended (the server takes nothing we send)
        }
        Q_EMIT system(from, QStringLiteral("WELCOME"), text(line.paramsFrom(1)));
        return;
    case 353: // names: "me = #channel :name name ..."
        Q_EMIT namesListed(text(line.param(2)), text(line.param(3)).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        return;
    case 366: // end of names: "me #channel :text"; servers word the text differently
        Q_EMIT system(from, QStringLiteral("NAMES"), text(line.param(1) + " :End of /NAMES list."));
        return;
    case 433: // nick taken
        if (state_ == State::LoggingOn && !triedAltNick_ && !settings_.altNick.isEmpty()) {
            triedAltNick_ = true;
            currentNick_ = settings_.altNick;
            sendCommand("NICK " + currentNick_.toUtf8(), false);
            return;
        }
        break;
    default:
        break;
    }
    if (numeric >= 400 && numeric <= 599)
        Q_EMIT error(from, numeric, text(line.paramsFrom(1)));
    else
        Q_EMIT system(from, text(line.command), text(line.paramsFrom(1)));
}

bool IrcClient::sendCommand(const QByteArray &line, bool needsConnection)
{
    // The server has closed: our answers to its last lines (a PONG) have nowhere to go.
    if (serverClosed_ && !needsConnection)
        return false;
    if (!socket_ || serverClosed_ || (needsConnection && state_ != State::Connected)) {
        Q_EMIT error({}, 0, notConnectedText());
        return false;
    }
    if (line.isEmpty() || !isIrcLineSafe(line)) {
        Q_EMIT error({}, 0, unsafeTextText());
        return false;
    }
    const QByteArray wire = line + "\r\n";
    if (socket_->bytesToWrite() + wire.size() > MaxUnsentBytes) {
        const QTcpSocket *socket = socket_;
        Q_EMIT error({}, 0, notReadingText());
        if (socket_ == socket)
            connectionEnded();
        return false;
    }
    socket_->write(wire);
    return true;
}

bool IrcClient::sendWithTarget(const char *command, const QString &target, const QString *trailing)
{
    const QByteArray middle = target.toUtf8();
    if (!isMiddleParameter(middle)) {
        Q_EMIT error({}, 0, QStringLiteral("Not sent: \"%1\" is not a channel or nick name.").arg(target));
        return false;
    }
    QByteArray line = QByteArray(command) + ' ' + middle;
    if (trailing)
        line += " :" + trailing->toUtf8();
    return sendCommand(line);
}

bool IrcClient::join(const QString &channel) { return sendWithTarget("JOIN", channel, nullptr); }

bool IrcClient::part(const QString &channel) { return sendWithTarget("PART", channel, nullptr); }

bool IrcClient::say(const QString &target, const QString &text) { return sendWithTarget("PRIVMSG", target, &text); }

bool IrcClient::quit(const QString &reason) { return sendCommand("QUIT :" + reason.toUtf8()); }

bool IrcClient::sendRaw(const QString &line) { return sendCommand(line.toUtf8()); }
