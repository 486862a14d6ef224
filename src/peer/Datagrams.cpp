/*
 * Implements the byte layouts declared in Datagrams.h as stateless functions from values to bytes
 * and back. Fixed fields are built from nickField and the big- and little-endian helpers. Framed
 * kinds pass their payload through encodeFrame, which prepends the kind byte and the total length.
 * On receipt, decodeFrame checks that length first, and then the decoder for each kind checks the
 * kind byte and the payload size before reading at fixed offsets. The split functions cut long
 * lists into several datagrams, each under a size bound.
 */
#include "peer/Datagrams.h"

#include "core/ErrorLog.h"

#include <algorithm>

namespace Datagrams {

namespace {

// Writes the high byte first: 3593 (0x0E09) appends 0x0E, then 0x09.
void putBigEndian16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

// Writes the low byte first: 3593 appends 0x09, then 0x0E. Only the two count fields of a user
// record use this order.
void putLittleEndian16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// Reads the byte as unsigned, so bytes above 0x7F do not sign-extend when they are shifted or
// compared with kind values.
quint8 byteAt(const QByteArray &bytes, qsizetype index) { return quint8(bytes.at(index)); }

quint16 bigEndian16(const QByteArray &bytes, qsizetype index)
{
    return quint16((byteAt(bytes, index) << 8) | byteAt(bytes, index + 1));
}

quint16 littleEndian16(const QByteArray &bytes, qsizetype index)
{
    return quint16(byteAt(bytes, index) | (byteAt(bytes, index + 1) << 8));
}

// In UTF-8, continuation bytes have the top two bits 10. Any other byte starts a character.
bool isUtf8Continuation(char c) { return (quint8(c) & 0xC0) == 0x80; }

} // namespace

QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // `cut` indexes the first byte that would be dropped. It is in range because the text is
    // longer than `maxBytes`. If that byte is a continuation byte, the character before it
    // straddles the limit. For example, "aé" (61 C3 A9) with maxBytes 2 backs up to cut 1 and
    // gives "a".
    qsizetype cut = maxBytes;
    // Back up to the first byte of the character that would be split.
    while (cut > 0 && isUtf8Continuation(bytes.at(cut)))
        --cut;
    bytes.truncate(cut);
    return bytes;
}

QByteArray nickField(const QString &text)
{
    QByteArray field = utf8Prefix(text, NickFieldSize);
    // utf8Prefix never returns more than 8 bytes, so the padding count is zero or more and the
    // field is always exactly 8 bytes.
    field.append(NickFieldSize - field.size(), '\0');
    return field;
}

QString readNickField(const char *field)
{
    // Reading stops at the first zero or after 8 bytes. A nick of exactly 8 bytes with no
    // terminator still reads whole, and nothing past the field is touched.
    const char *end = std::find(field, field + NickFieldSize, '\0');
    return QString::fromUtf8(field, end - field);
}

QString ipv4Text(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

std::optional<quint32> ipv4FromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        address = (address << 8) | value;
    }
    return address;
}

// --- Requests to the user server ------------------------------------------------------------

QByteArray encodeLoginRequest(const LoginRequest &request)
{
    // The layout is: kind byte at 0, nick at 1–8, password at 9–16, song count, shared MB and file
    // port as big-endian pairs at 17, 19 and 21, and the connection type at 23. That is 24 bytes,
    // the same as LoginRequestSize.
    QByteArray out;
    out.reserve(LoginRequestSize);
    out.append(char(RequestKind::Login));
    out.append(nickField(request.nick));
    out.append(nickField(request.password));
    putBigEndian16(out, request.songCount);
    putBigEndian16(out, request.sharedMb);
    putBigEndian16(out, request.filePort);
    out.append(char(request.connectionType));
    return out;
}

static QByteArray encodeNickRequest(RequestKind kind, const QString &nick)
{
    // The kind byte plus one nick field makes the 9 bytes of NickRequestSize. There is no length
    // field in these requests.
    return char(kind) + nickField(nick);
}

QByteArray encodeKeepAliveRequest(const QString &nick)
{
    return encodeNickRequest(RequestKind::KeepAlive, nick);
}

QByteArray encodeLogOffRequest(const QString &nick)
{
    return encodeNickRequest(RequestKind::LogOff, nick);
}

std::optional<LoginRequest> decodeLoginRequest(const QByteArray &datagram)
{
    // The exact size is required, so every fixed offset read below is in range.
    if (datagram.size() != LoginRequestSize || byteAt(datagram, 0) != quint8(RequestKind::Login))
        return std::nullopt;
    LoginRequest request;
    request.nick = readNickField(datagram.constData() + 1);
    request.password = readNickField(datagram.constData() + 9);
    request.songCount = bigEndian16(datagram, 17);
    request.sharedMb = bigEndian16(datagram, 19);
    request.filePort = bigEndian16(datagram, 21);
    request.connectionType = byteAt(datagram, 23);
    return request;
}

std::optional<QString> decodeNickRequest(const QByteArray &datagram, RequestKind kind)
{
    if (datagram.size() != NickRequestSize || byteAt(datagram, 0) != quint8(kind))
        return std::nullopt;
    return readNickField(datagram.constData() + 1);
}

// --- Framing --------------------------------------------------------------------------------

std::optional<Frame> decodeFrame(const QByteArray &datagram)
{
    // The 16-bit length at bytes 1–2 must equal the number of bytes received, so a truncated or
    // padded datagram is rejected. The size test comes first so that reading bytes 1–2 is in
    // range.
    if (datagram.size() < HeaderSize || bigEndian16(datagram, 1) != datagram.size())
        return std::nullopt;
    return Frame{byteAt(datagram, 0), datagram.mid(HeaderSize)};
}

QByteArray encodeFrame(Kind kind, const QByteArray &payload)
{
    const qsizetype total = HeaderSize + payload.size();
    // The length field holds only 16 bits, so a larger total would wrap. Every encoder built on
    // encodeFrame can therefore throw Failure.
    if (total > 0xFFFF)
        throw Failure(QStringLiteral("datagram of %1 bytes is too long").arg(total));
    QByteArray out;
    out.reserve(total);
    out.append(char(kind));
    putBigEndian16(out, quint16(total));
    out.append(payload);
    return out;
}

// --- Kind 1 ---------------------------------------------------------------------------------

QByteArray encodeUserGone(const QStringList &nicks)
{
    QByteArray payload;
    for (const QString &nick : nicks)
        payload.append(nickField(nick));
    return encodeFrame(Kind::UserGone, payload);
}

QList<QByteArray> encodeUserGoneSplit(const QStringList &nicks, int maxSize)
{
    // This counts how many 8-byte nicks fit after the 3-byte header: maxSize 512 gives 509 / 8 =
    // 63 nicks, or 507 bytes. The max(1) keeps the loop advancing. An empty list yields no
    // datagram at all.
    const int perDatagram = std::max(1, (maxSize - HeaderSize) / NickFieldSize);
    QList<QByteArray> out;
    for (qsizetype i = 0; i < nicks.size(); i += perDatagram)
        out.append(encodeUserGone(nicks.mid(i, perDatagram)));
    return out;
}

std::optional<QStringList> decodeUserGone(const Frame &frame)
{
    // The payload must be whole nick fields. An empty payload decodes as an empty list.
    if (frame.kind != quint8(Kind::UserGone) || frame.payload.size() % NickFieldSize != 0)
        return std::nullopt;
    QStringList nicks;
    for (qsizetype at = 0; at < frame.payload.size(); at += NickFieldSize)
        nicks.append(readNickField(frame.payload.constData() + at));
    return nicks;
}

// --- Kind 2 ---------------------------------------------------------------------------------

QByteArray encodeUserOnline(const UserOnline &user)
{
    // The payload is nick (8), three big-endian pairs (6) and the type byte (1): 15 bytes, which
    // is UserOnlineSize minus the header.
    QByteArray payload = nickField(user.nick);
    putBigEndian16(payload, user.sharedFiles);
    putBigEndian16(payload, user.sharedMb);
    putBigEndian16(payload, user.ftpPort);
    payload.append(char(user.connectionType));
    return encodeFrame(Kind::UserOnline, payload);
}

std::optional<UserOnline> decodeUserOnline(const Frame &frame)
{
    // The exact payload size makes the reads at offsets 8, 10, 12 and 14 valid.
    if (frame.kind != quint8(Kind::UserOnline) || frame.payload.size() != UserOnlineSize - HeaderSize)
        return std::nullopt;
    const QByteArray &p = frame.payload;
    UserOnline user;
    user.nick = readNickField(p.constData());
    user.sharedFiles = bigEndian16(p, 8);
    user.sharedMb = bigEndian16(p, 10);
    user.ftpPort = bigEndian16(p, 12);
    user.connectionType = byteAt(p, 14);
    return user;
}

// --- Kind 6 ---------------------------------------------------------------------------------

QByteArray encodeUserRecord(const UserRecord &record)
{
    // A record is 19 bytes: nick 0–7, address big-endian 8–11, shared MB little-endian 12–13,
    // files little-endian 14–15, FTP port big-endian 16–17, and the connection type as an ASCII
    // digit at 18.
    QByteArray out = nickField(record.nick);
    out.append(char(record.address >> 24));
    out.append(char((record.address >> 16) & 0xFF));
    out.append(char((record.address >> 8) & 0xFF));
    out.append(char(record.address & 0xFF));
    putLittleEndian16(out, record.sharedMb);
    putLittleEndian16(out, record.sharedFiles);
    putBigEndian16(out, record.ftpPort);
    const int type = record.connectionType;
    // Types outside 0..9 travel as '0', so a type of 12 decodes as 0.
    out.append(type >= 0 && type <= 9 ? char('0' + type) : '0');
    return out;
}

QByteArray encodeUserList(const QList<UserRecord> &records)
{
    QByteArray payload;
    payload.reserve(records.size() * UserRecordSize);
    for (const UserRecord &record : records)
        payload.append(encodeUserRecord(record));
    return encodeFrame(Kind::UserList, payload);
}

QList<QByteArray> encodeUserListSplit(const QList<UserRecord> &records, int maxSize)
{
    // For example, maxSize 512 gives 509 / 19 = 26 records per datagram, or 497 bytes.
    const int perDatagram = std::max(1, (maxSize - HeaderSize) / UserRecordSize);
    QList<QByteArray> out;
    for (qsizetype i = 0; i < records.size(); i += perDatagram)
        out.append(encodeUserList(records.mid(i, perDatagram)));
    // Unlike the gone-user split, an empty list still produces one frame with an empty payload.
    if (out.isEmpty())
        out.append(encodeUserList({}));
    return out;
}

std::optional<QList<UserRecord>> decodeUserList(const Frame &frame)
{
    if (frame.kind != quint8(Kind::UserList) || frame.payload.size() % UserRecordSize != 0)
        return std::nullopt;
    QList<UserRecord> records;
    records.reserve(frame.payload.size() / UserRecordSize);
    const QByteArray &p = frame.payload;
    for (qsizetype at = 0; at < p.size(); at += UserRecordSize) {
        UserRecord record;
        record.nick = readNickField(p.constData() + at);
        record.address = (quint32(byteAt(p, at + 8)) << 24) | (quint32(byteAt(p, at + 9)) << 16)
            | (quint32(byteAt(p, at + 10)) << 8) | quint32(byteAt(p, at + 11));
        record.sharedMb = littleEndian16(p, at + 12);
        record.sharedFiles = littleEndian16(p, at + 14);
        record.ftpPort = bigEndian16(p, at + 16);
        const quint8 digit = byteAt(p, at + 18);
        // A byte that is not a digit decodes as -1, so the receiver can tell it apart from a real
        // type.
        record.connectionType = digit >= '0' && digit <= '9' ? digit - '0' : -1;
        records.append(record);
    }
    return records;
}

// --- Kind 3 ---------------------------------------------------------------------------------

QByteArray encodeSearchRequest(int minKHz, int minKbps, const QByteArray &query)
{
    // For example, 44 kHz and 128 kbit/s give bytes 44 and 127. 300 kbit/s clamps to 256, then
    // becomes 255. 0 stays 0, so the bit-rate byte never exceeds 255.
    const int frequencyByte = std::clamp(minKHz, 0, 255);
    int bitrateByte = std::clamp(minKbps, 0, 256);
    if (bitrateByte > 0)
        --bitrateByte;
    QByteArray payload;
    payload.append(char(frequencyByte));
    payload.append(char(bitrateByte));
    // The query is cut so that header, two floor bytes and query together stay within
    // MaxDatagramSize (60000).
    payload.append(query.left(MaxDatagramSize - HeaderSize - 2));
    return encodeFrame(Kind::SearchRequest, payload);
}

std::optional<SearchRequest> decodeSearchRequest(const Frame &frame)
{
    // Both floor bytes must be there; a shorter request has nothing to answer.
    if (frame.kind != quint8(Kind::SearchRequest) || frame.payload.size() < 2)
        return std::nullopt;
    SearchRequest request;
    // The frequency byte counts kHz, so 44 reads as 44000 Hz. The bit-rate byte is taken as is,
    // with nothing added back.
    request.minFrequency = byteAt(frame.payload, 0) * 1000;
    request.minBitrate = byteAt(frame.payload, 1);
    request.query = frame.payload.mid(2);
    return request;
}

// --- Kind 4 ---------------------------------------------------------------------------------

QList<QByteArray> packSearchAnswer(const QList<QByteArray> &lines)
{
    QList<QByteArray> datagrams;
    if (lines.size() < 2)
        return datagrams;
    const QByteArray &identity = lines.first();
    // This is the size of a datagram that carries only the identity and its CR. If that already
    // reaches 512, no song line could fit.
    const qsizetype emptySize = HeaderSize + identity.size() + 1;
    if (emptySize >= MaxAnswerSize || identity.contains('\r'))
        return datagrams;

    QByteArray payload;
    // Every datagram starts again with the identity and a CR, so each one can be read on its own.
    const auto startDatagram = [&] { payload = identity + '\r'; };
    const auto finishDatagram = [&] {
        // A datagram holding only the identity is never sent.
        if (payload.size() > identity.size() + 1)
            datagrams.append(encodeFrame(Kind::SearchAnswer, payload));
    };
    startDatagram();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // A CR inside a line would split it for the receiver; such a line cannot travel.
        if (line.contains('\r') || emptySize + line.size() + 1 > MaxAnswerSize)
            continue;
        // If the line and its CR would push the datagram past 512, the current datagram is sent
        // and a fresh one begun.
        if (HeaderSize + payload.size() + line.size() + 1 > MaxAnswerSize) {
            finishDatagram();
            startDatagram();
        }
        payload.append(line);
        payload.append('\r');
    }
    finishDatagram();
    return datagrams;
}

std::optional<SearchAnswer> decodeSearchAnswer(const Frame &frame)
{
    if (frame.kind != quint8(Kind::SearchAnswer))
        return std::nullopt;
    // The first CR ends the identity. A payload without any CR is rejected.
    const qsizetype firstCr = frame.payload.indexOf('\r');
    if (firstCr < 0)
        return std::nullopt;
    SearchAnswer answer;
    answer.identity = frame.payload.left(firstCr);
    qsizetype at = firstCr + 1;
    while (at < frame.payload.size()) {
        qsizetype cr = frame.payload.indexOf('\r', at);
        // A final segment with no CR is still kept as a line. A trailing CR adds no empty line,
        // but an empty line between two CRs is kept.
        if (cr < 0)
            cr = frame.payload.size();
        answer.lines.append(frame.payload.mid(at, cr - at));
        at = cr + 1;
    }
    return answer;
}

// --- Kind 5 ---------------------------------------------------------------------------------

QByteArray encodeUserMessage(const QString &senderNick, const QString &text)
{
    // No size check is made here beyond the one in encodeFrame, which throws when the payload
    // passes 65532 bytes.
    return encodeFrame(Kind::UserMessage, senderNick.toUtf8() + '|' + text.toUtf8());
}

std::optional<UserMessage> decodeUserMessage(const Frame &frame)
{
    if (frame.kind != quint8(Kind::UserMessage))
        return std::nullopt;
    // The whole payload is decoded as UTF-8 before splitting, so the bar index counts characters.
    const QString text = QString::fromUtf8(frame.payload);
    // Only the first bar splits, so any later bars stay in the text.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return UserMessage{QString(), text};
    return UserMessage{text.left(bar), text.mid(bar + 1)};
}

} // namespace Datagrams
