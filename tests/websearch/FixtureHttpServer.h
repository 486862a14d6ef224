#pragma once

// The engine server's HTTP server on loopback, answering each path (query included) with a
// fixed response and recording what was asked. A route marked silent never answers, like an
// engine that hangs; a route with `endless` set sends its body and then `filler` again and
// again (up to `endless` bytes in all, no Content-Length) while the client keeps reading, like
// a hostile engine, and counts what it sent.

#include "TinyHttpServer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <memory>

class FixtureHttpServer : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/html";
        QByteArray body;
        bool silent = false;
        QByteArray headers = {}; // further header lines, each ending in CR LF
        qint64 endless = 0;
        QByteArray filler = QByteArray(64 * 1024, 'x');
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
            if (response.endless > 0)
                stream(socket, response);
            else if (!response.silent) {
                socket->write(TinyHttpServer::head(response.status, response.contentType, response.body.size(), response.headers));
                socket->write(response.body);
                socket->disconnectFromHost();
            }
        });
    }

    bool listening() const { return http_.listening(); }
    QString base() const { return http_.base(); }
    void route(const QByteArray &path, const Response &response) { routes_.insert(path, response); }
    void page(const QByteArray &path, const QByteArray &html) { route(path, Response{200, "text/html", html}); }
    const QList<Request> &requests() const { return requests_; }
    bool requested(const QByteArray &path) const
    {
        return std::any_of(requests_.cbegin(), requests_.cend(), [&path](const Request &r) { return r.path == path; });
    }
    QByteArray headersOf(const QByteArray &path) const
    {
        for (const Request &r : requests_) {
            if (r.path == path)
                return r.headers;
        }
        return {};
    }
    // The bytes of body the endless routes have sent so far, all connections together.
    qint64 streamedBytes() const { return streamed_; }
    int openConnections() const { return http_.openConnections(); }
    int mostOpenConnections() const { return http_.mostOpenConnections(); }

private:
    void stream(QTcpSocket *socket, const Response &response)
    {
        socket->write(TinyHttpServer::head(response.status, response.contentType, -1));
        socket->write(response.body);
        streamed_ += response.body.size();
        auto sent = std::make_shared<qint64>(response.body.size());
        const auto more = [this, socket, sent, response] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024) {
                if (*sent >= response.endless) {
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(response.filler);
                *sent += response.filler.size();
                streamed_ += response.filler.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, this, more);
        more();
    }

    TinyHttpServer http_;
    qint64 streamed_ = 0;
    QHash<QByteArray, Response> routes_;
    QList<Request> requests_;
};
