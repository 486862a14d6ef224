/*
 * Runs the control socket. listen() replaces a leftover socket file and limits access to the
 * owner, and acceptClients() turns away connections beyond MaxClients. serve() gives each accepted
 * socket a line buffer, an idle timer and a read handler. That handler splits incoming bytes into
 * lines, parses each as a JSON object, runs it through the shared ControlCommands and writes one
 * compact JSON line back. clients_ counts served sockets and drops again when one disconnects.
 */
#include "control/ControlServer.h"

#include "control/ControlCommands.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

void writeLine(QLocalSocket &socket, const QJsonObject &object)
{
    // Compact JSON holds no raw newline, so the added newline ends exactly one answer line.
    socket.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
}

QJsonObject errorObject(const QString &text) { return ControlReply::failure(text).toJson(); }

// One client's unread bytes. A line longer than the limit is answered with an error and the
// rest of it is skipped up to its end, so a runaway writer costs at most MaxLineBytes of memory.
struct LineReader
{
    QByteArray buffer;
    bool skipping = false;
};

} // namespace

ControlServer::ControlServer(const ControlCommands &commands, QObject *parent)
    : QObject(parent), commands_(commands)
{
}

ControlServer::~ControlServer() { close(); }

QString ControlServer::socketPathIn(const QString &folder) { return folder + QStringLiteral("control.sock"); }

bool ControlServer::listen(const QString &path)
{
    close();
    path_ = path;
    struct stat info {};
    const QByteArray local = QFile::encodeName(path);
    // lstat does not follow links, so a symbolic link at the path counts as not a socket and is
    // left in place.
    if (::lstat(local.constData(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error_ = QStringLiteral("%1 exists and is not a socket").arg(path);
            return false;
        }
        ::unlink(local.constData());
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(MaxClients);
    if (!server_->listen(path)) {
        error_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    // The mode is narrowed to owner read and write after binding. If that fails, the server is
    // closed again rather than left open.
    if (::chmod(local.constData(), S_IRUSR | S_IWUSR) != 0) {
        error_ = QStringLiteral("cannot restrict %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::acceptClients);
    return true;
}

void ControlServer::close()
{
    if (!server_)
        return;
    server_->close(); // removes the socket file
    delete server_;
    server_ = nullptr;
}

bool ControlServer::isListening() const { return server_ && server_->isListening(); }

qint64 ControlServer::unsentBytes() const
{
    qint64 bytes = 0;
    if (server_) {
        // Accepted sockets are the server's children, so this sums the pending output of every
        // connection still alive, rejected ones included.
        const QList<QLocalSocket *> sockets = server_->findChildren<QLocalSocket *>();
        for (const QLocalSocket *socket : sockets)
            bytes += socket->bytesToWrite();
    }
    return bytes;
}

void ControlServer::acceptClients()
{
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket *socket = server_->nextPendingConnection();
        if (clients_ >= MaxClients) {
            // A rejected client gets one error line and is never counted in clients_, so its
            // disconnect only deletes it.
            writeLine(*socket, errorObject(QStringLiteral("too many control clients (at most %1)").arg(MaxClients)));
            socket->disconnectFromServer();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        serve(socket);
    }
}

void ControlServer::serve(QLocalSocket *socket)
{
    ++clients_;
    // Shared with the read handler, so the buffer lives as long as that connection does.
    auto reader = std::make_shared<LineReader>();
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        --clients_;
        socket->deleteLater();
    });
    // A client that neither sends nor takes anything for the time-out gives its place up.
    auto *idle = new QTimer(socket);
    // The timer is the socket's child, so it goes away with the socket; each written answer
    // restarts it.
    idle->setSingleShot(true);
    idle->setInterval(idleTimeout_);
    connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
    idle->start();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, idle] {
        // alive turns null if the socket is deleted while a command runs. The guard checks it
        // before touching idle, which is deleted with the socket.
        const QPointer<QLocalSocket> alive(socket);
        // A command may take long (a rescan): the client waits for its answer meanwhile.
        idle->stop();
        const auto answered = qScopeGuard([alive, idle] {
            if (alive && alive->state() == QLocalSocket::ConnectedState)
                idle->start();
        });
        reader->buffer += socket->readAll();
        for (;;) {
            // Example: a 70000-byte request arrives in reads of 40000 and 30000 bytes with no
            // newline. The second read passes MaxLineBytes, so one error line is sent, skipping is
            // set and the buffer is emptied. The newline that finally arrives ends the skipped
            // request without a second error.
            const qsizetype end = reader->buffer.indexOf('\n');
            if (end < 0) {
                if (reader->buffer.size() > MaxLineBytes) {
                    if (!reader->skipping)
                        writeLine(*socket, errorObject(QStringLiteral("request longer than %1 bytes").arg(MaxLineBytes)));
                    reader->skipping = true;
                    reader->buffer.clear();
                }
                return;
            }
            // Trimming lets a client end lines with CR LF or pad them with blanks.
            const QByteArray line = reader->buffer.left(end).trimmed();
            reader->buffer.remove(0, end + 1);
            // The check on end catches an overlong line that arrived whole, newline included, in a
            // single read.
            if (reader->skipping || end > MaxLineBytes) {
                if (!reader->skipping)
                    writeLine(*socket, errorObject(QStringLiteral("request longer than %1 bytes").arg(MaxLineBytes)));
                reader->skipping = false;
                continue;
            }
            if (line.isEmpty())
                continue;
            QJsonParseError parseError{};
            const QJsonDocument request = QJsonDocument::fromJson(line, &parseError);
            QJsonObject answer;
            if (parseError.error != QJsonParseError::NoError || !request.isObject())
                answer = errorObject(QStringLiteral("not a JSON object: ") + parseError.errorString());
            else
                answer = commands_.run(request.object()).toJson();
            // A command may run a nested event loop (a rescan shows its progress): the client
            // may have gone meanwhile.
            if (!alive)
                return;
            // A client that leaves its answers untaken would make the program hold them all.
            if (socket->bytesToWrite() > MaxUnsentBytes) {
                socket->abort();
                return;
            }
            writeLine(*socket, answer);
        }
    });
}
