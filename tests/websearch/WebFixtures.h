#pragma once

// Real MP3 files made by lame for the web search tests, and the loopback address of the test.

#include "../support/Mp3Maker.h"

#include <QFile>
#include <QHostAddress>

namespace WebFixtures {

inline QHostAddress bindAddress()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")));
}

// An encoded tone; empty when lame failed.
inline QByteArray mp3(const QString &folder, int rate, const QStringList &options, double seconds)
{
    const QString path = folder + QStringLiteral("tone%1.mp3").arg(QString::number(qHash(options.join(u' ') + QString::number(rate) + QString::number(seconds))));
    if (!Mp3Maker::make(path, rate, options.contains(QStringLiteral("m")) ? 1 : 2, options, seconds))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file behind an ID3v2 tag of `tagBytes` bytes of padding.
inline QByteArray withId3Tag(const QByteArray &song, int tagBytes)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0})
        tag.append(char((tagBytes >> shift) & 0x7F));
    return tag + QByteArray(tagBytes, '\0') + song;
}

} // namespace WebFixtures

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace WebFixtures {

// tinyproxy on the test's address with basic authentication, in the foreground.
class TinyProxy
{
public:
    TinyProxy(const QString &user, const QString &password)
    {
        QTcpServer probe;
        if (!probe.listen(bindAddress()))
            return;
        port_ = probe.serverPort();
        probe.close();
        const QString conf = dir_.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("Port %1\nListen %2\nTimeout 60\nMaxClients 100\nAllow 127.0.0.0/8\n"
                                  "BasicAuth %3 %4\nLogFile \"%5\"\nLogLevel Info\nPidFile \"%6\"\n")
                       .arg(port_).arg(bindAddress().toString(), user, password, dir_.filePath(QStringLiteral("log")),
                            dir_.filePath(QStringLiteral("pid")))
                       .toUtf8());
        file.close();
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
    }
    ~TinyProxy()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool started() { return process_.waitForStarted(5000); }
    // True once the proxy takes connections.
    bool accepting()
    {
        QTcpSocket socket;
        socket.connectToHost(bindAddress(), port_);
        return socket.waitForConnected(200);
    }
    quint16 port() const { return port_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace WebFixtures
