#pragma once

#include <QByteArray>
#include <QList>

#include <limits>

// Pure parsing of the IRC client protocol: no sockets, no state beyond the bytes still waiting
// for their line end. Everything here treats its input as hostile: bounded memory, any bytes.

// The longest line a server may send us, without its CR LF (512 bytes with it).
constexpr qsizetype IrcMaxLineLength = 510;
// Message tags may stand in front of a line and have a budget of their own.
constexpr qsizetype IrcMaxTagsLength = 8191;

// One line from a server: ":prefix COMMAND middle middle :trailing". Message tags ("@a=b;c ")
// are skipped. The prefix "nick!user@host" is split into its parts; a server's name stands in
// `nick` with empty `user` and `host`. The trailing parameter, when present, is the last of
// `params` and `hasTrailing` is set, so an empty trailing differs from none.
struct IrcLine
{
    QByteArray prefix;
    QByteArray nick;
    QByteArray user;
    QByteArray host;
    QByteArray command; // upper-cased; a numeric reply keeps its three digits
    QList<QByteArray> params;
    bool hasTrailing = false;

    // The reply number (1 to 999) when the command is three digits, else 0.
    int numeric() const;
    QByteArray param(qsizetype index) const { return params.value(index); }
    // The parameters from `first` on, joined by blanks (the text of a reply after its target).
    QByteArray paramsFrom(qsizetype first) const;
};

// Splits one line (without its line end). Only the first IrcMaxLineLength bytes after the tags
// are read; the rest of a longer line is ignored. A line without a command gives an empty one.
IrcLine parseIrcLine(const QByteArray &line);

// Cuts the byte stream of a server into lines. Lines end with LF; a CR before it is removed. A
// line keeps at most IrcMaxTagsLength + 1 + IrcMaxLineLength bytes, the rest up to its end is
// dropped, so a line that never ends costs no more than that. The lines that wait to be taken are
// bounded too (by count and bytes, when bounds are given): past a bound the oldest are dropped
// and counted, so a server that talks faster than its lines are handled costs no more than that.
class IrcLineAssembler
{
public:
    static constexpr qsizetype MaxKept = IrcMaxTagsLength + 1 + IrcMaxLineLength;

    IrcLineAssembler() = default;
    // At least one whole line always fits, whatever the bounds.
    IrcLineAssembler(qsizetype maxLines, qsizetype maxBytes);

    void feed(const QByteArray &bytes);
    bool hasLine() const { return !lines_.isEmpty(); }
    QByteArray takeLine();
    qsizetype queuedLines() const { return lines_.size(); }
    qsizetype queuedBytes() const { return queuedBytes_; }
    // Lines dropped unseen because too many waited.
    qint64 droppedLines() const { return dropped_; }

private:
    void queue(const QByteArray &line);

    QByteArray current_;
    QList<QByteArray> lines_;
    qsizetype maxLines_ = std::numeric_limits<qsizetype>::max();
    qsizetype maxBytes_ = std::numeric_limits<qsizetype>::max();
    qsizetype queuedBytes_ = 0;
    qint64 dropped_ = 0;
};

// Whether `text` may stand in a line we send: no CR, LF or NUL, which would end the line early
// and let the rest be read as a command of its own.
bool isIrcLineSafe(const QByteArray &text);
