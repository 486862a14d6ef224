#pragma once

#include "UserServerProcess.h"
#include "peer/Datagrams.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>
#include <optional>

// A client made by hand for the user-server tests: a socket on an address of its own at the
// peer port, which sends hand-made requests to the server and reads what comes back.
class BarePeer
{
public:
    BarePeer(const QHostAddress &own, const QHostAddress &server, quint16 serverPort)
        : address_(own), server_(server), serverPort_(serverPort)
    {
        bound_ = socket_.bind(own, Datagrams::PeerPort);
    }

    bool bound() const { return bound_; }
    // Sends the next requests to another server: a program that changes servers.
    void setServer(const QHostAddress &server, quint16 serverPort)
    {
        server_ = server;
        serverPort_ = serverPort;
    }
    QHostAddress address() const { return address_; }

    void signOn(const QString &nick, const QString &password = QStringLiteral("pw"), quint16 songs = 1)
    {
        send(Datagrams::encodeLoginRequest({nick, password, songs, 1, 10000, 1}));
    }
    void keepAlive(const QString &nick) { send(Datagrams::encodeKeepAliveRequest(nick)); }
    void signOff(const QString &nick) { send(Datagrams::encodeLogOffRequest(nick)); }
    void send(const QByteArray &request) { socket_.writeDatagram(request, server_, serverPort_); }

    bool hasPending() { return socket_.hasPendingDatagrams(); }
    // The next datagram from the server as "6:nick nick ..." (a user list) or "1:nick ..." (a
    // gone notice); empty when none came within `timeoutMs`.
    QString next(int timeoutMs = 10000)
    {
        if (!socket_.hasPendingDatagrams() && !socket_.waitForReadyRead(timeoutMs))
            return {};
        return describe(socket_.receiveDatagram().data());
    }
    // The records of the next datagram when it is a user list.
    QList<Datagrams::UserRecord> nextList(int timeoutMs = 10000)
    {
        if (!socket_.hasPendingDatagrams() && !socket_.waitForReadyRead(timeoutMs))
            return {};
        const auto frame = Datagrams::decodeFrame(socket_.receiveDatagram().data());
        const auto list = frame ? Datagrams::decodeUserList(*frame) : std::nullopt;
        return list ? *list : QList<Datagrams::UserRecord>();
    }
    void skipPending()
    {
        while (socket_.hasPendingDatagrams())
            socket_.receiveDatagram();
    }

    static QString describe(const QByteArray &datagram)
    {
        const auto frame = Datagrams::decodeFrame(datagram);
        if (!frame)
            return QStringLiteral("malformed");
        QStringList nicks;
        if (const auto list = Datagrams::decodeUserList(*frame)) {
            for (const Datagrams::UserRecord &record : *list)
                nicks.append(record.nick);
        } else if (const auto gone = Datagrams::decodeUserGone(*frame)) {
            nicks = *gone;
        }
        return QString::number(frame->kind) + QLatin1Char(':') + nicks.join(QLatin1Char(' '));
    }

private:
    QHostAddress address_;
    QHostAddress server_;
    quint16 serverPort_;
    QUdpSocket socket_;
    bool bound_ = false;
};

// Peers on the test's own addresses, made as the test needs them.
class BarePeers
{
public:
    BarePeers(const QHostAddress &server, quint16 serverPort) : server_(server), serverPort_(serverPort) { }
    // The peer on host `host` of network `network`, bound on first use.
    BarePeer &at(int host, int network = 0)
    {
        const QHostAddress own = testAddress(host, network);
        for (const auto &peer : peers_)
            if (peer->address() == own)
                return *peer;
        peers_.push_back(std::make_unique<BarePeer>(own, server_, serverPort_));
        return *peers_.back();
    }

private:
    QHostAddress server_;
    quint16 serverPort_;
    std::vector<std::unique_ptr<BarePeer>> peers_;
};
