#pragma once

#include "engines/irc/IrcLine.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QStringList>

class QTcpSocket;

// Who a line came from: the nick name and, when the server gives them, user name and host.
// Empty for lines from the server itself.
struct IrcUser
{
    QString nick;
    QString user;
    QString host;
    bool isEmpty() const { return nick.isEmpty(); }
    friend bool operator==(const IrcUser &, const IrcUser &) = default;
};
Q_DECLARE_METATYPE(IrcUser)

// What the client signs on with.
struct IrcSettings
{
    QString nick;
    QString altNick;          // tried once when the server says the nick is taken
    QString username = QStringLiteral("username");
    QString realName = QStringLiteral("Real name");
    QString server;
    quint16 port = 6667;
    QString password;         // sent as "PASS" when not empty
    QString userMode;         // such as "+s"; set with "MODE" after the welcome when not empty
    QString socksServer;      // a SOCKS5 proxy to connect through, when not empty
    quint16 socksPort = 1080;
};

// Our IRC client: one connection to one server, signed on with the settings above, reporting
// what the server says as typed events. Every line it sends is one line: text that holds CR, LF
// or NUL is refused (an error event says so), so no text given to it can add a command.
class IrcClient : public QObject
{
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, LoggingOn, Connected };
    Q_ENUM(State)
    // Lines from the server handled in one turn of the event loop at most.
    static constexpr int MaxLinesPerTurn = 200;
    // Lines from the server that wait for their turn, at most (by count and by bytes); past
    // that the oldest are dropped, and the dropping is reported once per connection. A busy
    // channel's burst (thousands of names, talk that piled up) stays well below.
    static constexpr int MaxQueuedLines = 5000;
    static constexpr qsizetype MaxQueuedBytes = 2 * 1024 * 1024;
    // Bytes we have written that the server has not taken yet, at most: a server that does not
    // read (and keeps sending PINGs) has the connection closed instead.
    static constexpr qint64 MaxUnsentBytes = 512 * 1024;

    explicit IrcClient(QObject *parent = nullptr);
    ~IrcClient() override;

    const IrcSettings &settings() const { return settings_; }
    // Takes effect with the next connectToServer().
    void setSettings(const IrcSettings &settings) { settings_ = settings; }

    State state() const { return state_; }
    // The nick the server knows us by (the alternative one when the first was taken).
    QString currentNick() const { return currentNick_; }
    // The channels we are in, in the order we joined them.
    QStringList channels() const { return channels_; }

    // Drops any connection (without a disconnect event), forgets the channels and opens a new
    // connection to server:port, through the SOCKS server when one is set.
    void connectToServer();
    // Closes the connection at once and enters Disconnected, without a disconnect event: the
    // owner asked for it.
    void close();

    // Commands; each needs the Connected state, else an error event "Not connected to server.".
    // A channel or target must be one word (no blank).
    // They return false when nothing was sent.
    bool join(const QString &channel);
    bool part(const QString &channel);
    bool say(const QString &target, const QString &text);
    bool quit(const QString &reason);
    // Sends `line` as it is; the line end is added here.
    bool sendRaw(const QString &line);

    static QString notConnectedText() { return QStringLiteral("Not connected to server."); }
    static QString unsafeTextText() { return QStringLiteral("Not sent: the text holds a line break or NUL."); }
    static QString notReadingText() { return QStringLiteral("The server does not take what we send: connection closed."); }

    // What waits: lines from the server not handled yet, and bytes to the server not sent yet.
    qsizetype queuedLines() const { return lines_.queuedLines(); }
    qsizetype queuedBytes() const;
    qint64 droppedLines() const { return lines_.droppedLines(); }
    qint64 unsentBytes() const;

Q_SIGNALS:
    void stateChanged(IrcClient::State state);
    // The TCP connection is up; the sign-on lines have been sent.
    void connected();
    // The connection ended (closed by the server, lost, or never made).
    void disconnected();
    // An error reply of the server (numeric 400-599), a failed socket, or a refused command
    // (numeric 0, no user).
    void error(const IrcUser &user, int numeric, const QString &text);
    // Another user joined a channel we are in.
    void userJoined(const IrcUser &user, const QString &channel);
    // We joined `channel`.
    void joined(const QString &channel);
    // Someone spoke; `channel` is empty for a message to us alone.
    void message(const IrcUser &user, const QString &channel, const QString &content);
    // Someone (we too) left a channel, or was kicked from it.
    void userParted(const IrcUser &user, const QString &channel, const QString &reason);
    void userQuit(const IrcUser &user, const QString &reason);
    // Server information: "WELCOME" for the welcome reply, "NAMES" for the end of a channel's
    // names ("#channel :End of /NAMES list."), other replies by their command with the text after
    // their target.
    void system(const IrcUser &user, const QString &command, const QString &content);
    // A names reply: some of the users in `channel`, each as the server lists them (an operator
    // as "@" followed by the nick). A big channel's names come in several replies.
    void namesListed(const QString &channel, const QStringList &nicks);
    // Every line from the server, before any other event it causes.
    void raw(const IrcUser &user, const QString &command, const QString &content);
    // The server sent faster than its lines were handled and older lines were dropped; once per
    // connection.
    void linesDropped();

private:
    void setState(State state);
    void dropSocket();
    void onConnected();
    void onReadyRead();
    // Moves what the socket holds into the line queue (which bounds it).
    void takeBytes();
    // One turn of handling lines; the next is queued while lines are left, and the disconnect
    // event comes after the last line once the server has closed.
    void takeTurn();
    void queueTurn();
    // Handles the lines that have come, at most MaxLinesPerTurn and for a bounded time; false
    // when some are left for another turn.
    bool handleLines();
    void onSocketError();
    void onSocketDisconnected();
    // Enters Disconnected and raises the disconnect event, once per connection.
    void connectionEnded();
    void handleLine(const IrcLine &line);
    void handleNumeric(const IrcLine &line, const IrcUser &from);
    bool isMe(const QByteArray &nick) const;
    // Sends one line; refuses it when it holds CR, LF or NUL, or when the connection (or, for a
    // user's command, the Connected state) is missing.
    bool sendCommand(const QByteArray &line, bool needsConnection = true);
    // "COMMAND target" or "COMMAND target :trailing"; refuses a target that is not one word.
    bool sendWithTarget(const char *command, const QString &target, const QString *trailing);

    IrcSettings settings_;
    QPointer<QTcpSocket> socket_;
    IrcLineAssembler lines_{MaxQueuedLines, MaxQueuedBytes};
    bool droppingTold_ = false;
    State state_ = State::Disconnected;
    QString currentNick_;
    QStringList channels_;
    bool triedAltNick_ = false;
    QTimer turnTimer_;
    bool serverClosed_ = false; // the lines it sent before are still being handled
};
