/*
 * Plays a scripted IRC server for one TCP client, driven entirely by Qt signals on one event loop.
 * Control runs from accept, which keeps the first socket, to readLines, which answers the client's
 * commands. The first JOIN goes to joinChannel, which sends the nick list and starts both the
 * elapsed clock and the 10 ms timer. From then on talk sends every line that is due by the clock,
 * until the quota of rate × seconds is reached. The client socket, nick, channel and sent count
 * are shared by all these steps, and every line leaves through send.
 */
#include "BusyIrcServer.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace {
const QByteArray ServerName = ":bench.server";
constexpr int NamesLineBudget = 400; // names per 353 line, well under 512 bytes
// talk() runs on every 10 ms tick and sends as many lines as are due by then; at a rate of 500,
// that is about five lines per tick.
constexpr int TickMs = 10;
const char *const Words[] = {"well", "anyone", "heard", "the", "new", "album", "yes", "great", "song", "tonight",
                             "what", "about", "that", "mix", "share", "folder", "speed", "cool"};

// Digits with a dot between them: a number can hold a digit four times in a row, this text not.
QByteArray dotted(qint64 number)
{
    const QByteArray digits = QByteArray::number(number);
    QByteArray text;
    for (char digit : digits) {
        if (!text.isEmpty())
            text += '.';
        text += digit;
    }
    return text;
}

// Every dot is stripped before parsing, so "1.2.3" gives 123; for text that does not parse, `ok`
// comes back false.
qint64 undotted(const QString &text, bool *ok) { return QString(text).remove(QLatin1Char('.')).toLongLong(ok); }

// This is the current monotonic deadline in nanoseconds, cut to milliseconds; the client side
// computes it the same way, so its lag is a plain subtraction.
qint64 monotonicMs() { return QDeadlineTimer::current().deadlineNSecs() / 1000000; }
} // namespace

BusyIrcServer::BusyIrcServer(Load load, QObject *parent) : QObject(parent), load_(load)
{
    connect(&server_, &QTcpServer::newConnection, this, &BusyIrcServer::accept);
    talkTimer_.setTimerType(Qt::PreciseTimer);
    talkTimer_.setInterval(TickMs);
    connect(&talkTimer_, &QTimer::timeout, this, &BusyIrcServer::talk);
}

bool BusyIrcServer::listen(const QHostAddress &address)
{
    // A chat server line carries four digits of port.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // bounded(2000, 10000) yields a port from 2000 to 9999, always four digits. A port that is
        // already taken just costs one of the 100 tries.
        if (server_.listen(address, quint16(QRandomGenerator::global()->bounded(2000, 10000))))
            return true;
    }
    return false;
}

QByteArray BusyIrcServer::nickOf(int user)
{
    static const char *const Stems[] = {"anna", "bob", "cleo", "dave", "eva", "finn", "gus", "hana", "ivo", "jon"};
    // For example, user 23 takes stem 3 and becomes "dave23"; the number suffix keeps every nick
    // distinct, whatever the user count.
    return Stems[user % 10] + QByteArray::number(user);
}

QByteArray BusyIrcServer::talkText(qint64 sequence, qint64 sentMs)
{
    // With sequence 15 the words are Words[15] "folder" and Words[(15/7)%18 = 2] "heard", giving
    // "folder heard n 1.5 t …". That makes six space-separated words, the shape that parseTalkText
    // checks.
    return QByteArray(Words[sequence % std::size(Words)]) + ' ' + Words[(sequence / 7) % std::size(Words)] + " n "
           + dotted(sequence) + " t " + dotted(sentMs);
}

bool BusyIrcServer::parseTalkText(const QString &text, qint64 &sequence, qint64 &sentMs)
{
    const QStringList words = text.split(QLatin1Char(' '));
    // Only the shape is checked: exactly six words, with "n" third and "t" fifth. The first two
    // words may be anything.
    if (words.size() != 6 || words[2] != QLatin1String("n") || words[4] != QLatin1String("t"))
        return false;
    bool sequenceOk = false;
    bool timeOk = false;
    sequence = undotted(words[3], &sequenceOk);
    sentMs = undotted(words[5], &timeOk);
    return sequenceOk && timeOk;
}

void BusyIrcServer::accept()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Once a client is held, every later connection is deleted on arrival.
        if (client_) { // one client only
            socket->deleteLater();
            continue;
        }
        client_ = socket;
        connect(client_, &QTcpSocket::readyRead, this, &BusyIrcServer::readLines);
        connect(client_, &QTcpSocket::disconnected, this, &BusyIrcServer::finished);
    }
}

void BusyIrcServer::readLines()
{
    // Only complete lines are taken; a partial line waits in the socket for the next readyRead.
    while (client_->canReadLine()) {
        const QByteArray line = client_->readLine().trimmed();
        const QList<QByteArray> words = line.split(' ');
        // words.value gives an empty array past the end, so a bare "NICK" leaves the nick empty.
        // Only the first JOIN counts, because channel_ is empty until then.
        if (words.value(0) == "NICK")
            nick_ = words.value(1);
        else if (words.value(0) == "USER")
            signOn();
        else if (words.value(0) == "JOIN" && channel_.isEmpty())
            joinChannel(words.value(1));
        else if (words.value(0) == "PING")
            send(ServerName + " PONG " + words.value(1));
    }
}

void BusyIrcServer::signOn()
{
    send(ServerName + " 001 " + nick_ + " :Welcome to the bench network " + nick_);
    send(ServerName + " 376 " + nick_ + " :End of MOTD command");
}

void BusyIrcServer::joinChannel(const QByteArray &channel)
{
    channel_ = channel;
    send(':' + nick_ + "!user@bench JOIN " + channel_);
    const QByteArray head = ServerName + " 353 " + nick_ + " = " + channel_ + " :";
    QByteArray names = nick_;
    for (int user = 0; user < load_.users; ++user) {
        // Users 0, 50, 100 … get "@". Other multiples of 20, such as 20, 40 and 60, get "+". User
        // 100 is "@" because the test for 50 comes first.
        const QByteArray mode = user % 50 == 0 ? "@" : user % 20 == 0 ? "+" : "";
        const QByteArray name = mode + nickOf(user);
        // The line is flushed before it would pass 400 bytes; the 1 counts the separating space.
        // The client's own nick opens the first line.
        if (head.size() + names.size() + 1 + name.size() > NamesLineBudget) {
            send(head + names);
            names.clear();
        }
        names += (names.isEmpty() ? "" : " ") + name;
    }
    send(head + names);
    send(ServerName + " 366 " + nick_ + ' ' + channel_ + " :End of NAMES list");
    // The due count in talk() is measured from this moment of joining.
    talking_.start();
    talkTimer_.start();
}

void BusyIrcServer::talk()
{
    const qint64 elapsed = talking_.elapsed();
    // At 1234 ms with a rate of 500, 617 lines are due. The cap stops the count at rate × seconds.
    const qint64 due = qMin<qint64>(elapsed * load_.rate / 1000, qint64(load_.rate) * load_.seconds);
    for (; sent_ < due; ++sent_) {
        // The one who joins is the one who just quit.
        const qint64 speaker = sent_ % 25 == 13 ? sent_ - 1 : sent_;
        // The multiplier 7919 scatters the speakers across the user range. `users` must not be
        // zero, since it is the divisor.
        const int user = int(speaker * 7919 % load_.users);
        const QByteArray who = ':' + nickOf(user) + "!user@bench ";
        // Now and then a user leaves and comes back, so the nick list changes under the talk.
        if (sent_ % 25 == 12)
            send(who + "QUIT :see you");
        else if (sent_ % 25 == 13)
            send(who + "JOIN " + channel_);
        else
            send(who + "PRIVMSG " + channel_ + " :" + talkText(sent_, monotonicMs()));
    }
    // Because due is capped, sent_ lands exactly on the quota. The timer is stopped, so the
    // closing lines go out only once.
    if (sent_ >= qint64(load_.rate) * load_.seconds) {
        talkTimer_.stop();
        send(ServerName + " NOTICE " + nick_ + " :talk over");
        send(":bench!user@bench PRIVMSG " + channel_ + " :the end");
    }
}

void BusyIrcServer::send(const QByteArray &line)
{
    // Lines are dropped while no client is connected.
    if (client_)
        client_->write(line + "\r\n");
}
