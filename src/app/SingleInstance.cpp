/*
 * Holds the one-instance claim on a program folder. claim first takes the lock file without
 * waiting. Only then does it clear any leftover local socket of that folder and listen on it,
 * answering the line "raise\n" with "ok\n" and the raiseRequested signal. raiseRunning is the
 * other side: a later start connects to the same derived name and waits for that answer.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
const QByteArray RaiseRequest = "raise\n";
const QByteArray RaiseAnswer = "ok\n";
} // namespace

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent), folder_(QDir(programFolder).absolutePath()), lock_(folder_ + QStringLiteral("/cadenzo.lock"))
{
    lock_.setStaleLockTime(0); // a lock left by a dead process is taken over at once
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverNameFor(const QString &programFolder)
{
    // The absolute path is hashed, so relative and absolute spellings of one folder give the same
    // name; 20 hex digits of the SHA-1 keep the name short.
    const QByteArray hash
        = QCryptographicHash::hash(QDir(programFolder).absolutePath().toUtf8(), QCryptographicHash::Sha1).toHex();
    const QString name = QStringLiteral("cadenzo-") + QString::fromLatin1(hash.left(20));
    // The session's own runtime folder where the session has one (a full path is taken as it
    // is), else Qt's default, the temporary folder.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return name;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

bool SingleInstance::claim()
{
    // A zero timeout returns at once; a live holder means another instance exists, and nothing
    // else is touched.
    if (!lock_.tryLock(0))
        return false;
    const QString name = serverNameFor(folder_);
    // This runs only while the lock is held, so the name removed cannot belong to a running
    // instance for the same folder.
    QLocalServer::removeServer(name); // left over from a process that died
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A failed listen is only warned about. The claim still holds, but later starts then cannot
    // raise this instance.
    if (!server_->listen(name))
        qWarning("Cannot listen for further starts on %s: %s", qPrintable(name), qPrintable(server_->errorString()));
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Nothing happens until a whole line is there; partial data stays buffered until a
                // later readyRead completes it.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == RaiseRequest) {
                    socket->write(RaiseAnswer);
                    socket->flush();
                    Q_EMIT raiseRequested();
                }
            });
        }
    });
    return true;
}

// Each step waits up to timeoutMs on its own, so the whole call can take several times that. The
// result is true only for the exact answer line.
bool SingleInstance::raiseRunning(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(serverNameFor(folder_));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(RaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == RaiseAnswer;
}
