#pragma once

// A line-by-line FTP client for tests that run our server in the same thread: every wait runs
// the event loop (never a blocking socket call, which would stall the server).

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class FtpTestClient
{
public:
    static constexpr int TimeoutMs = 20000;

    // Connects from `local` (127.0.0.1, 127.0.0.2, ...) to `server` and returns the first reply.
    QString connectTo(quint16 port, const QHostAddress &local = QHostAddress::LocalHost,
                      const QHostAddress &server = QHostAddress::LocalHost)
    {
        socket.bind(local, 0);
        socket.connectToHost(server, port);
        return readReply();
    }

    // One reply line without its line end; empty when the connection closed or nothing came.
    QString readReply()
    {
        (void)QTest::qWaitFor([&] {
            return socket.canReadLine() || socket.state() == QAbstractSocket::UnconnectedState;
        }, TimeoutMs);
        if (!socket.canReadLine())
            return {};
        QByteArray line = socket.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
    }

    void sendRaw(const QByteArray &bytes) { socket.write(bytes); }
    QString command(const QByteArray &line)
    {
        sendRaw(line + "\r\n");
        return readReply();
    }

    bool login(const QByteArray &user, const QByteArray &password)
    {
        command("USER " + user);
        return command("PASS " + password).startsWith(QLatin1String("230"));
    }

    // The data port from a "227 ... (h1,h2,h3,h4,p1,p2)." reply, 0 when none.
    static quint16 passivePort(const QString &reply)
    {
        const QRegularExpressionMatch match = passiveNumbers(reply);
        return match.hasMatch() ? quint16(match.captured(5).toUInt() * 256 + match.captured(6).toUInt()) : 0;
    }
    // The data address from the same reply, null when none.
    static QHostAddress passiveAddress(const QString &reply)
    {
        const QRegularExpressionMatch match = passiveNumbers(reply);
        if (!match.hasMatch())
            return {};
        return QHostAddress(QStringLiteral("%1.%2.%3.%4").arg(match.captured(1), match.captured(2),
                                                              match.captured(3), match.captured(4)));
    }

    // PASV, then a data connection from this client's own address to the address and port that
    // the reply names (or, as curl does, to the address of the control connection); null when
    // either failed.
    std::unique_ptr<QTcpSocket> openPassive(qint64 readBufferSize = 0, bool toControlHost = false)
    {
        const QString reply = command("PASV");
        const quint16 port = passivePort(reply);
        if (port == 0)
            return {};
        auto data = std::make_unique<QTcpSocket>();
        data->setReadBufferSize(readBufferSize);
        data->bind(socket.localAddress(), 0);
        data->connectToHost(toControlHost ? socket.peerAddress() : passiveAddress(reply), port);
        (void)QTest::qWaitFor([&] {
            return data->state() == QAbstractSocket::ConnectedState
                || data->state() == QAbstractSocket::UnconnectedState;
        }, TimeoutMs);
        if (data->state() != QAbstractSocket::ConnectedState)
            return {};
        return data;
    }

    // PASV, connect, `commandLine`: returns what came over the data connection; the 150 and the
    // final reply go to *opening and *final.
    QByteArray passiveTransfer(const QByteArray &commandLine, QString *opening, QString *final)
    {
        const std::unique_ptr<QTcpSocket> data = openPassive();
        if (!data)
            return {};
        *opening = command(commandLine);
        QByteArray received;
        if (opening->startsWith(QLatin1String("150"))) {
            (void)QTest::qWaitFor([&] {
                received += data->readAll();
                return data->state() == QAbstractSocket::UnconnectedState;
            }, 120000);
            received += data->readAll();
        }
        *final = opening->startsWith(QLatin1String("150")) ? readReply() : QString();
        return received;
    }

    bool waitClosed()
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               TimeoutMs);
    }

    QTcpSocket socket;

private:
    static QRegularExpressionMatch passiveNumbers(const QString &reply)
    {
        static const QRegularExpression numbers(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"));
        return numbers.match(reply);
    }
};

// Runs an outside client program while our server keeps serving; returns its exit code (-1 when
// it did not start or end) and its output in *out.
inline int runClientProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    if (!finished.wait(180000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const QByteArray output = process.readAll();
    if (out)
        *out = output;
    if (process.exitCode() != 0)
        qWarning("%s: %s", qPrintable(program), output.constData());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
