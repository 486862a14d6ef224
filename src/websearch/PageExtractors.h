#pragma once

#include "websearch/EngineHosts.h"

#include <QString>
#include <QStringList>

// Where the extractors hand what they find: candidate songs to check, further result pages
// to fetch, and the end of an engine.
class ExtractionSink
{
public:
    virtual ~ExtractionSink() = default;
    virtual void CheckLink(const QString &link, const QString &name) = 0;
    virtual void startEngine(int engine, const QString &address) = 0;
    virtual void SearchDone(int engine) = 0;
    virtual bool SearchAllDone() const = 0;
    // True when the result list already shows a song of this name.
    virtual bool hasResultCaption(const QString &name) const = 0;
};

// The most of one result page that is read: a longer page is cut there and read as far as it
// came, so an engine sending without end cannot fill the memory.
constexpr qsizetype MaxResultPageBytes = 4 * 1024 * 1024;

// Reads one received result page of an engine. The pages are not parsed as HTML: each engine
// marks its results and its paging with fixed texts on fixed lines.
class PageExtractors
{
public:
    PageExtractors(EngineHosts hosts, ExtractionSink &sink) : hosts_(std::move(hosts)), sink_(sink) { }

    void extract(int engine, const QStringList &lines);
    void ExtractMP3NamesAndLinksFromMp3Bot(const QStringList &lines);
    void ExtractMP3NamesAndLinksFromAudioFind(const QStringList &lines);
    void ExtractMP3NamesAndLinksFromMp3Board(const QStringList &lines);

private:
    EngineHosts hosts_;
    ExtractionSink &sink_;
};
