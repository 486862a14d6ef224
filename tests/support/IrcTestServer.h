#pragma once

// A real IRC server (ngircd) and a SOCKS5 proxy (microsocks) for one test, each on a free port
// of the test's own loopback address and ended with the test; and a line-by-line IRC client on
// a plain socket that plays the other users.

#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// The address every server of this test binds (CTest gives each test program its own).
inline QString testBindAddress()
{
    const QString bind = qEnvironmentVariable("CADENZO_TEST_BIND");
    return bind.isEmpty() ? QStringLiteral("127.0.0.1") : bind;
}

// A port nobody listens on right now at `address`.
inline quint16 freePort(const QString &address)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(address), 0) ? probe.serverPort() : 0;
}

// A program of the test, ended with it (also when the test itself is killed).
// A free port of four digits (a chat server line carries only four), drawn at random.
inline quint16 freeFourDigitPort(const QString &address)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(2000, 10000));
        QTcpServer probe;
        if (probe.listen(QHostAddress(address), port))
            return port;
    }
    return 0;
}

class ChildProcess
{
public:
    ~ChildProcess() { stop(); }
    void start(const QString &program, const QStringList &args)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(program, args);
        process_.waitForStarted();
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }
    QProcess &process() { return process_; }

private:
    QProcess process_;
};

class IrcServerProcess
{
public:
    static constexpr const char *Name = "irc.cadenzo.test";

    // Starts ngircd on `address` with a configuration of its own; true once it listens.
    // `pingTimeoutSeconds` is how long an idle client waits for a PING (and the server for its PONG).
    // With `fourDigitPort` the port has four digits.
    bool start(const QString &address, const QString &password, int pingTimeoutSeconds = 120,
               bool fourDigitPort = false)
    {
        address_ = address;
        password_ = password;
        pingTimeoutSeconds_ = pingTimeoutSeconds;
        for (int attempt = 0; attempt < 3; ++attempt) { // another program may take the free port first
            port_ = fourDigitPort ? freeFourDigitPort(address) : freePort(address);
            if (port_ != 0 && launch(password, pingTimeoutSeconds))
                return true;
            server_.stop();
        }
        return false;
    }
    void stop() { server_.stop(); }
    // Starts the stopped server again on the same address and port.
    bool restart()
    {
        server_.stop();
        return launch(password_, pingTimeoutSeconds_);
    }
    QString address() const { return address_; }
    quint16 port() const { return port_; }
    QByteArray log() { return log_ += server_.process().readAll(); }

private:
    bool launch(const QString &password, int pingTimeoutSeconds)
    {
        QDir().mkpath(dir_.filePath(QStringLiteral("conf.d")));
        const QString config = dir_.filePath(QStringLiteral("ngircd.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QStringLiteral("[Global]\nName = %1\nInfo = Cadenzo test server\n"
                                  "AdminInfo1 = Cadenzo tests\nAdminInfo2 = loopback\nAdminEMail = nobody@invalid\n"
                                  "Listen = %2\nPorts = %3\nPassword = %4\nMotdPhrase = Cadenzo test\n"
                                  "[Limits]\nMaxConnectionsIP = 0\nPingTimeout = %5\n"
                                  "[Options]\nPAM = no\nIdent = no\nDNS = no\nIncludeDir = %6\n")
                       .arg(QLatin1String(Name), address_)
                       .arg(port_)
                       .arg(password)
                       .arg(pingTimeoutSeconds)
                       .arg(dir_.filePath(QStringLiteral("conf.d")))
                       .toUtf8());
        file.close();
        log_.clear();
        server_.start(QStringLiteral("/usr/sbin/ngircd"), {QStringLiteral("--nodaemon"), QStringLiteral("--config"), config});
        // It logs "Server "NAME" (on "HOST") ready." once it listens, or ends.
        const bool ready = QTest::qWaitFor([this] {
            return log().contains(") ready.") || server_.process().state() == QProcess::NotRunning;
        }, 20000);
        return ready && server_.process().state() == QProcess::Running && log().contains("Now listening on");
    }

    QTemporaryDir dir_;
    ChildProcess server_;
    QString address_;
    QString password_;
    int pingTimeoutSeconds_ = 120;
    quint16 port_ = 0;
    QByteArray log_;
};

// microsocks: SOCKS5 without authentication, its outgoing connections bound to `address`, so
// the IRC server sees them come from there.
class SocksProxyProcess
{
public:
    bool start(const QString &address)
    {
        port_ = freePort(address);
        proxy_.start(QStringLiteral("/usr/bin/microsocks"),
                     {QStringLiteral("-i"), address, QStringLiteral("-p"), QString::number(port_),
                      QStringLiteral("-b"), address});
        // Ready once a connection is accepted.
        return QTest::qWaitFor([&] {
            if (proxy_.process().state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(address, port_);
            return probe.waitForConnected(200);
        }, 20000) && proxy_.process().state() == QProcess::Running;
    }
    quint16 port() const { return port_; }
    QByteArray output() { return proxy_.process().readAll(); }

private:
    ChildProcess proxy_;
    quint16 port_ = 0;
};

// Another user on a plain socket: sends lines as given and waits for lines from the server.
class LineClient
{
public:
    static constexpr int TimeoutMs = 20000;

    bool signOn(const IrcServerProcess &server, const QByteArray &nick, const QByteArray &password)
    {
        socket.connectToHost(server.address(), server.port());
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, TimeoutMs))
            return false;
        send("PASS " + password);
        send("NICK " + nick);
        send("USER " + nick + " host server :Test user");
        return waitFor(" 001 " + nick + ' ');
    }
    void send(const QByteArray &line) { socket.write(line + "\r\n"); }

    // Waits for a line holding `part` that came after the last line this returned; lines before
    // it are passed over (and kept in `lines`).
    bool waitFor(const QByteArray &part, int timeoutMs = TimeoutMs)
    {
        return QTest::qWaitFor([&] {
            read();
            for (; next_ < lines.size(); ++next_) {
                if (lines[next_].contains(part)) {
                    ++next_;
                    return true;
                }
            }
            return false;
        }, timeoutMs);
    }
    // Every line received so far, without line ends.
    QByteArrayList lines;
    QTcpSocket socket;

private:
    void read()
    {
        while (socket.canReadLine())
            lines << socket.readLine().trimmed();
    }
    qsizetype next_ = 0;
};
