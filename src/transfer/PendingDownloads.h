#pragma once

#include <QList>
#include <QString>

class IniSettings;

// One download left pending in the settings file: where it goes, whose song it is and where the
// song is in that user's share.
struct PendingDownload
{
    QString localPath;
    QString nick;
    qint64 size = -1;     // -1 when the entry names none
    QString remoteFolder; // "Rock\Live\", empty at the top of the share
    QString remoteFile;

    // One entry's value: local file, nick, size, -, remote path, each followed by "@=".
    static PendingDownload parse(QString value);
};

// The downloads left pending in section "Downloads" of the settings file ("Download0",
// "Download1", ... up to the first one missing or "0").
class PendingDownloads
{
public:
    explicit PendingDownloads(const IniSettings &settings) : settings_(settings) {}

    QList<PendingDownload> entries() const;

private:
    const IniSettings &settings_;
};
