/*
 * Parses peers' song database lines into TSearchResult records, and search answer datagrams into
 * an identity plus song lines. Both rely on takeField, which cuts one field off the front of a
 * byte buffer. create removes the folder part up to the last backslash before splitting the rest
 * on tabs; SearchAnswerText::parse splits the identity on tabs and the body on CR.
 */
#include "transfer/SearchResult.h"

#include "core/ErrorLog.h"

#include <cmath>

namespace {

// The text up to the first `separator` of `rest`, which loses it and the separator; the whole
// rest when there is none.
QByteArray takeField(QByteArray &rest, char separator)
{
    const qsizetype at = rest.indexOf(separator);
    // With no separator the whole rest is the field and rest becomes empty, so every later field
    // reads empty.
    QByteArray field = at < 0 ? rest : rest.left(at);
    rest = at < 0 ? QByteArray() : rest.mid(at + 1);
    return field;
}

int numberOrZero(const QByteArray &field)
{
    bool ok = false;
    // A non-numeric or empty field gives 0.
    const int value = field.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

TSearchResult TSearchResult::create(FtpSitePtr site, const QByteArray &line)
{
    TSearchResult result;
    guarded("SearchDB/create", [&] {
        QByteArray rest = line;
        // "Rock\Live\song.mp3\t4000\t128\t44100\tstereo" gives Folder "Rock\Live\" and leaves
        // "song.mp3\t4000\t..." to split.
        const qsizetype lastBackslash = rest.lastIndexOf('\\');
        if (lastBackslash >= 0) {
            result.Folder = QString::fromUtf8(rest.left(lastBackslash + 1));
            rest.remove(0, lastBackslash + 1);
        }
        result.FileName = QString::fromUtf8(takeField(rest, '\t'));
        result.SizeText = QString::fromUtf8(takeField(rest, '\t'));
        result.BitRateKbps = numberOrZero(takeField(rest, '\t'));
        result.FrequencyHz = numberOrZero(takeField(rest, '\t'));
        // Compared in lower case, so "Stereo" counts too; anything else is false.
        result.Stereo = rest.toLower() == "stereo";
    });
    // Site is set outside the guarded parse.
    result.Site = std::move(site);
    return result;
}

QString TSearchResult::innermostFolder() const
{
    if (Folder.isEmpty())
        return {};
    // The trailing "\" is dropped first: "Rock\Live\" gives "Rock\Live" and then "Live"; "Live\"
    // has no other backslash and gives "Live".
    const QString withoutLast = Folder.left(Folder.size() - 1);
    return withoutLast.mid(withoutLast.lastIndexOf(QLatin1Char('\\')) + 1);
}

// 44100 gives 44.1, which rounds to 44; 0 gives 0.
int TSearchResult::frequencyKHz() const { return int(std::lround(FrequencyHz / 1000.0)); }

SearchAnswerText SearchAnswerText::parse(const QByteArray &text)
{
    const qsizetype firstCr = text.indexOf('\r');
    if (firstCr < 0)
        throw Failure(QStringLiteral("search answer without a line end"));
    SearchAnswerText answer;
    QByteArray identity = text.left(firstCr);
    answer.nick = QString::fromUtf8(takeField(identity, '\t'));
    answer.ftpPort = QString::fromUtf8(takeField(identity, '\t'));
    answer.ftpUser = QString::fromUtf8(takeField(identity, '\t'));
    // The password is whatever follows the third tab, tabs included.
    answer.ftpPassword = QString::fromUtf8(identity);
    qsizetype at = firstCr + 1;
    // Each CR ends one line, and two CRs in a row give an empty line.
    for (qsizetype cr; (cr = text.indexOf('\r', at)) >= 0; at = cr + 1)
        answer.lines.append(text.mid(at, cr - at));
    return answer;
}
