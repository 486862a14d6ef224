#pragma once

// Plays an FTP server's side on loopback for client tests: one canned reply per command, a
// passive data connection, and a transfer that ends the way the test chooses (data first or the
// final reply first, cut short, or stalled). Records every command line it receives.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class ScriptedFtpServer : public QObject
{
public:
    enum class Ending {
        DataThenReply, // the data connection closes, then the final reply is sent
        ReplyThenData, // the final reply is sent, a moment later the data and its end
        Stall,         // the bytes are sent, then nothing more on either connection
        Endless,       // the payload is sent again and again, as fast as the client takes it
    };

    QByteArray greeting = "220 Scripted server ready.\r\n";
    // Replies by keyword; a RETR entry replaces the transfer by that reply.
    QHash<QByteArray, QByteArray> replies{
        {"USER", "331 Password required.\r\n"}, {"PASS", "230 Logged in.\r\n"},
        {"CWD", "250 Folder changed.\r\n"},     {"TYPE", "200 Type set to I.\r\n"},
        {"REST", "350 Restarting.\r\n"},        {"QUIT", "221 Goodbye.\r\n"}};
    QByteArray opening = "150 Opening data connection.\r\n";
    QByteArray payload;
    qsizetype sendLength = -1; // bytes of the payload sent; -1: all
    // Sent when the transfer ends; empty: the control connection is closed instead.
    QByteArray finalReply = "226 Transfer complete.\r\n";
    Ending ending = Ending::DataThenReply;
    // Control bytes go out a few at a time, each write after the previous one left.
    bool trickle = false;
    // The address the PASV reply names; null: the one the data connection is taken on.
    QHostAddress passiveAddress;

    QList<QByteArray> commands;
    qint64 endlessBytesSent = 0;
    bool controlClosed = false;
    bool dataClosed = false;
    int connections = 0;

    bool start(const QHostAddress &address)
    {
        QObject::connect(&listener_, &QTcpServer::newConnection, this, [this] { onConnection(); });
        QObject::connect(&dataListener_, &QTcpServer::newConnection, this, [this] { onDataConnection(); });
        trickleTimer_.setInterval(1);
        QObject::connect(&trickleTimer_, &QTimer::timeout, this, [this] { trickleSome(); });
        return listener_.listen(address, 0) && dataListener_.listen(address, 0);
    }
    quint16 port() const { return listener_.serverPort(); }
    quint16 dataPort() const { return dataListener_.serverPort(); }
    // While a transfer stalls: the next `count` bytes of the payload.
    void sendMore(qsizetype count)
    {
        data_->write(payload.mid(sent_, count));
        sent_ += count;
    }

private:
    void onConnection()
    {
        control_ = listener_.nextPendingConnection();
        ++connections;
        // A new session brings its own data connection.
        data_ = nullptr;
        retrievePending_ = false;
        control_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(control_, &QTcpSocket::readyRead, this, [this] { onCommands(); });
        QObject::connect(control_, &QTcpSocket::disconnected, this, [this] { controlClosed = true; });
        say(greeting);
    }

    void onDataConnection()
    {
        data_ = dataListener_.nextPendingConnection();
        QObject::connect(data_, &QTcpSocket::disconnected, this, [this] { dataClosed = true; });
        if (retrievePending_)
            transfer();
    }

    void say(const QByteArray &bytes)
    {
        if (!trickle) {
            control_->write(bytes);
            return;
        }
        pending_ += bytes;
        trickleTimer_.start();
    }

    void trickleSome()
    {
        if (pending_.isEmpty() || !control_) {
            trickleTimer_.stop();
            return;
        }
        control_->write(pending_.left(3));
        control_->flush();
        pending_.remove(0, 3);
    }

    void onCommands()
    {
        while (control_->canReadLine()) {
            QByteArray line = control_->readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            commands << line;
            const QByteArray keyword = line.split(' ').constFirst().toUpper();
            if (keyword == "PASV") {
                const quint32 ip = (passiveAddress.isNull() ? dataListener_.serverAddress() : passiveAddress).toIPv4Address();
                const quint16 port = dataListener_.serverPort();
                say(QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).\r\n")
                        .arg(ip >> 24).arg((ip >> 16) & 255).arg((ip >> 8) & 255).arg(ip & 255)
                        .arg(port >> 8).arg(port & 255).toLatin1());
            } else if (keyword == "RETR" && !replies.contains("RETR")) {
                retrievePending_ = true;
                if (data_)
                    transfer();
            } else {
                say(replies.value(keyword, "200 Ok.\r\n"));
                if (keyword == "QUIT")
                    control_->disconnectFromHost();
            }
        }
    }

    void sendData()
    {
        sent_ = sendLength < 0 ? payload.size() : sendLength;
        data_->write(payload.left(sent_));
        if (ending != Ending::Stall)
            data_->disconnectFromHost();
    }

    void sendFinal()
    {
        if (finalReply.isEmpty())
            control_->disconnectFromHost();
        else
            say(finalReply);
    }

    // Keeps a few copies of the payload queued until the client goes away.
    void sendEndlessly(QTcpSocket *socket)
    {
        const auto refill = [this, socket] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * payload.size()) {
                socket->write(payload);
                endlessBytesSent += payload.size();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, refill);
        refill();
    }

    void transfer()
    {
        retrievePending_ = false;
        say(opening);
        switch (ending) {
        case Ending::DataThenReply:
            QObject::connect(data_, &QTcpSocket::disconnected, this, [this] { sendFinal(); });
            sendData();
            break;
        case Ending::ReplyThenData:
            sendFinal();
            control_->flush();
            QTimer::singleShot(100, this, [this] { sendData(); });
            break;
        case Ending::Stall:
            sendData();
            break;
        case Ending::Endless:
            sendEndlessly(data_);
            break;
        }
    }

    QTcpServer listener_;
    QTcpServer dataListener_;
    QTcpSocket *control_ = nullptr;
    QTcpSocket *data_ = nullptr;
    QTimer trickleTimer_;
    QByteArray pending_;
    bool retrievePending_ = false;
    qsizetype sent_ = 0;
};
