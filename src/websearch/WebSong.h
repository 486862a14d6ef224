#pragma once

#include <QString>

// One checked song of a web search: what its link announced and its MPEG header said.
struct WebSong
{
    QString name;
    QString link;
    qint64 size = 0;
    int bitRate = 0;   // kbit/s
    int frequency = 0; // Hz
    bool stereo = false;
    QString folder;

    // The line of the found-songs list: name, link, size, bit rate, frequency, "Stereo"/"Mono",
    // separated by TAB characters.
    QString foundSongLine() const;
};

// How a song meets the user's minimums: 0 meets them, 2 known but below them, 1 bit rate or
// frequency unknown.
struct QualityMinimums
{
    int bitRate = 128;
    int frequencyKhz = 44;
    bool needStereo = true;

    int classOf(const WebSong &song) const;
};

// The kHz column: whole kHz, halves to even ("N/A" below 1 Hz).
QString frequencyText(int frequencyHz);
