#pragma once

#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/ServerReport.h"
#include "peer/UdpListenSocket.h"

#include <QSignalSpy>
#include <QUdpSocket>

#include <memory>
#include <vector>

// A program as the user-server tests run it: its own session, listener and table of users on
// line, wired as the program wires them, on an address of the test's own.
struct Client
{
    QString nick;
    QHostAddress address;
    OnlineUsers users;
    TClientsReport answerer;
    TUdpListenSocket listener;
    TServerReport session;

    Client(const QString &nick_, const QHostAddress &address_, const QHostAddress &server, quint16 serverPort,
           SearchFunction search = {})
        : nick(nick_), address(address_), answerer(address),
          listener(users, std::move(search), &answerer),
          session({server.toString(), serverPort}, address, 250, [this] { return nick; })
    {
        QObject::connect(&session, &TServerReport::serverResolved, &listener,
                         &TUdpListenSocket::setUserServerAddress);
    }

    QStringList nicks() const
    {
        QStringList out;
        for (const FtpSitePtr &site : users.entries())
            out.append(site->Nick);
        out.sort();
        return out;
    }
};

// A program that signs on at `address` and keeps alive; true once it has the user list.
inline bool signOnClient(std::vector<std::unique_ptr<Client>> &clients, const QString &nick, const QHostAddress &address,
                  const QHostAddress &server, quint16 serverPort)
{
    clients.push_back(std::make_unique<Client>(nick, address, server, serverPort));
    Client &c = *clients.back();
    QSignalSpy listed(&c.listener, &TUdpListenSocket::userListReceived);
    if (!c.listener.Create(c.address, Datagrams::PeerPort))
        return false;
    c.session.Login(c.nick, QStringLiteral("pw"), 5, 1, quint16(10000 + (address.toIPv4Address() & 0xFF)), 6);
    c.session.KeepAlive();
    return listed.wait(10000);
}

// A peer that signs on by hand from `socket`'s address and sends no keep-alives.
inline bool signOnSilently(QUdpSocket &socket, const QString &nick, const QHostAddress &address, const QHostAddress &server,
                    quint16 serverPort)
{
    if (!socket.bind(address, Datagrams::PeerPort))
        return false;
    const quint16 ftpPort = quint16(10000 + (address.toIPv4Address() & 0xFF));
    return socket.writeDatagram(Datagrams::encodeLoginRequest({nick, QStringLiteral("pw"), 1, 1, ftpPort, 1}), server, serverPort) > 0;
}
