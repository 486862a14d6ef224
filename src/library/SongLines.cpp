#include "library/SongLines.h"

#include <cstring>
#include <functional>
#include <string.h>

namespace {

inline char foldByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

} // namespace

SongLines SongLines::fromFileContent(const QByteArray &content)
{
    SongLines result;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        qsizetype stop = end;
        if (stop > start && content.at(stop - 1) == '\r')
            --stop;
        if (stop > start)
            result.append(QByteArrayView(content).sliced(start, stop - start));
        start = end + 1;
    }
    return result;
}

void SongLines::clear()
{
    bytes_.clear();
    folded_.clear();
    count_ = 0;
}

void SongLines::append(QByteArrayView line)
{
    bytes_.append(line).append("\r\n");
    const qsizetype at = folded_.size();
    folded_.resize(at + line.size() + 2);
    char *out = folded_.data() + at;
    for (const char c : line)
        *out++ = foldByte(c);
    *out++ = '\r';
    *out = '\n';
    ++count_;
}

QList<QByteArray> SongLines::lines() const
{
    QList<QByteArray> result;
    result.reserve(count_);
    qsizetype start = 0;
    while (start < bytes_.size()) {
        const qsizetype end = bytes_.indexOf("\r\n", start);
        result.append(bytes_.mid(start, end - start));
        start = end + 2;
    }
    return result;
}

QByteArray SongLines::foldCase(QByteArrayView text)
{
    QByteArray folded(text.size(), Qt::Uninitialized);
    char *out = folded.data();
    for (const char c : text)
        *out++ = foldByte(c);
    return folded;
}

QList<QByteArray> SongLines::find(const QByteArray &query,
                                  const std::function<bool(QByteArrayView line)> &accept,
                                  qsizetype maxLines) const
{
    QList<QByteArray> result;
    if (query.isEmpty() || query.contains('\r') || query.contains('\n') || maxLines == 0)
        return result;
    const QByteArray needle = foldCase(query);
    const char *const begin = folded_.constData();
    const char *const end = begin + folded_.size();
    const char *from = begin;
    while (from < end) {
        const char *hit = static_cast<const char *>(
            memmem(from, size_t(end - from), needle.constData(), size_t(needle.size())));
        if (!hit)
            break;
        // The needle holds no line end, so the hit lies inside one line.
        const void *lineFeedBefore = memrchr(begin, '\n', size_t(hit - begin));
        const char *lineStart = lineFeedBefore ? static_cast<const char *>(lineFeedBefore) + 1 : begin;
        const char *lineFeed = static_cast<const char *>(std::memchr(hit, '\n', size_t(end - hit)));
        const char *lineEnd = lineFeed ? lineFeed : end;
        if (lineEnd > lineStart && lineEnd[-1] == '\r')
            --lineEnd;
        const QByteArrayView line(bytes_.constData() + (lineStart - begin), lineEnd - lineStart);
        if (accept(line)) {
            result.append(line.toByteArray());
            if (result.size() == maxLines)
                break;
        }
        from = lineFeed ? lineFeed + 1 : end;
    }
    return result;
}
