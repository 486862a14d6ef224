#pragma once

// A small HTTP server on loopback that answers each path (query included) with a fixed
// response, closes the connection after it, and records what was asked. A route marked
// silent never answers, like an engine that hangs.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class FixtureHttpServer : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/html";
        QByteArray body;
        bool silent = false;
    };
    struct Request
    {
        QByteArray path;
        QByteArray headers;
    };

    explicit FixtureHttpServer(const QHostAddress &address)
    {
        server_.listen(address);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    bool listening() const { return server_.isListening(); }
    QString base() const
    {
        return QStringLiteral("http://%1:%2").arg(server_.serverAddress().toString()).arg(server_.serverPort());
    }
    void route(const QByteArray &path, const Response &response) { routes_.insert(path, response); }
    void page(const QByteArray &path, const QByteArray &html) { route(path, Response{200, "text/html", html}); }
    const QList<Request> &requests() const { return requests_; }
    QByteArray headersOf(const QByteArray &path) const
    {
        for (const Request &r : requests_) {
            if (r.path == path)
                return r.headers;
        }
        return {};
    }
    int openConnections() const { return open_; }
    int mostOpenConnections() const { return mostOpen_; }

private:
    void serve(QTcpSocket *socket)
    {
        ++open_;
        mostOpen_ = std::max(mostOpen_, open_);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --open_;
            socket->deleteLater();
        });
        auto *received = new QByteArray;
        connect(socket, &QObject::destroyed, this, [received] { delete received; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = received->left(end);
            received->clear();
            const QByteArray path = head.split(' ').value(1);
            requests_.append(Request{path, head});
            const Response response = routes_.value(path, Response{404, "text/plain", "not here\n"});
            if (response.silent)
                return;
            socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Type: " + response.contentType
                          + "\r\nContent-Length: " + QByteArray::number(response.body.size())
                          + "\r\nConnection: close\r\n\r\n" + response.body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    QHash<QByteArray, Response> routes_;
    QList<Request> requests_;
    int open_ = 0;
    int mostOpen_ = 0;
};
