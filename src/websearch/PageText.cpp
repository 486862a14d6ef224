/*
 * Text helpers for result pages. They split a received body into Latin-1 lines, prepare a query
 * for an address, strip fixed texts and clutter from names, reject names, and take a folder from a
 * link. The three tables feed removeAll and AllowMP3Name, and each public function runs inside
 * guarded under its own name.
 */
#include "websearch/PageText.h"

#include "core/ErrorLog.h"

#include <array>

namespace {

// Removed from names one entry after another, in table order, by TaBortSpecialTecken.
const std::array<QString, 14> SpecialTexts = {
    QStringLiteral(":"), QStringLiteral("*"), QStringLiteral("?"), QStringLiteral("&nbsp;"),
    QStringLiteral("&amp;"), QStringLiteral("- [hold shift to download]"),
    QStringLiteral("&Agrave;"), QStringLiteral("&luml;"), QStringLiteral("&Aring;"),
    QStringLiteral("&raquo;"), QStringLiteral("\""), QStringLiteral(".mp3"),
    QStringLiteral("&quot;"), QStringLiteral("/")};

const std::array<QString, 11> NameClutter = {
    QStringLiteral("Mono - Excerpt - "), QStringLiteral("img src=\""), QStringLiteral("alt=\""),
    QStringLiteral("http://"), QStringLiteral("Http://"), QStringLiteral("HTTP://"),
    QStringLiteral("www."), QStringLiteral("WWW."), QStringLiteral("Stereo - Excerpt - "),
    QStringLiteral("Name="), QStringLiteral("name=")};

const std::array<QString, 16> RejectedTexts = {
    QStringLiteral("ttp://"), QStringLiteral("Font Size"), QStringLiteral("/1"),
    QStringLiteral("../"), QString(QChar(0xAC)), QString(QChar(0xB7)), QString(QChar(0xBD)),
    QString(QChar(0xC1)), QString(QChar(0xB9)) + QChar(0xBE), QString(QChar(0xF7)),
    QStringLiteral("//"), QStringLiteral("quality"), QStringLiteral("Font Face"),
    QStringLiteral("Onmouseover"), QStringLiteral("/a"), QStringLiteral("Img Src=")};

// Deleting one occurrence at a time from the first also removes what a deletion joins
// together ("::" around an entity), as the engines' names need. None of the table's texts
// begins with its own ending, so cutting each occurrence off the end of the text built so far
// gives the same result in one pass.
template <std::size_t N>
QString removeAll(const QString &text, const std::array<QString, N> &table)
{
    QString current = text;
    for (const QString &entry : table) {
        // An entry that does not occur skips the rebuild.
        if (!current.contains(entry))
            continue;
        QString kept;
        kept.reserve(current.size());
        // Built one character at a time: removing "&amp;" from "&am&amp;p;" chops the inner one to
        // leave "&am", then "p;" completes a new "&amp;", which is chopped too, leaving "".
        for (QChar c : std::as_const(current)) {
            kept += c;
            if (kept.endsWith(entry))
                kept.chop(entry.size());
        }
        current = kept;
    }
    return current;
}

// ASCII only: letters outside a to z keep their case.
bool isAsciiLower(QChar c) { return c >= u'a' && c <= u'z'; }
bool isAsciiUpper(QChar c) { return c >= u'A' && c <= u'Z'; }
QChar asciiUpper(QChar c) { return isAsciiLower(c) ? QChar(c.unicode() - 32) : c; }
QChar asciiLower(QChar c) { return isAsciiUpper(c) ? QChar(c.unicode() + 32) : c; }

} // namespace

void LoadMemoFromMemoryStream(QStringList &lines, const QByteArray &body)
{
    guarded("StringHandlingAndBeutify/LoadMemoFromMemoryStream", [&] {
        const qsizetype end = body.size() - 1;
        qsizetype at = 0;
        while (at < end) {
            qsizetype stop = at;
            while (stop < end && body.at(stop) != '\r' && body.at(stop) != '\n')
                ++stop;
            QByteArray line = body.mid(at, stop - at);
            // A NUL ends the line there; the rest of that line is dropped.
            const qsizetype zero = line.indexOf('\0');
            if (zero >= 0)
                line.truncate(zero);
            // Latin-1 turns each byte into exactly one character.
            lines.append(QString::fromLatin1(line));
            if (stop >= end)
                break;
            at = stop + 1;
            // "\r\n" counts as one break; a lone "\r" or "\n" also ends a line, so "\n\n" yields
            // an empty line.
            if (body.at(stop) == '\r' && at < body.size() && body.at(at) == '\n')
                ++at;
        }
    });
}

QString FixMultiQuery(const QString &query)
{
    return guarded("StringHandlingAndBeutify/FixMultiQuery", [&] {
        qsizetype first = 0;
        qsizetype last = query.size();
        // Blanks and control characters are trimmed from both ends. For example, "  a b/c\"d "
        // becomes "a+b%2Fc%22d".
        while (first < last && query.at(first).unicode() <= ' ')
            ++first;
        while (last > first && query.at(last - 1).unicode() <= ' ')
            --last;
        QString text = query.mid(first, last - first);
        text.replace(u' ', u'+');
        text.replace(u'/', QStringLiteral("%2F"));
        text.replace(u'"', QStringLiteral("%22"));
        return text;
    });
}

QString TaBortSpecialTecken(const QString &text)
{
    return guarded("StringHandlingAndBeutify/TaBortSpecialTecken",
                   [&] { return removeAll(text, SpecialTexts); });
}

QString ImproveMP3FileName(const QString &name)
{
    return guarded("StringHandlingAndBeutify/ImproveMP3FileName", [&] {
        QString text = name;
        // Traced: "a-b" is lowered, its first letter raised to "A-b", spaced to "A - b", and
        // capitalized to "A - B"; "ARTIST_-_SONG" becomes "Artist - Song".
        for (QChar &c : text)
            c = asciiLower(c);
        if (!text.isEmpty())
            text[0] = asciiUpper(text.at(0));
        text.replace(u'_', u' ');
        // A blank on both sides of every "-".
        QString spaced;
        // Only a size estimate; the string grows further if needed.
        spaced.reserve(text.size() + text.size() / 2);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == u'-' && !spaced.isEmpty() && !spaced.endsWith(u' '))
                spaced += u' ';
            spaced += c;
            if (c == u'-' && i + 1 < text.size() && text.at(i + 1) != u' ')
                spaced += u' ';
        }
        text = spaced;
        // Starts at 1, since the first character was raised above.
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (text.at(i - 1) == u' ')
                text[i] = asciiUpper(text.at(i));
        }
        // Clutter is removed last, case-sensitively, so it matches the text as capitalized here.
        return removeAll(text, NameClutter);
    });
}

bool AllowMP3Name(const QString &name)
{
    return guarded("StringHandlingAndBeutify/AllowMP3Name", [&] {
        // Case-sensitive: one entry anywhere in the name rejects it.
        for (const QString &entry : RejectedTexts) {
            if (name.contains(entry))
                return false;
        }
        return true;
    });
}

QString ExtractHttpFolder(const QString &text)
{
    return guarded("ExtractHttpFolder", [&] {
        const qsizetype last = text.lastIndexOf(u'/');
        if (last <= 0)
            return QString();
        const qsizetype before = text.lastIndexOf(u'/', last - 1);
        if (before <= 0)
            return QString();
        return text.mid(before + 1, last - before - 1);
    });
}
