#pragma once

// The engine server's HTTP server on loopback, answering each path (query included) with a
// fixed response and recording what was asked. A route marked silent never answers, like an
// engine that hangs.

#include "TinyHttpServer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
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
        http_.listen(address);
        http_.setHandler([this](const HttpRequest &request, QTcpSocket *socket) {
            requests_.append(Request{request.path, request.head});
            const Response response = routes_.value(request.path, Response{404, "text/plain", "not here\n"});
            if (!response.silent)
                TinyHttpServer::reply(socket, response.status, response.contentType, response.body);
        });
    }

    bool listening() const { return http_.listening(); }
    QString base() const { return http_.base(); }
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
    int openConnections() const { return http_.openConnections(); }
    int mostOpenConnections() const { return http_.mostOpenConnections(); }

private:
    TinyHttpServer http_;
    QHash<QByteArray, Response> routes_;
    QList<Request> requests_;
};
