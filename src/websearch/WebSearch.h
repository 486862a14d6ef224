#pragma once

#include "websearch/EngineHosts.h"
#include "websearch/LinkChecker.h"
#include "websearch/LinkTargets.h"
#include "websearch/PageExtractors.h"
#include "websearch/WebDownloads.h"
#include "websearch/WebResults.h"
#include "websearch/WebSongSaver.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>

class IniSettings;
class QNetworkReply;
class ReplyBody;

// The web search: sends a query to the three engines at once, hands their pages to the
// extractors, the candidates to the link checker and the checked songs to the result list,
// keeps the query history and decides when the search is over. Everything runs on the thread
// of the event loop; the windows show its state through the signals.
class WebSearch : public QObject, private ExtractionSink
{
    Q_OBJECT

public:
    static constexpr int HistorySize = 11;
    static constexpr int ProgressTickCount = 180;
    // A result page longer than this is cut there; the search goes on with its beginning.
    static constexpr qsizetype MaxPageBytes = MaxResultPageBytes;
    // The language texts of the status line.
    enum StatusText { Searching = 125, Finished = 35, Aborted = 10 };

    WebSearch(IniSettings &settings, QObject *parent = nullptr);
    ~WebSearch() override;

    // Loads the engines' query prefixes from the data file. False when it could not be read
    // or is damaged (logged); `emptyFile` tells a file that exists but holds no line.
    bool InitPages(const QString &dataFile, bool *emptyFile = nullptr);
    // The last InitPages found the data file without a line: the user is told to reinstall.
    bool dataFileEmpty() const { return dataFileEmpty_; }
    void setHosts(const EngineHosts &hosts);
    const EngineHosts &hosts() const { return hosts_; }
    // Loads the query history.
    void InitWebSearch();

    // Starts a search; false (and nothing starts) for an empty query.
    bool SearchButtonClick(const QString &query);
    // Enter in the query box: a running search is aborted, then the query searched.
    bool enterPressed(const QString &query);
    void AbortButtonClick();

    bool running() const { return running_; }
    int statusTextId() const { return statusTextId_; }
    int ProgressTicks() const { return ticks_; }
    int foundCount() const { return int(results_.songs().size()); }
    // Links and downloads refused for their address since the program started.
    int refusedLinks() const { return targets_.refusals(); }
    LinkTargets &targets() { return targets_; }
    // Result pages cut at MaxPageBytes since the program started.
    int cutPages() const { return cutPages_; }
    const QStringList &history() const { return history_; }
    WebResults &results() { return results_; }
    QNetworkAccessManager &network() { return network_; }
    WebDownloads &downloads() { return downloads_; }
    WebSongSaver &saver() { return saver_; }
    IniSettings &settings() { return settings_; }
    bool SearchAllDone() const override;

    // The width of the progress bar in a frame of `frameWidth` pixels after `ticks` ticks.
    static int progressWidth(int frameWidth, int ticks);
    // The history after searching `query`: a new query goes on top, the oldest beyond 11
    // entries drops out; one already there (in any letter case of A-Z) changes nothing.
    static QStringList historyWith(const QStringList &history, const QString &query);

Q_SIGNALS:
    void runningChanged(bool running);
    void statusChanged(int textId);
    void progressTicked(int ticks);
    void historyChanged(const QStringList &history);
    void foundCountChanged(int count);

private:
    void startEngine(int engine, const QString &address) override;
    void CheckLink(const QString &link, const QString &name) override;
    void SearchDone(int engine) override;
    bool hasResultCaption(const QString &name) const override;

    void HttpCliItemRequestDone(QNetworkReply *reply, const ReplyBody *body);
    void setStatus(int textId);
    void setRunning(bool running);
    void ProgressTimerTimer();

    IniSettings &settings_;
    QNetworkAccessManager network_;
    EngineHosts hosts_;
    std::array<bool, 4> EngineDone{true, true, true, true};
    QList<QNetworkReply *> SearchClients;
    QSet<QString> requestedPages_; // engine number and address, per search
    QString pageHost_;             // the host of the page being read
    LinkTargets targets_;
    WebResults results_;
    LinkChecker checker_;
    WebDownloads downloads_;
    WebSongSaver saver_;
    QTimer progressTimer_;
    QStringList history_;
    int ticks_ = 0;
    int cutPages_ = 0;
    int statusTextId_ = 0;
    bool running_ = false;
    bool dataFileEmpty_ = false;
};
