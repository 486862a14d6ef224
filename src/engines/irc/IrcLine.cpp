/*
 * Cuts a server's byte stream into bounded lines and splits each into prefix, command and
 * parameters; it also checks outgoing text. feed() gathers bytes in current_ until an LF, then
 * queue() stores the line and drops the oldest past the bounds; takeLine() hands lines out oldest
 * first. parseIrcLine() skips tags, reads at most IrcMaxLineLength bytes, then takes prefix,
 * command and parameters in that order.
 */
#include "engines/irc/IrcLine.h"

namespace {
// Moves `pos` past blanks.
void skipBlanks(const QByteArray &line, qsizetype &pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
}

// The word from `pos` to the next blank (or the end); `pos` ends on that blank.
QByteArray word(const QByteArray &line, qsizetype &pos)
{
    const qsizetype start = pos;
    const qsizetype blank = line.indexOf(' ', pos);
    pos = blank < 0 ? line.size() : blank;
    return line.mid(start, pos - start);
}

void splitPrefix(IrcLine &parsed)
{
    const QByteArray &prefix = parsed.prefix;
    const qsizetype at = prefix.indexOf('@');
    const qsizetype bang = prefix.indexOf('!');
    // The nick ends at whichever of '!' and '@' comes first: "n!u@h" gives nick "n", user "u",
    // host "h"; "n@h!x" gives nick "n", no user, host "h!x".
    const qsizetype nickEnd = bang >= 0 && (at < 0 || bang < at) ? bang : at;
    if (nickEnd < 0) {
        parsed.nick = prefix;
        return;
    }
    parsed.nick = prefix.left(nickEnd);
    if (at < 0) {
        parsed.user = prefix.mid(nickEnd + 1);
        return;
    }
    if (nickEnd == bang)
        parsed.user = prefix.mid(bang + 1, at - bang - 1);
    parsed.host = prefix.mid(at + 1);
}
} // namespace

int IrcLine::numeric() const
{
    if (command.size() != 3)
        return 0;
    for (const char c : command) {
        if (c < '0' || c > '9')
            return 0;
    }
    // Exactly three digits, so the value is 0 to 999; "000" gives 0, the same as a word command.
    return command.toInt();
}

QByteArray IrcLine::paramsFrom(qsizetype first) const
{
    QByteArray text;
    for (qsizetype i = first; i < params.size(); ++i) {
        if (i > first)
            text += ' ';
        text += params[i];
    }
    return text;
}

IrcLine parseIrcLine(const QByteArray &whole)
{
    IrcLine parsed;
    qsizetype pos = 0;
    if (whole.startsWith('@')) {
        // Tags are skipped before the cut below, so their bytes do not count against the 510-byte
        // budget.
        word(whole, pos);
        skipBlanks(whole, pos);
    }
    const QByteArray line = whole.mid(pos, IrcMaxLineLength);
    pos = 0;
    skipBlanks(line, pos);
    if (pos < line.size() && line[pos] == ':') {
        ++pos;
        parsed.prefix = word(line, pos);
        splitPrefix(parsed);
        skipBlanks(line, pos);
    }
    // A blank line, or one with only a prefix, gives an empty command; upper-casing lets "privmsg"
    // match "PRIVMSG".
    parsed.command = word(line, pos).toUpper();
    while (true) {
        skipBlanks(line, pos);
        if (pos >= line.size())
            break;
        if (line[pos] == ':') {
            // The trailing keeps its blanks; a lone ":" gives an empty parameter with hasTrailing
            // set.
            parsed.params.append(line.mid(pos + 1));
            parsed.hasTrailing = true;
            break;
        }
        parsed.params.append(word(line, pos));
    }
    return parsed;
}

void IrcLineAssembler::feed(const QByteArray &bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        // One byte over MaxKept lets a CR right after a full-length line be kept and then chopped.
        // Bytes past that up to the LF are skipped, and a part without an LF waits in current_ for
        // the next feed.
        const qsizetype room = MaxKept + 1 - current_.size(); // one more for a CR before the LF
        if (room > 0)
            current_.append(bytes.constData() + pos, qMin(room, end - pos));
        if (lf < 0)
            break;
        if (current_.endsWith('\r'))
            current_.chop(1);
        // Cuts the extra byte again when it was not a CR.
        current_.truncate(MaxKept);
        queue(current_);
        current_.clear();
        pos = lf + 1;
    }
}

// The bounds are raised so that at least one line of MaxKept bytes always fits.
IrcLineAssembler::IrcLineAssembler(qsizetype maxLines, qsizetype maxBytes)
    : maxLines_(qMax<qsizetype>(1, maxLines)), maxBytes_(qMax(MaxKept, maxBytes))
{
}

void IrcLineAssembler::queue(const QByteArray &line)
{
    // The oldest give way: what is newest is what the user wants to see.
    while (!lines_.isEmpty() && (lines_.size() >= maxLines_ || queuedBytes_ + line.size() > maxBytes_)) {
        queuedBytes_ -= lines_.constFirst().size();
        lines_.removeFirst();
        ++dropped_;
    }
    lines_.append(line);
    queuedBytes_ += line.size();
}

QByteArray IrcLineAssembler::takeLine()
{
    // The queue must not be empty; callers check hasLine() first.
    QByteArray line = lines_.takeFirst();
    queuedBytes_ -= line.size();
    return line;
}

bool isIrcLineSafe(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}
