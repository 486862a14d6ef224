#pragma once

// Real MP3 files made by lame for the web search tests, and the loopback address of the test.

#include "../support/Mp3Maker.h"

#include <QFile>
#include <QHostAddress>

namespace WebFixtures {

inline QHostAddress bindAddress()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")));
}

// An encoded tone; empty when lame failed.
inline QByteArray mp3(const QString &folder, int rate, const QStringList &options, double seconds)
{
    const QString path = folder + QStringLiteral("tone%1.mp3").arg(QString::number(qHash(options.join(u' ') + QString::number(rate) + QString::number(seconds))));
    if (!Mp3Maker::make(path, rate, options.contains(QStringLiteral("m")) ? 1 : 2, options, seconds))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file behind an ID3v2 tag of `tagBytes` bytes of padding.
inline QByteArray withId3Tag(const QByteArray &song, int tagBytes)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0})
        tag.append(char((tagBytes >> shift) & 0x7F));
    return tag + QByteArray(tagBytes, '\0') + song;
}

} // namespace WebFixtures
