/*
 * Applies the receiving-side chat filters over UCS-4 code points, so a surrogate pair counts as
 * one character. A message fails on a listed word (compared after ASCII lower-casing), on four
 * equal characters in a row, or on a repeated chunk. The public functions wrap the helpers, and
 * the guarded ones turn a thrown Failure into a false or empty result.
 */
#include "chat/ChatFilters.h"

#include "core/Crypt.h"
#include "core/ErrorLog.h"

#include <QFile>

namespace {
constexpr int RunLength = 4;
constexpr int RememberedLines = 10;

using Characters = QList<uint>;

bool hasAsciiLowerCase(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); });
}

int firstRun(const Characters &text)
{
    // Characters i+1 to i+3 are compared with character i, and the 1-based start is returned: in
    // "abbbbc" the run starts at index 1, giving 2.
    for (qsizetype i = 0; i + RunLength <= text.size(); ++i) {
        if (std::all_of(text.cbegin() + i + 1, text.cbegin() + i + RunLength,
                        [&](uint c) { return c == text[i]; }))
            return int(i + 1);
    }
    return 0;
}

bool cycled(qsizetype n, const Characters &text)
{
    if (n <= 0)
        return false;
    // Only whole chunks are compared and a shorter tail is ignored. For "abcabcab" with n = 3,
    // "abc" at 3 is checked, the loop stops at 6 because 6+3 > 8, and the text counts as cycled.
    for (qsizetype start = n; start + n <= text.size(); start += n) {
        if (!std::equal(text.cbegin(), text.cbegin() + n, text.cbegin() + start))
            return false;
    }
    return true;
}

bool anyCycle(const Characters &text)
{
    // Chunk lengths up to half the size guarantee at least one comparison; a text of fewer than 4
    // characters never cycles.
    for (qsizetype n = 2; n <= text.size() / 2; ++n) {
        if (cycled(n, text))
            return true;
    }
    return false;
}
} // namespace

QString asciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

QStringList LoadUglyWords(const QString &path)
{
    return guarded("Chat/LoadUglyWords", [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("cannot read %1").arg(path));
        QByteArrayList lines = file.readAll().split('\n');
        // A final newline leaves an empty last piece, which is dropped. Empty lines inside the
        // file stay as empty words, and the filter skips those.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        QStringList words;
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            words << asciiLower(QString::fromUtf8(Descramble(line)));
        }
        return words;
    });
}

int FindDuplicateCars(const QString &text) { return firstRun(text.toUcs4()); }

bool StringCycled(int n, const QString &text) { return cycled(n, text.toUcs4()); }

bool Cycling(const QString &text) { return anyCycle(text.toUcs4()); }

bool MessagePassedUglyWordFilter(const QStringList &uglyWords, QString &message)
{
    return guarded("Chat/MessagePassedUglyWordFilter", [&] {
        if (message.isEmpty())
            return false;
        const QString lower = asciiLower(message);
        for (const QString &word : uglyWords) {
            if (!word.isEmpty() && lower.contains(word))
                return false;
        }
        const Characters characters = message.toUcs4();
        if (firstRun(characters) > 0 || anyCycle(characters))
            return false;
        // A message with no lower-case letters passes in lower case, so "HELLO" becomes "hello"; a
        // message with no letters at all is unchanged.
        if (!hasAsciiLowerCase(message))
            message = lower;
        return true;
    });
}

bool CheckLast10Lines(const QStringList &lines, const QString &text)
{
    return guarded("Chat/CheckLast10Lines", [&] {
        if (lines.size() < RememberedLines)
            return true;
        return !lines.sliced(lines.size() - RememberedLines).contains(text);
    });
}
