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
    QString value() const;
};

// The downloads left pending in section "Downloads" of the settings file ("Download0",
// "Download1", ... up to the first one missing or "0"). A download asked of a user who is off
// line waits here until the user is back; it leaves the section once its file has arrived, or
// when the user gives up the wait.
class PendingDownloads
{
public:
    explicit PendingDownloads(IniSettings &settings) : settings_(settings) {}

    QList<PendingDownload> entries() const;
    // Appends `entry`, unless an entry writes its local file already.
    void add(const PendingDownload &entry);
    // Takes out the entries that write `localPath`; the later ones move up so that none is cut
    // off from the list. Whether there was one.
    bool remove(const QString &localPath);

private:
    IniSettings &settings_;
};
