#pragma once

#include "peer/FtpSite.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One song offered by a peer, made from one line of its song database (an answer to a search,
// or a line of a fetched library): what the result lists show and what a download is made from.
class TSearchResult
{
public:
    // The record of one database line (path TAB size TAB bit rate TAB frequency TAB channels,
    // the path with "\" between folders) offered by `site` (may be none).
    static TSearchResult create(FtpSitePtr site, const QByteArray &line);

    FtpSitePtr Site;
    QString FileName;
    QString Folder; // "Rock\Live\": each folder followed by "\"; empty at the top of the share
    QString SizeText;
    int FrequencyHz = 0;
    int BitRateKbps = 0;
    bool Stereo = false;

    // The innermost folder name ("Live" for "Rock\Live\"), empty at the top of the share.
    QString innermostFolder() const;
    // The frequency in kHz rounded to the nearest whole number (44100 gives 44).
    int frequencyKHz() const;
};

// The text of one search answer datagram: the answering user's identity line (nick, file
// server port, account, password, TAB between them), then one song line per CR. Text after the
// last CR is no line. Throws Failure when there is no CR at all.
struct SearchAnswerText
{
    QString nick;
    QString ftpPort;
    QString ftpUser;
    QString ftpPassword;
    QList<QByteArray> lines;

    static SearchAnswerText parse(const QByteArray &text);
};
