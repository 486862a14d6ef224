/*
 * Decodes the MPEG audio frame header of one file. The four getHeader entry points each clear
 * unreadable_ and run their work under guarded with a label. Each ends in decodeFrom with a ReadAt
 * callable: pread on a descriptor, or slices of a block already in memory. decodeFrom finds the
 * header at the start, after a RIFF prefix or after an ID3v2 tag, and splits it into high_ and
 * low_. SetBits unpacks those into bits_, decode turns the bits into fields and a length estimate,
 * and it snapshots them into shown_, which the text getters format only when asked.
 */
#include "library/Mpeg3Head.h"

#include "core/ErrorLog.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// kbit/s by [version class][layer - 1][bit-rate index]; index 0 (free format) and 15
// (forbidden) hold 0. Class 1 serves MPEG 2 and MPEG 2.5.
constexpr int kBitRates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

// Hz by frequency index: MPEG 1 (0-2), MPEG 2 (3-5), MPEG 2.5 (6-8).
constexpr int kFrequencies[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// Indexed by the two channel-mode bits, so each value 0 to 3 has an entry.
const char *const kModes[4] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};

QString noYes(int bit) { return bit ? QStringLiteral("Yes") : QStringLiteral("No"); }

// An open file descriptor that is closed on every path out of the reader.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd) { }
    ~FileDescriptor()
    {
        // A failed open leaves a negative descriptor, which is not closed.
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// pread may return fewer bytes than asked, so it loops until count is reached or end of file (n ==
// 0), where the result is shortened. For example, 4 bytes at offset 70 of a 72-byte file gives 2.
// EINTR is retried and any other error throws Failure. The explicit offset leaves the descriptor's
// file position untouched.
QByteArray preadBytes(int fd, qint64 offset, int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    int got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(count - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(QStringLiteral("read failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (n == 0)
            break;
        got += int(n);
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace

TMpeg3Head::TMpeg3Head() = default;

bool TMpeg3Head::getHeader(const QString &directory, const QString &fileName)
{
    // AT_FDCWD makes openat take the joined name as absolute or relative to the current folder.
    return getHeaderAt(AT_FDCWD, QFile::encodeName(directory + fileName));
}

bool TMpeg3Head::getHeaderAt(int directoryFd, const QByteArray &localName, qint64 knownSize)
{
    unreadable_ = false;
    return guarded("mp3Unit/getHeader", [&] {
        // O_NONBLOCK: a FIFO named like a song must not hang the scan.
        FileDescriptor file(::openat(directoryFd, localName.constData(),
                                     O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        // Preset so that a caller-supplied size skips fstat and the regular-file test passes
        // without a system call. Only a negative knownSize fills info from fstat.
        struct stat info;
        info.st_mode = S_IFREG;
        info.st_size = knownSize;
        if (file.get() < 0 || (knownSize < 0 && ::fstat(file.get(), &info) != 0)
            || !S_ISREG(info.st_mode)) {
            unreadable_ = true;
            // Set before the throw so fileUnreadable tells an unopenable or non-regular file from
            // one holding a bad header.
            throw Failure(QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(localName)));
        }
        return decodeOpen(file.get(), info.st_size);
    });
}

bool TMpeg3Head::getHeaderOf(int fd, qint64 size)
{
    unreadable_ = false;
    return guarded("mp3Unit/getHeader", [&] { return decodeOpen(fd, size); });
}

bool TMpeg3Head::decodeOpen(int fd, qint64 size)
{
    // Read errors mark the file unreadable before propagating, unlike a short read, which only
    // yields too few bytes.
    const auto readAt = [this, fd](qint64 offset, int count) {
        try {
            return preadBytes(fd, offset, count);
        } catch (...) {
            unreadable_ = true;
            throw;
        }
    };
    return decodeFrom(readAt, size);
}

bool TMpeg3Head::getHeaderFromBytes(const QByteArray &firstBlock, qint64 fileSize)
{
    unreadable_ = false;
    return guarded("mp3Unit/getHeader", [&] {
        return decodeFrom(
            [&firstBlock](qint64 offset, int count) {
                // Offsets past the block give an empty array and mid clips at its end, so the
                // short result reaches the "Invalid Header" check.
                return offset >= firstBlock.size() ? QByteArray()
                                                   : firstBlock.mid(offset, count);
            },
            fileSize);
    });
}

bool TMpeg3Head::decodeFrom(const ReadAt &readAt, qint64 size)
{
    // The whole size at first; each skipped prefix is later subtracted, so the length estimate
    // counts only audio bytes.
    countedFileSize_ = size;
    if (size < 4) {
        errorText_ = QStringLiteral("Invalid MPEG file");
        return false;
    }
    QByteArray head = readAt(0, 4);
    if (head == "RIFF") {
        // A RIFF file of 1000 bytes reads its header at 70 and counts 930 bytes. Files of 74 bytes
        // or fewer keep "RIFF" as the header.
        if (size > 74) {
            head = readAt(70, 4);
            countedFileSize_ = size - 70;
        } else {
            // The bytes "RIFF" then fail the sync test below.
            errorText_ = QStringLiteral("Invalid MPEG file");
        }
    } else if (head.startsWith("ID3")) {
        // Tag header: "ID3", version (2 bytes), flags, four syncsafe size bytes. The frame
        // header follows the tag and, when the flags announce one, its 10-byte footer.
        const QByteArray rest = readAt(4, 6); // revision, flags, size
        const auto byte = [&rest](int i) { return quint8(rest.at(i)); };
        // Rejects 0xFF in the version bytes and any size byte with its top bit set, since the size
        // bytes hold 7 bits each.
        const bool isTag = rest.size() == 6 && quint8(head.at(3)) != 0xFF && byte(0) != 0xFF
            && byte(2) < 0x80 && byte(3) < 0x80 && byte(4) < 0x80 && byte(5) < 0x80;
        if (isTag) {
            // Syncsafe size, 7 bits per byte: bytes 00 00 02 01 give 2<<7 | 1 = 257. The header
            // then sits at 10 + 257 = 267, or at 277 when flag 0x10 announces a footer.
            const qint64 tagSize = (qint64(byte(2)) << 21) | (qint64(byte(3)) << 14)
                | (qint64(byte(4)) << 7) | qint64(byte(5));
            const qint64 offset = 10 + tagSize + ((byte(1) & 0x10) ? 10 : 0);
            // A tag claiming to reach past the file end leaves no header bytes.
            head = offset < size ? readAt(offset, 4) : QByteArray();
            countedFileSize_ = size - offset;
        }
    }
    if (head.size() < 4) {
        errorText_ = QStringLiteral("Invalid Header");
        return false;
    }
    const auto b = [&head](int i) { return quint16(quint8(head.at(i))); };
    // high_ holds file bytes 0 and 1, low_ bytes 2 and 3.
    high_ = quint16(b(0) << 8 | b(1));
    low_ = quint16(b(2) << 8 | b(3));
    SetBits();
    return decode();
}

void TMpeg3Head::SetBits()
{
    guarded("mp3Unit/SetBits", [&] {
        // bits_[k] is bit k of the 32-bit header counted from its least significant bit, so
        // bits_[31] is the top bit of the first byte.
        for (int k = 0; k < 16; ++k) {
            bits_[k] = (low_ >> k) & 1;
            bits_[k + 16] = (high_ >> k) & 1;
        }
    });
}

bool TMpeg3Head::decode()
{
    // The frame sync: the top 11 header bits must all be set.
    if ((high_ & 0xFFE0) != 0xFFE0) {
        errorText_ = QStringLiteral("Invalid Header");
        return false;
    }
    errorText_.clear();
    const auto bit = [this](int k) { return int(bits_[k]); };
    // Bits 20 and 19 give 1 and 1 for MPEG 1 (class 0), 1 and 0 for MPEG 2 (class 1). Bit 20 clear
    // means MPEG 2.5, which shares class 1's bit-rate table.
    if (bit(20)) {
        versionClass_ = 1 - bit(19);
        mpeg25_ = 0;
    } else {
        versionClass_ = 1;
        mpeg25_ = 1;
    }
    // Layer code 3 gives layer 1, 2 gives 2, 1 gives 3, and the reserved 0 gives 4.
    layer_ = 4 - (2 * bit(18) + bit(17));
    bitRateIndex_ = (low_ >> 12) & 0xF;
    // The reserved code 3 records an error, but decoding goes on. Outside MPEG 2.5 it indexes 3
    // for MPEG 1 or 6 for MPEG 2, both inside the nine-entry table.
    const int f = 2 * bit(11) + bit(10);
    if (f == 3)
        errorText_ = QStringLiteral("Stream Error!");
    // MPEG 2.5 has its own three frequencies (11025, 12000, 8000 Hz); the reserved code 3
    // falls back to the first of them.
    if (mpeg25_)
        frequencyIndex_ = f == 3 ? 6 : 6 + f;
    else
        frequencyIndex_ = f + 3 * versionClass_;
    // The bit is clear when a CRC follows the header.
    protection_ = 1 - bit(16);
    padding_ = bit(9);
    privateBit_ = bit(8);
    channelMode_ = 2 * bit(7) + bit(6);
    modeExtension_ = 2 * bit(5) + bit(4);
    copyright_ = bit(3);
    original_ = bit(2);
    emphasisHigh_ = bit(1);
    emphasisLow_ = bit(0);
    // Free format only records the error text; the table then gives 0 kbps and the later steps
    // still run.
    if (bitRateIndex_ == 0)
        errorText_ = QStringLiteral("Free format not Supported");

    // Returns before the table look-up, which has rows only for layers 1 to 3; shown_ keeps the
    // previous header.
    if (layer_ == 4) {
        errorText_ = QStringLiteral("Layer not supported!");
        return false;
    }
    bitRateKbps_ = kBitRates[versionClass_][layer_ - 1][bitRateIndex_];
    frequencyHz_ = kFrequencies[frequencyIndex_];
    const int r = bitRateKbps_;
    const int fr = frequencyHz_;
    // Examples: layer 3 MPEG 1 at 128 kbps and 44100 Hz without padding gives 18432000 / 44100 =
    // 417, minus 4 is 413. Layer 1 at 384 kbps and 48000 Hz gives 96 * 4 - 4 = 380.
    if (layer_ == 1)
        frameSize_ = (r * 12000 / fr + padding_) * 4 - 4;
    else
        frameSize_ = r * 144000 / fr + padding_ - 4;

    // A frame of no bytes (bit rate 0 with padding) gives no estimate at all.
    const qint64 divisor = frameSize_ + 3;
    if (divisor == 0)
        throw Failure(QStringLiteral("frame size 0: no length estimate"));
    // A negative frame size (bit rate 0 on layer 1 or without padding) estimates nothing.
    const qint64 frames = divisor > 0 ? countedFileSize_ / divisor : 0;
    // With frame size 413 the divisor is 416, so 4160000 counted bytes give 10000 frames and 20000
    // half frames.
    const qint64 half = 2 * frames;
    shown_ = Shown{versionClass_, mpeg25_,       layer_,        bitRateKbps_,  frequencyHz_,
                   privateBit_,   channelMode_,  modeExtension_, emphasisHigh_, protection_,
                   copyright_,    original_,     emphasisLow_,  high_,         low_,
                   half,          countedFileSize_};
    // Until the first decode reaches here, every text getter returns an empty string.
    hasShown_ = true;
    // A free-format or reserved-frequency header fills shown_ and the fields, yet returns false.
    return errorText_.isEmpty();
}

QString TMpeg3Head::Version() const
{
    if (!hasShown_)
        return {};
    if (shown_.mpeg25)
        return QStringLiteral("MPEG 2.5");
    return shown_.versionClass == 0 ? QStringLiteral("MPEG 1.0") : QStringLiteral("MPEG 2.0");
}

QString TMpeg3Head::HalfFrames() const
{
    return hasShown_ ? QString::number(shown_.halfFrames) : QString();
}

QString TMpeg3Head::Length() const
{
    if (!hasShown_)
        return {};
    // 20000 half frames give 259 seconds, shown as "4:19"; 4620 give 60 seconds, shown as "1:00"
    // after the single "0" is padded.
    const qint64 seconds = shown_.halfFrames / 77;
    QString secondsText = QString::number(seconds % 60);
    if (getLength(secondsText) == 1)
        secondsText.prepend(QLatin1Char('0'));
    return QString::number(seconds / 60) + QLatin1Char(':') + secondsText;
}

QString TMpeg3Head::Frequency() const
{
    return hasShown_ ? QString::number(shown_.frequency) : QString();
}

QString TMpeg3Head::Layer() const
{
    return hasShown_ ? QStringLiteral("Layer ") + QString::number(shown_.layer) : QString();
}

QString TMpeg3Head::BitRate() const
{
    return hasShown_ ? QString::number(shown_.bitRate) : QString();
}

QString TMpeg3Head::PrivateBit() const
{
    return hasShown_ ? QString::number(shown_.privateBit) : QString();
}

QString TMpeg3Head::Mode() const
{
    return hasShown_ ? QString::fromLatin1(kModes[shown_.channelMode]) : QString();
}

QString TMpeg3Head::ModeExtension() const
{
    return hasShown_ ? QString::number(shown_.modeExtension) : QString();
}

QString TMpeg3Head::EmphasisHigh() const { return hasShown_ ? noYes(shown_.emphasisHigh) : QString(); }
QString TMpeg3Head::Protection() const { return hasShown_ ? noYes(shown_.protection) : QString(); }
QString TMpeg3Head::CopyrightBit() const { return hasShown_ ? noYes(shown_.copyright) : QString(); }
QString TMpeg3Head::OriginalBit() const { return hasShown_ ? noYes(shown_.original) : QString(); }
QString TMpeg3Head::EmphasisLow() const { return hasShown_ ? noYes(shown_.emphasisLow) : QString(); }

QString TMpeg3Head::HeaderHex() const
{
    if (!hasShown_)
        return {};
    // Eight upper-case hex digits, high word first, each zero-padded to four: high 0xFFFB and low
    // 0x9064 give "FFFB9064".
    return QStringLiteral("%1%2")
        .arg(shown_.high, 4, 16, QLatin1Char('0'))
        .arg(shown_.low, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QString TMpeg3Head::FileSize() const
{
    return hasShown_ ? QString::number(shown_.countedFileSize) : QString();
}
