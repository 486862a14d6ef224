#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Reads the four-byte MPEG audio frame header of one file and decodes it into numbers and
// display texts. The header is taken from a fixed place: the first bytes of the file, bytes 70
// to 73 of a RIFF file, or the first bytes after a leading ID3v2 tag (and its footer). No frame
// is searched for, so a file costs one open and one to three short reads.
//
// One reader is reused for any number of files; every call overwrites the fields. The text
// properties are meaningful only after a call that returned true.
class TMpeg3Head
{
public:
    TMpeg3Head();

    // Decodes the file directory + fileName (the caller supplies the separator). The file is
    // opened read-only and closed on every path.
    bool getHeader(const QString &directory, const QString &fileName);
    // The same for a file named relative to an open folder (the shared-folder walk). A walk
    // that has just seen the regular file passes its size.
    bool getHeaderAt(int directoryFd, const QByteArray &localName, qint64 knownSize = -1);
    // The same for a regular file the caller has opened (and keeps) and knows the size of.
    bool getHeaderOf(int fd, qint64 size);
    // The same for bytes already in memory: the first block of a file of fileSize bytes. Bytes
    // the header needs beyond the block (a tag longer than the block) read as "Invalid Header".
    bool getHeaderFromBytes(const QByteArray &firstBlock, qint64 fileSize);

    // True when the last call failed because the file could not be opened or read (as opposed
    // to a file that was read but holds no valid header).
    bool fileUnreadable() const { return unreadable_; }

    // Text properties.
    // Text properties. They show the last header that was decoded far enough (they are
    // formatted when asked for, so a scan that needs none of them does not pay for them).
    QString ErrorText() const { return errorText_; }
    QString Version() const;
    QString HalfFrames() const;
    QString Length() const;
    QString Frequency() const;
    QString Layer() const;
    QString BitRate() const;
    QString PrivateBit() const;
    QString Mode() const;
    QString ModeExtension() const;
    QString EmphasisHigh() const;
    QString Protection() const;
    QString CopyrightBit() const;
    QString OriginalBit() const;
    QString EmphasisLow() const;
    QString HeaderHex() const;
    QString FileSize() const;

    // Decoded fields of the last header.
    int versionClass() const { return versionClass_; } // 0 MPEG 1, 1 MPEG 2 or 2.5
    int mpeg25() const { return mpeg25_; }
    int layer() const { return layer_; } // 1 to 3, 4 for the reserved layer code
    int protection() const { return protection_; } // 1 when a CRC follows the header
    int bitRateIndex() const { return bitRateIndex_; }
    int frequencyIndex() const { return frequencyIndex_; }
    int padding() const { return padding_; }
    int privateBit() const { return privateBit_; }
    int channelMode() const { return channelMode_; } // 0 stereo, 1 joint, 2 dual, 3 mono
    int modeExtension() const { return modeExtension_; }
    int copyrightBit() const { return copyright_; }
    int originalBit() const { return original_; }
    int emphasisLowBit() const { return emphasisLow_; }
    int emphasisHighBit() const { return emphasisHigh_; }
    qint64 countedFileSize() const { return countedFileSize_; }
    quint16 headerHigh() const { return high_; }
    quint16 headerLow() const { return low_; }
    bool bit(int k) const { return k >= 0 && k < 32 && bits_[k]; }
    int frameSize() const { return frameSize_; } // bytes, not counting the 4-byte header
    int bitRateKbps() const { return bitRateKbps_; }
    int frequencyHz() const { return frequencyHz_; }
    bool isMono() const { return channelMode_ == 3; }

    // The character count of a text, as used to pad the seconds of Length.
    static int getLength(const QString &text) { return int(text.size()); }

private:
    // Reads up to `count` bytes at `offset`; fewer at the end of the data; throws when the
    // data cannot be read.
    using ReadAt = std::function<QByteArray(qint64 offset, int count)>;

    bool decodeFrom(const ReadAt &readAt, qint64 size);
    bool decodeOpen(int fd, qint64 size);
    void SetBits();
    bool decode();

    bool unreadable_ = false;
    int versionClass_ = 0;
    int mpeg25_ = 0;
    int layer_ = 0;
    int protection_ = 0;
    int bitRateIndex_ = 0;
    int frequencyIndex_ = 0;
    int padding_ = 0;
    int privateBit_ = 0;
    int channelMode_ = 0;
    int modeExtension_ = 0;
    int copyright_ = 0;
    int original_ = 0;
    int emphasisLow_ = 0;
    int emphasisHigh_ = 0;
    qint64 countedFileSize_ = 0;
    quint16 high_ = 0;
    quint16 low_ = 0;
    bool bits_[32] = {};
    int frameSize_ = 0;
    int bitRateKbps_ = 0;
    int frequencyHz_ = 0;

    // What the text properties show: the fields of the last header whose texts were set.
    struct Shown
    {
        int versionClass = 0;
        int mpeg25 = 0;
        int layer = 0;
        int bitRate = 0;
        int frequency = 0;
        int privateBit = 0;
        int channelMode = 0;
        int modeExtension = 0;
        int emphasisHigh = 0;
        int protection = 0;
        int copyright = 0;
        int original = 0;
        int emphasisLow = 0;
        quint16 high = 0;
        quint16 low = 0;
        qint64 halfFrames = 0;
        qint64 countedFileSize = 0;
    };

    QString errorText_;
    Shown shown_;
    bool hasShown_ = false;
};
