/*
 * Formats a checked song as one tab-separated list line, sorts it into one of three quality
 * classes against the user's minimums, and writes a frequency as whole kilohertz.
 */
#include "websearch/WebSong.h"

#include <QStringList>

#include <cmath>

QString WebSong::foundSongLine() const
{
    return QStringList({name, link, QString::number(size), QString::number(bitRate), QString::number(frequency),
                       stereo ? QStringLiteral("Stereo") : QStringLiteral("Mono")})
        .join(u'\t');
}

int QualityMinimums::classOf(const WebSong &song) const
{
    // The frequency is compared in whole kHz after integer division, so 44100 Hz gives 44 and
    // meets a minimum of 44, while 22050 gives 22 and does not.
    if (song.bitRate >= bitRate && song.frequency / 1000 >= frequencyKhz && !(needStereo && !song.stereo))
        return 0;
    return song.bitRate != 0 && song.frequency != 0 ? 2 : 1;
}

QString frequencyText(int frequencyHz)
{
    if (frequencyHz < 1)
        return QStringLiteral("N/A");
    // nearbyint rounds halves to even in the default rounding mode.
    return QString::number(qint64(std::nearbyint(frequencyHz / 1000.0)));
}
