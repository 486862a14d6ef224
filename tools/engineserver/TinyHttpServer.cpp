/*
 * Accepts connections and gathers each one's bytes until the blank line that ends the request
 * head. It splits the request line into method and path, then hands the request and its socket to
 * the handler, which owns the answer and the close. Each socket deletes itself once it
 * disconnects, which also lowers the count of open connections.
 */
#include "TinyHttpServer.h"

#include <QTcpSocket>

#include <memory>

namespace {

// A request head larger than this is no browser's; the connection is dropped.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // Matches the lowered "name:" at a line's start, and the first such line wins. Head lines
    // still end in '\r', which trimmed() removes from the value.
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(wanted))
            return line.mid(wanted.size()).trimmed();
    }
    return {};
}

TinyHttpServer::TinyHttpServer(QObject *parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection())
            serve(socket);
    });
}

bool TinyHttpServer::listen(const QHostAddress &address, quint16 port)
{
    // QTcpServer stops accepting new connections while this many wait for nextPendingConnection;
    // the newConnection handler takes them all at once.
    server_.setMaxPendingConnections(1024);
    return server_.listen(address, port);
}

QString TinyHttpServer::base() const
{
    return QStringLiteral("http://%1:%2").arg(server_.serverAddress().toString()).arg(server_.serverPort());
}

QByteArray TinyHttpServer::head(int status, const QByteArray &contentType, qint64 length, const QByteArray &extraHeaders)
{
    // Every answer says Connection: close, to match the one request a connection carries.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\nContent-Type: " + contentType + "\r\n";
    if (length >= 0)
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    return out + extraHeaders + "Connection: close\r\n\r\n";
}

void TinyHttpServer::reply(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body, bool headOnly)
{
    socket->write(head(status, contentType, body.size()));
    if (!headOnly)
        socket->write(body);
    socket->disconnectFromHost();
}

void TinyHttpServer::serve(QTcpSocket *socket)
{
    // mostOpen_ is a high-water mark: it only ever rises.
    ++open_;
    mostOpen_ = std::max(mostOpen_, open_);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --open_;
        socket->deleteLater();
    });
    // The buffer is shared by the lambda, so bytes from successive readyRead signals add up until
    // the head is complete.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
        received->append(socket->readAll());
        const qsizetype end = received->indexOf("\r\n\r\n");
        if (end < 0) {
            if (received->size() > MaxHeadBytes)
                socket->abort();
            return;
        }
        HttpRequest request;
        request.head = received->left(end);
        // The request line is the head up to its first '\r'. For "GET /q?x HTTP/1.1" this gives
        // method "GET" and path "/q?x"; missing words give empty values.
        const QList<QByteArray> words = request.head.split('\r').constFirst().split(' ');
        request.method = words.value(0);
        request.path = words.value(1);
        // One request per connection: whatever follows is not read.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (handler_)
            handler_(request, socket);
        else
            reply(socket, 404, "text/plain", "not here\n");
    });
}
