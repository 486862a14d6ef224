#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TLocalSongs;

// The live shared-song database. A scan makes a new database for the folder and runs it
// behind the progress dialog; the old one keeps answering peers until the new one is complete,
// so a search that arrives during a scan never sees half-built lines.
class SongDatabase
{
public:
    // Runs songs.Scan() while showing its progress (a dialog in the windows, lines on standard
    // error in the share node) and returns its result.
    using ScanRunner = std::function<bool(TLocalSongs &songs)>;

    // `dbFileName`: the program folder's "SharedDB.dat". `identity` gives the own nick name and
    // file-server port at the moment of a search (the nick may change with the profile).
    SongDatabase(QString dbFileName, std::function<QString()> nickName, QString sharePort);
    ~SongDatabase();

    // True when a database exists and was made for exactly this folder (letter case counts).
    bool isFor(const QString &sharedFolder) const;

    // Makes and scans the database of `sharedFolder` (ending in "/") through `run`. The new
    // database replaces the old one once the scan ended.
    void scan(const QString &sharedFolder, const ScanRunner &run);

    // The answer to a peer's query: the identity line, then at most `maxLines` of the matching
    // songs; empty while no database exists.
    QList<QByteArray> Search(const QByteArray &query, int minimumFrequency, int minimumBitrate, int maxLines) const;

    // Waits until "SharedDB.zip" of the last scan is in place (it is packed after the scan, in
    // the background): before the file server hands it out.
    void waitForArchive() const;

    quint16 GetCount() const;
    quint16 SharedMB() const;

private:
    QString dbFileName_;
    std::function<QString()> nickName_;
    QString sharePort_;
    std::unique_ptr<TLocalSongs> songs_;
};
