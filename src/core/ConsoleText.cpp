/*
 * Escapes every control and direction-changing character of a string one character at a time and
 * leaves all others untouched. printLine writes the result in the local encoding.
 */
#include "core/ConsoleText.h"

namespace {

bool turnsDirection(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString hex(unsigned value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')); }

} // namespace

QString visibleText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            shown += QStringLiteral("\\x") + hex(c, 2);
        else if (turnsDirection(c) || c == 0x2028 || c == 0x2029)
            shown += QStringLiteral("\\u") + hex(c, 4);
        else
            shown += qc;
    }
    return shown;
}

void printLine(std::FILE *stream, const QString &line)
{
    std::fputs((visibleText(line) + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    // Flushing makes each line appear at once, even when the stream is buffered.
    std::fflush(stream);
}
