#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The byte layouts of the peer network's datagrams, as pure functions on bytes. Nothing here
// touches a socket, so the session, the listener, the user server, the tests and the fuzzer
// share one definition of every format.
//
// Two families: requests to the user server (kind byte + fixed fields, no length field) and
// framed datagrams for a client's listener (kind byte, 16-bit big-endian total length, payload).
namespace Datagrams {

// Every client's listener port.
constexpr quint16 PeerPort = 3593;
// The user server's default port.
constexpr quint16 UserServerPort = 80;
// A search answer datagram never exceeds this many bytes.
constexpr int MaxAnswerSize = 512;
// The listener's receive buffer; longer datagrams are not supported.
constexpr int MaxDatagramSize = 60000;

constexpr int NickFieldSize = 8;
constexpr int LoginRequestSize = 24;
constexpr int NickRequestSize = 9;  // keep-alive and sign-off
constexpr int UserOnlineSize = 18;
constexpr int UserRecordSize = 19;
constexpr int HeaderSize = 3;

// Kinds of the framed datagrams a listener receives.
enum class Kind : quint8 {
    UserGone = 1,
    UserOnline = 2,
    SearchRequest = 3,
    SearchAnswer = 4,
    UserMessage = 5,
    UserList = 6,
};

// Kinds of the requests a user server receives.
enum class RequestKind : quint8 {
    KeepAlive = 0,
    LogOff = 1,
    Login = 2,
};

// --- Field encodings ------------------------------------------------------------------------

// The UTF-8 bytes of `text`, cut to at most 8 bytes at a character boundary (a nick or password
// never carries half a character), padded with zero bytes to exactly 8.
QByteArray nickField(const QString &text);
// The bytes of a nick field up to the first zero byte, at most 8, decoded as UTF-8.
// `field` may be longer than 8 bytes: the reader never looks past the eighth.
QString readNickField(const char *field);

// The UTF-8 bytes of `text` cut to at most `maxBytes` at a character boundary.
QByteArray utf8Prefix(const QString &text, int maxBytes);

// Dotted decimal text of a 32-bit IPv4 address in host order, and back (nullopt when not IPv4).
QString ipv4Text(quint32 address);
std::optional<quint32> ipv4FromText(const QString &text);

// --- Requests to the user server ------------------------------------------------------------

struct LoginRequest
{
    QString nick;
    QString password;
    quint16 songCount = 0;
    quint16 sharedMb = 0;
    quint16 filePort = 0;
    quint8 connectionType = 0;
    bool operator==(const LoginRequest &) const = default;
};

QByteArray encodeLoginRequest(const LoginRequest &request);
QByteArray encodeKeepAliveRequest(const QString &nick);
QByteArray encodeLogOffRequest(const QString &nick);

std::optional<LoginRequest> decodeLoginRequest(const QByteArray &datagram);
// The nick of a keep-alive (kind 0) or sign-off (kind 1) request of exactly 9 bytes.
std::optional<QString> decodeNickRequest(const QByteArray &datagram, RequestKind kind);

// --- Framed datagrams for the listener ------------------------------------------------------

struct Frame
{
    quint8 kind = 0;
    QByteArray payload; // bytes 3 .. n-1
};

// Accepts a datagram only when its length field equals the number of bytes received.
std::optional<Frame> decodeFrame(const QByteArray &datagram);
// Kind byte, big-endian total length, payload. Requires 3 + payload <= 65535.
QByteArray encodeFrame(Kind kind, const QByteArray &payload);

// Kind 1: nicks of users who went off line.
QByteArray encodeUserGone(const QStringList &nicks);
// Splits a long list of gone users into datagrams of at most `maxSize` bytes.
QList<QByteArray> encodeUserGoneSplit(const QStringList &nicks, int maxSize);
std::optional<QStringList> decodeUserGone(const Frame &frame);

// Kind 2: one user; the address is the datagram's source address.
struct UserOnline
{
    QString nick;
    quint16 sharedFiles = 0;
    quint16 sharedMb = 0;
    quint16 ftpPort = 0;
    quint8 connectionType = 0; // a number, not a digit
    bool operator==(const UserOnline &) const = default;
};
QByteArray encodeUserOnline(const UserOnline &user);
std::optional<UserOnline> decodeUserOnline(const Frame &frame);

// Kind 6: records of users with their addresses.
struct UserRecord
{
    QString nick;
    quint32 address = 0; // IPv4, host order
    quint16 sharedMb = 0;    // little-endian on the wire
    quint16 sharedFiles = 0; // little-endian on the wire
    quint16 ftpPort = 0;     // big-endian on the wire
    // 0..9 travel as the digits "0".."9"; a record whose byte is not a digit reads as -1.
    int connectionType = 0;
    bool operator==(const UserRecord &) const = default;
};
QByteArray encodeUserRecord(const UserRecord &record);
QByteArray encodeUserList(const QList<UserRecord> &records);
// Splits a long list into datagrams of at most `maxSize` bytes (at least one, possibly empty).
QList<QByteArray> encodeUserListSplit(const QList<UserRecord> &records, int maxSize);
std::optional<QList<UserRecord>> decodeUserList(const Frame &frame);

// Kind 3: a search request. The floors travel as kHz and as kbit/s less one.
struct SearchRequest
{
    int minFrequency = 0; // Hz = byte 3 * 1000
    int minBitrate = 0;   // kbit/s = byte 4
    QByteArray query;     // as typed, UTF-8
    bool operator==(const SearchRequest &) const = default;
};
// Turns the chosen floors (kHz, kbit/s) into bytes 3 and 4: kHz capped at 255; a bit rate
// above 255 becomes 256, then one is taken off any bit rate above zero.
QByteArray encodeSearchRequest(int minKHz, int minKbps, const QByteArray &query);
std::optional<SearchRequest> decodeSearchRequest(const Frame &frame);

// Kind 4: one answer to a search, as datagrams of at most 512 bytes. `lines` holds the
// identity line first, then the song lines. Each datagram repeats the identity line followed
// by CR, then whole song lines each followed by CR. A song line that cannot fit even in a
// datagram of its own is skipped. No datagram is made when no song line can be sent.
QList<QByteArray> packSearchAnswer(const QList<QByteArray> &lines);
// Lines stay bytes: a file name need not be valid UTF-8, and the asker must get it unchanged.
struct SearchAnswer
{
    QByteArray identity;
    QList<QByteArray> lines;
};
std::optional<SearchAnswer> decodeSearchAnswer(const Frame &frame);

// Kind 5: "nick|text". Without "|" the nick is empty and the whole text is the message.
QByteArray encodeUserMessage(const QString &senderNick, const QString &text);
struct UserMessage
{
    QString nick;
    QString text;
};
std::optional<UserMessage> decodeUserMessage(const Frame &frame);

} // namespace Datagrams
