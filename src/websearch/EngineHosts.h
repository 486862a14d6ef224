#pragma once

#include <QString>
#include <QStringList>

// The three engines by number, as each request carries it.
enum WebEngine { Mp3Bot = 1, AudioFind = 2, Mp3Board = 3, LinkChecking = 4 };

// Every host detail of the engines, derived from their query prefixes in "Cadenzo.dat", so
// that pointing the file at another server moves each engine as a whole.
struct EngineHosts
{
    QStringList queryPrefixes; // engines 1-3 at indexes 0-2
    QString mp3BotBase;        // the Mp3Bot host with the path of its further pages
    QString mp3BotReferer;     // the Mp3Bot main page its requests name as Referer
    QString audioFindOwnHost;  // links to this host on AudioFind's pages are its own, not songs

    QString queryPrefix(int engine) const { return queryPrefixes.value(engine - 1); }
    static EngineHosts fromQueryPrefixes(const QStringList &prefixes);
};
