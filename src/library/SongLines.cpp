#include "library/SongLines.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline char foldByte(char c)
{
    return char(quint8(c) | (quint8(quint8(c) - quint8('A')) < 26 ? 0x20 : 0));
}

inline bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// A decimal field of a database line: an optional sign and one to nine digits.
bool decimalField(QByteArrayView field, int &value)
{
    qsizetype i = 0;
    const bool negative = !field.isEmpty() && field.at(0) == '-';
    if (!field.isEmpty() && (field.at(0) == '-' || field.at(0) == '+'))
        ++i;
    if (i == field.size() || field.size() - i > 9)
        return false;
    int number = 0;
    for (; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = negative ? -number : number;
    return true;
}

// Finds an already folded needle in text of any letter case. Every position whose first and
// last byte both match the needle's is a candidate; sixteen or thirty-two positions are tested
// at a time, and only candidates are compared in full.
class FoldedMatcher
{
public:
    explicit FoldedMatcher(const QByteArray &needle) : needle_(needle), size_(needle.size()) {}

    // The first position at or after `from` where the needle starts, or -1.
    qsizetype next(const char *text, qsizetype textSize, qsizetype from) const
    {
        qsizetype at = from;
#if defined(__x86_64__)
        if ((wideSteps_ && candidates32(text, textSize, at)) || candidates16(text, textSize, at))
            return at;
#endif
        for (; at + size_ <= textSize; ++at) {
            if (foldByte(text[at]) == needle_.front() && matchesAt(text + at))
                return at;
        }
        return -1;
    }

private:
#if defined(__x86_64__)
    // A lower-case letter matches a byte that equals it once bit 0x20 is set; that bit maps no
    // other byte onto a letter. Any other byte must match as it is.
    static char foldBitOf(char c) { return isLowerLetter(c) ? 0x20 : 0; }

    // Tests sixteen positions a step from `at` on while their bytes lie in the text. True with
    // `at` at the match, or false with `at` at the first position not tested.
    bool candidates16(const char *text, qsizetype textSize, qsizetype &at) const
    {
        const __m128i firstByte = _mm_set1_epi8(needle_.front());
        const __m128i lastByte = _mm_set1_epi8(needle_.back());
        const __m128i firstFold = _mm_set1_epi8(foldBitOf(needle_.front()));
        const __m128i lastFold = _mm_set1_epi8(foldBitOf(needle_.back()));
        for (; at + 15 + size_ <= textSize; at += 16) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + size_ - 1));
            const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstFold), firstByte),
                                               _mm_cmpeq_epi8(_mm_or_si128(tail, lastFold), lastByte));
            if (firstMatch(text, at, unsigned(_mm_movemask_epi8(both))))
                return true;
        }
        return false;
    }

    // The same, thirty-two positions a step, where the processor has the instructions.
    __attribute__((target("avx2"))) bool candidates32(const char *text, qsizetype textSize,
                                                      qsizetype &at) const
    {
        const __m256i firstByte = _mm256_set1_epi8(needle_.front());
        const __m256i lastByte = _mm256_set1_epi8(needle_.back());
        const __m256i firstFold = _mm256_set1_epi8(foldBitOf(needle_.front()));
        const __m256i lastFold = _mm256_set1_epi8(foldBitOf(needle_.back()));
        for (; at + 31 + size_ <= textSize; at += 32) {
            const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + at));
            const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + at + size_ - 1));
            const __m256i both = _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_or_si256(head, firstFold), firstByte),
                _mm256_cmpeq_epi8(_mm256_or_si256(tail, lastFold), lastByte));
            if (firstMatch(text, at, unsigned(_mm256_movemask_epi8(both))))
                return true;
        }
        return false;
    }

    // Moves `at` to the first of the candidate positions (bits of `candidates` counted from
    // `at`) where the whole needle matches, if any.
    bool firstMatch(const char *text, qsizetype &at, unsigned candidates) const
    {
        while (candidates) {
            const qsizetype candidate = at + __builtin_ctz(candidates);
            if (matchesAt(text + candidate)) {
                at = candidate;
                return true;
            }
            candidates &= candidates - 1;
        }
        return false;
    }

    const bool wideSteps_ = __builtin_cpu_supports("avx2");
#endif

    bool matchesAt(const char *text) const
    {
        const char *needle = needle_.constData();
        for (qsizetype i = 1; i < size_; ++i) {
            if (foldByte(text[i]) != needle[i])
                return false;
        }
        return true;
    }

    const QByteArray &needle_;
    const qsizetype size_;
};

} // namespace

SongLines::QualityFields SongLines::readQuality(QByteArrayView line, Quality &quality)
{
    // Past the path and the size.
    const qsizetype pathEnd = line.indexOf('\t');
    if (pathEnd < 0)
        return QualityFields::Missing;
    const qsizetype sizeEnd = line.indexOf('\t', pathEnd + 1);
    if (sizeEnd < 0)
        return QualityFields::Missing;
    QByteArrayView rest = line.sliced(sizeEnd + 1);
    const qsizetype bitRateEnd = rest.indexOf('\t');
    if (bitRateEnd <= 0)
        return QualityFields::Missing;
    Quality read;
    if (!decimalField(rest.first(bitRateEnd), read.bitRate))
        return QualityFields::NotANumber;
    rest = rest.sliced(bitRateEnd + 1);
    const qsizetype frequencyEnd = rest.indexOf('\t');
    if (frequencyEnd < 0)
        return QualityFields::Missing;
    if (!decimalField(rest.first(frequencyEnd), read.frequency))
        return QualityFields::NotANumber;
    quality = read;
    return QualityFields::Present;
}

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
    result.squeeze();
    return result;
}

void SongLines::clear()
{
    bytes_.clear();
    starts_.clear();
    pairIndex_.clear();
    pairs_.clear();
    pairNumbers_.clear();
}

quint16 SongLines::pairOf(const Quality &quality)
{
    const quint64 key = (quint64(quint32(quality.bitRate)) << 32) | quint32(quality.frequency);
    const auto known = pairNumbers_.find(key);
    if (known != pairNumbers_.end())
        return known->second;
    if (pairs_.size() >= TooManyPairs)
        return TooManyPairs;
    const quint16 number = quint16(pairs_.size());
    pairs_.push_back(quality);
    pairNumbers_.emplace(key, number);
    return number;
}

// The bit rate and frequency of line `index`; `parsed` holds them when the line is read again.
const SongLines::Quality &SongLines::qualityOf(qsizetype index, Quality &parsed) const
{
    const quint16 number = pairIndex_[size_t(index)];
    if (number != TooManyPairs)
        return pairs_[number];
    if (readQuality(line(index), parsed) != QualityFields::Present)
        return pairs_.front();
    return parsed;
}

void SongLines::append(QByteArrayView line)
{
    // Line starts are kept in 32 bits: a database of 4 GiB (some fifty million songs) takes
    // no more lines.
    if (quint64(bytes_.size()) + quint64(line.size()) + 2 > quint64(UINT32_MAX))
        return;
    Quality quality;
    const bool numbers = readQuality(line, quality) == QualityFields::Present;
    if (pairs_.empty())
        pairs_.push_back({INT_MIN, INT_MIN});
    pairIndex_.push_back(numbers ? pairOf(quality) : 0);
    starts_.push_back(quint32(bytes_.size()));
    bytes_.append(line).append("\r\n");
}

void SongLines::squeeze()
{
    bytes_.squeeze();
    starts_.shrink_to_fit();
    pairIndex_.shrink_to_fit();
}

qsizetype SongLines::lineEnd(qsizetype index) const
{
    const qsizetype next = index + 1 < count() ? qsizetype(starts_[size_t(index) + 1]) : bytes_.size();
    return next - 2;
}

QByteArrayView SongLines::line(qsizetype index) const
{
    const qsizetype start = starts_[size_t(index)];
    return QByteArrayView(bytes_.constData() + start, lineEnd(index) - start);
}

QList<QByteArray> SongLines::lines() const
{
    QList<QByteArray> result;
    result.reserve(count());
    for (qsizetype i = 0; i < count(); ++i)
        result.append(line(i).toByteArray());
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

// The line that holds byte `offset`, looked for from line `from` on (which starts at or before
// it): a few steps forward first, since hits tend to be close together, then halving.
qsizetype SongLines::lineAt(qsizetype offset, qsizetype from) const
{
    const auto startsAfter = [&](qsizetype index) { return qsizetype(starts_[size_t(index)]) > offset; };
    qsizetype low = from;
    qsizetype step = 1;
    qsizetype high = from + 1;
    while (high < count() && !startsAfter(high)) {
        low = high;
        step *= 2;
        high = low + step;
    }
    high = std::min(high, count());
    const auto after = std::upper_bound(starts_.begin() + low + 1, starts_.begin() + high, quint64(offset));
    return qsizetype(after - starts_.begin()) - 1;
}

std::vector<quint32> SongLines::find(QByteArrayView query, int minimumFrequency, int minimumBitrate,
                                     qsizetype maxLines) const
{
    std::vector<quint32> result;
    if (query.isEmpty() || query.contains('\r') || query.contains('\n') || maxLines == 0 || starts_.empty())
        return result;
    // Lines without numbers have the pair of INT_MIN, below every floor.
    const qint32 bitRateFloor = std::max(minimumBitrate, INT_MIN + 1);
    const qint32 frequencyFloor = std::max(minimumFrequency, INT_MIN + 1);
    const QByteArray needle = foldCase(query);
    const FoldedMatcher matcher(needle);
    const char *const text = bytes_.constData();
    const qsizetype textSize = bytes_.size();
    qsizetype from = 0;
    qsizetype index = 0;
    for (;;) {
        const qsizetype hit = matcher.next(text, textSize, from);
        if (hit < 0)
            break;
        // The needle holds no line end, so the hit lies inside one line; the rest of that line
        // need not be read.
        index = lineAt(hit, index);
        Quality parsed;
        const Quality &quality = qualityOf(index, parsed);
        if (quality.bitRate >= bitRateFloor && quality.frequency >= frequencyFloor) {
            result.push_back(quint32(index));
            if (qsizetype(result.size()) == maxLines)
                break;
        }
        if (++index == count())
            break;
        from = starts_[size_t(index)];
    }
    return result;
}
