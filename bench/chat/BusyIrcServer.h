#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A scripted IRC server for one client: it welcomes any sign-on and, when the client joins a
// channel, lists `users` other nicks in it (many names replies), then sends `rate` lines a second
// of talk from those nicks for `seconds` (every 25th line a user quits or joins again), and
// last "PRIVMSG <channel> :the end". Each talk line carries its sequence number and the time it
// was sent on the system's monotonic clock, so the client can tell its lag.
class BusyIrcServer : public QObject
{
    Q_OBJECT
public:
    struct Load
    {
        int users = 2000;
        int rate = 500;
        int seconds = 20;
    };
    explicit BusyIrcServer(Load load, QObject *parent = nullptr);
    // Listens on a free port of four digits.
    bool listen(const QHostAddress &address);
    quint16 port() const { return server_.serverPort(); }

    // The text of talk line `sequence`, sent at `sentMs` (monotonic clock): no character four
    // times in a row and no repeated chunk, so the chat filters let it through.
    static QByteArray talkText(qint64 sequence, qint64 sentMs);
    // The sequence number and send time of a talk text; false for other texts.
    static bool parseTalkText(const QString &text, qint64 &sequence, qint64 &sentMs);
    static QByteArray nickOf(int user);

Q_SIGNALS:
    void finished();

private:
    void accept();
    void readLines();
    void signOn();
    void joinChannel(const QByteArray &channel);
    void talk();
    void send(const QByteArray &line);

    Load load_;
    QTcpServer server_;
    QTcpSocket *client_ = nullptr;
    QByteArray nick_ = "me";
    QByteArray channel_;
    QTimer talkTimer_;
    QElapsedTimer talking_;
    qint64 sent_ = 0;
};
