/*
 * Validates a fetched channel list all or nothing. The status and a byte cap are checked before
 * any decoding, the body must be valid UTF-8, and each non-blank trimmed line must pass
 * isChannelName. One bad line, or no names at all, gives no list, so the caller keeps its own.
 */
#include "chat/ChannelList.h"

#include <QStringDecoder>

namespace {
bool isSuccess(int httpStatus) { return httpStatus == 0 || (httpStatus >= 200 && httpStatus <= 299); }

// A channel name: no blanks, control characters, commas (which separate channels in a JOIN) or
// markup, at most MaxChannelNameLength characters after the optional "#".
bool isChannelName(const QString &line)
{
    // The length limit counts the name without its "#": "#" plus 50 characters passes, but 51
    // characters do not.
    const QString name = line.startsWith(QLatin1Char('#')) ? line.mid(1) : line;
    if (name.isEmpty() || name.size() > MaxChannelNameLength)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || QStringView(u",<>\"'&").contains(c);
    });
}
} // namespace

std::optional<QStringList> AcceptedChannelList(int httpStatus, const QByteArray &body)
{
    if (!isSuccess(httpStatus) || body.size() > MaxChannelListBytes)
        return std::nullopt;
    // Stateless decoding checked with hasError rejects invalid UTF-8 instead of letting
    // replacement characters through.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    QStringList channels;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming drops the CR of CRLF line ends as well as blanks around the name. Names are
        // stored as written, with or without "#".
        const QString name = line.trimmed();
        if (name.isEmpty())
            continue;
        if (!isChannelName(name))
            return std::nullopt;
        channels << name;
    }
    if (channels.isEmpty())
        return std::nullopt;
    return channels;
}
