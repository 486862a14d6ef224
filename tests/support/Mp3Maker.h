#pragma once

// Real MP3 files for the library tests, made by lame from a short generated tone.

#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>

namespace Mp3Maker {

// A 16-bit PCM WAVE file holding `seconds` of a tone.
inline QByteArray wave(int rate, int channels, double seconds)
{
    const int frames = int(rate * seconds);
    QByteArray data;
    data.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(8000 * std::sin(i * 2 * M_PI * 440.0 / rate));
        for (int c = 0; c < channels; ++c) {
            data.append(char(sample & 0xFF));
            data.append(char((sample >> 8) & 0xFF));
        }
    }
    const auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    return "RIFF" + le32(quint32(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1)
        + le16(quint16(channels)) + le32(quint32(rate)) + le32(quint32(rate * channels * 2))
        + le16(quint16(channels * 2)) + le16(16) + "data" + le32(quint32(data.size())) + data;
}

// Encodes a tone at `rate` Hz into `path` with the extra lame options; true on success.
inline bool make(const QString &path, int rate, int channels, const QStringList &options,
                 double seconds = 0.3)
{
    const QString wavePath = path + QStringLiteral(".wav");
    if (!writeFile(wavePath, wave(rate, channels, seconds)))
        return false;
    QStringList args{QStringLiteral("--quiet"), QStringLiteral("--resample"),
                     QString::number(rate / 1000.0)};
    args << options << wavePath << path;
    const int code = runProgram(QStringLiteral("lame"), args);
    QFile::remove(wavePath);
    return code == 0;
}

// Turns a file that starts with an ID3v2 tag into one whose tag announces a footer (flags bit
// 0x10, version 2.4) and carries the 10-byte "3DI" footer right after the tag.
inline QByteArray withId3Footer(const QByteArray &tagged)
{
    if (!tagged.startsWith("ID3") || tagged.size() < 10)
        return {};
    QByteArray header = tagged.left(10);
    header[3] = 4;
    header[5] = char(header.at(5) | 0x10);
    const qint64 size = (qint64(header.at(6)) << 21) | (qint64(header.at(7)) << 14)
        | (qint64(header.at(8)) << 7) | qint64(header.at(9));
    QByteArray footer = header;
    footer.replace(0, 3, "3DI");
    return header + tagged.mid(10, size) + footer + tagged.mid(10 + size);
}

} // namespace Mp3Maker
