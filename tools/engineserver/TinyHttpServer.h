#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// One request as it arrived: the method, the path with its query, and the whole head.
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray head;

    // The value of header `name` (any letter case), trimmed; empty when it is missing.
    QByteArray header(const QByteArray &name) const;
};

// A small HTTP/1.1 server: one request per connection, which the handler answers on the socket
// and closes (or leaves open, to play a server that hangs). It counts the open connections, so
// that a test or a benchmark can see how many a client held at once.
class TinyHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest &, QTcpSocket *)>;

    explicit TinyHttpServer(QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port = 0);
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    bool listening() const { return server_.isListening(); }
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }
    // "http://address:port"
    QString base() const;
    int openConnections() const { return open_; }
    int mostOpenConnections() const { return mostOpen_; }

    // The status line and headers of an answer; `length` below 0 leaves Content-Length out.
    static QByteArray head(int status, const QByteArray &contentType, qint64 length, const QByteArray &extraHeaders = {});
    // A whole answer with its body, after which the connection closes.
    static void reply(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                      bool headOnly = false);

private:
    void serve(QTcpSocket *socket);

    QTcpServer server_;
    Handler handler_;
    int open_ = 0;
    int mostOpen_ = 0;
};
