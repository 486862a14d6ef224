/*
 * Runs a web search on the engines and the link checks that follow. SearchButtonClick clears the
 * results, starts one page request for each engine and stores the query history. Each answered
 * page is split into lines and handed, with this object, to PageExtractors. EngineDone holds a
 * done flag for each engine and for link checking, and SearchDone sets them; once all are set, the
 * running search ends. InitPages must have read the engine addresses first. Songs the checker
 * finds are classed against the quality settings and added to the results.
 */
#include "websearch/WebSearch.h"

#include "core/Crypt.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ReplyBody.h"
#include "websearch/HttpRequests.h"
#include "websearch/PageText.h"

#include <QFile>
#include <QNetworkReply>

namespace {

const QString Searches = QStringLiteral("Searches");
const QString Options = QStringLiteral("Options");

// An engine request that gets no answer within the progress bar's run counts as failed.
constexpr int EngineTimeOutMs = WebSearch::ProgressTickCount * 1000;

// Surrounding blanks are allowed; any other text that is not a number throws, so a damaged line
// fails InitPages.
int wholeNumber(const QByteArray &line)
{
    bool ok = false;
    const int value = line.trimmed().toInt(&ok);
    if (!ok)
        throw Failure(QStringLiteral("not a whole number: ") + QString::fromLatin1(line));
    return value;
}

} // namespace

WebSearch::WebSearch(IniSettings &settings, QObject *parent)
    : QObject(parent), settings_(settings), checker_(network_, settings), downloads_(network_, settings),
      saver_(results_, downloads_, settings)
{
    checker_.setTargets(&targets_);
    downloads_.setTargets(&targets_);
    progressTimer_.setInterval(1000);
    connect(&progressTimer_, &QTimer::timeout, this, &WebSearch::ProgressTimerTimer);
    connect(&checker_, &LinkChecker::songFound, this, [this](const WebSong &song) {
        // The minimums are read for each found song, so changed settings apply to the next one.
        guarded("AddHTTPToListView", [&] {
            QualityMinimums minimums;
            minimums.needStereo = settings_.readBool(Options, QStringLiteral("NeedStereo"), true);
            minimums.bitRate = settings_.readString(Options, QStringLiteral("MinBitrate"), QStringLiteral("128")).toInt();
            minimums.frequencyKhz = settings_.readString(Options, QStringLiteral("MinFrequency"), QStringLiteral("44")).toInt();
            results_.AddHTTPToListView(song, minimums.classOf(song));
            Q_EMIT foundCountChanged(foundCount());
        });
    });
    connect(&checker_, &LinkChecker::allDone, this, [this] { SearchDone(LinkChecking); });
}

WebSearch::~WebSearch()
{
    // Disconnecting before abort keeps the finished handlers from running on an object being
    // destroyed.
    for (QNetworkReply *reply : std::as_const(SearchClients)) {
        reply->disconnect(this);
        reply->abort();
    }
}

bool WebSearch::InitPages(const QString &dataFile, bool *emptyFile)
{
    // Reset before reading, so a failed read does not leave an earlier empty flag standing.
    dataFileEmpty_ = false;
    if (emptyFile)
        *emptyFile = false;
    return guarded("InitPages", [&] {
        QFile file(dataFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("cannot open ") + dataFile);
        // A final line break leaves an empty last piece, which is dropped; the trailing CR is
        // stripped so CR LF files read the same.
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        // An empty file is reported through emptyFile, so the caller can tell it apart from an
        // unreadable one.
        if (lines.isEmpty()) {
            dataFileEmpty_ = true;
            if (emptyFile)
                *emptyFile = true;
            return false;
        }
        const auto plain = [&lines](int index) {
            if (index >= lines.size())
                throw Failure(QStringLiteral("Cadenzo.dat is too short"));
            return Descramble(lines.at(index));
        };
        wholeNumber(plain(0));
        wholeNumber(plain(3));
        QStringList prefixes;
        for (int line = 4; line <= 6; ++line)
            prefixes << QString::fromUtf8(plain(line)).trimmed();
        setHosts(EngineHosts::fromQueryPrefixes(prefixes));
        return true;
    });
}

void WebSearch::setHosts(const EngineHosts &hosts)
{
    hosts_ = hosts;
    QStringList engineHosts;
    for (const QString &prefix : hosts.queryPrefixes)
        engineHosts << QUrl(prefix, QUrl::TolerantMode).host();
    targets_.setEngineHosts(engineHosts);
}

void WebSearch::InitWebSearch()
{
    guarded("InitWebSearch", [&] {
        // The history is restored from Count, then Search0, Search1 and so on.
        progressTimer_.stop();
        ticks_ = 0;
        const int count = settings_.readInteger(Searches, QStringLiteral("Count"), 0);
        history_.clear();
        for (int i = 0; i < count; ++i)
            history_ << settings_.readString(Searches, QStringLiteral("Search%1").arg(i));
        Q_EMIT historyChanged(history_);
    });
}

QStringList WebSearch::historyWith(const QStringList &history, const QString &query)
{
    // A query already present in any letter case leaves the list and its order unchanged.
    // Otherwise the query goes first and the list is cut to HistorySize entries.
    if (history.contains(query, Qt::CaseInsensitive))
        return history;
    QStringList updated{query};
    updated += history.mid(0, HistorySize - 1);
    return updated;
}

int WebSearch::progressWidth(int frameWidth, int ticks)
{
    // 7 pixels of the frame are not part of the bar. For example, a 107-pixel frame gives 100, and
    // half the ticks give 50. The clamp holds the bar inside the frame once the ticks run past
    // ProgressTickCount, and keeps it at 0 for frames narrower than 7.
    const int width = frameWidth - 7;
    const int w = int(std::lround(double(width) * ticks / ProgressTickCount));
    return std::clamp(w, 0, std::max(width, 0));
}

bool WebSearch::SearchButtonClick(const QString &query)
{
    return guarded("SearchButtonClick", [&] {
        if (query.isEmpty())
            return false;
        setRunning(true);
        results_.clear();
        Q_EMIT foundCountChanged(0);
        ticks_ = 0;
        Q_EMIT progressTicked(0);
        progressTimer_.start();
        // Emptied so that the pages of an earlier search do not block the same pages now.
        requestedPages_.clear();
        const QString encoded = FixMultiQuery(query);
        for (int engine = Mp3Bot; engine <= Mp3Board; ++engine)
            startEngine(engine, hosts_.queryPrefix(engine) + encoded);

        history_ = historyWith(history_, query);
        // One replacement of the settings file for the whole list, not one for each line.
        IniSettings::KeyValues stored{{QStringLiteral("Count"), QString::number(history_.size())}};
        for (int i = 0; i < history_.size(); ++i)
            stored.append({QStringLiteral("Search%1").arg(i), history_.at(i)});
        settings_.writeStrings(Searches, stored);
        Q_EMIT historyChanged(history_);
        return true;
    });
}

bool WebSearch::enterPressed(const QString &query)
{
    return guarded("comboWebSearchKeyPress", [&] {
        // The running search is ended first, so its replies are aborted before the new requests
        // start.
        if (running_)
            AbortButtonClick();
        return SearchButtonClick(query);
    });
}

void WebSearch::startEngine(int engine, const QString &address)
{
    // The array is indexed by engine - 1, so engine numbers start at 1.
    static const char *const tags[] = {"SearchMp3Bot", "SearchAudioFind", "SearchMp3Board"};
    guarded(tags[engine - 1], [&] {
        // A page that names itself or an earlier page as the next one would page for ever.
        const QString page = QString::number(engine) + address;
        if (requestedPages_.contains(page))
            return;
        requestedPages_.insert(page);
        // The engine is marked as not done for each request it starts; SearchDone sets the flag
        // again.
        EngineDone[engine - 1] = false;
        setStatus(Searching);
        network_.setProxy(HttpRequests::proxyFrom(settings_));
        QNetworkRequest request = HttpRequests::pageRequest(QUrl(address, QUrl::TolerantMode));
        if (engine == Mp3Bot && !hosts_.mp3BotReferer.isEmpty())
            request.setRawHeader("Referer", hosts_.mp3BotReferer.toUtf8());
        // A stalled request is aborted after the timeout and then counts as unanswered.
        request.setTransferTimeout(EngineTimeOutMs);
        QNetworkReply *reply = network_.get(request);
        // The engine number stored on the reply lets the completion handler, and the check for
        // pages still fetching, tell which engine the reply serves.
        reply->setProperty("engine", engine);
        SearchClients.append(reply);
        // The collected body is capped at MaxPageBytes; cut() reports whether the cap was reached.
        ReplyBody *body = ReplyBody::attach(reply, MaxPageBytes);
        connect(reply, &QNetworkReply::finished, this, [this, reply, body] { HttpCliItemRequestDone(reply, body); });
    });
}

void WebSearch::HttpCliItemRequestDone(QNetworkReply *reply, const ReplyBody *body)
{
    guarded("HttpCliItemRequestDone", [&] {
        const int engine = reply->property("engine").toInt();
        QStringList lines;
        LoadMemoFromMemoryStream(lines, body->bytes());
        SearchClients.removeOne(reply);
        reply->deleteLater();
        // An engine's error page is still a page its extractor recognises; only a request
        // that got no answer at all fails the engine. A page cut at the size limit is read as
        // far as it came.
        if (body->cut())
            ++cutPages_;
        // A reply counts as answered only with an HTTP status. A cancelled reply also counts if it
        // was cut at the size cap; a timeout or a user abort has no cut, so it ends the engine.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            && (body->cut() || reply->error() != QNetworkReply::OperationCanceledError);
        if (!answered)
            SearchDone(engine);
        else {
            // The host of the reply's final address, after any redirects, is passed to the checker
            // with each link.
            pageHost_ = reply->url().host();
            PageExtractors(hosts_, *this).extract(engine, lines);
        }
        // An engine with no page left to fetch is finished, whatever its last page said.
        const bool fetching = std::any_of(SearchClients.cbegin(), SearchClients.cend(), [engine](QNetworkReply *r) {
            return r->property("engine").toInt() == engine;
        });
        // The flag test avoids a second SearchDone for an engine that was already ended as
        // unanswered.
        if (!fetching && !EngineDone.at(engine - 1))
            SearchDone(engine);
    });
}

void WebSearch::CheckLink(const QString &link, const QString &name)
{
    // Link checking is marked undone only when the checker takes the link; its allDone signal
    // marks it done again.
    if (checker_.CheckLink(link, name, pageHost_))
        EngineDone[LinkChecking - 1] = false;
}

bool WebSearch::hasResultCaption(const QString &name) const { return results_.hasCaption(name); }

void WebSearch::SearchDone(int engine)
{
    guarded("SearchDone", [&] {
        EngineDone.at(engine - 1) = true;
        // Once the search stops, running_ is false, so later calls do not end it again. This also
        // keeps a status of Aborted from being replaced by Finished.
        if (SearchAllDone() && running_) {
            progressTimer_.stop();
            ticks_ = 0;
            Q_EMIT progressTicked(0);
            setStatus(Finished);
            setRunning(false);
        }
    });
}

bool WebSearch::SearchAllDone() const
{
    return std::all_of(EngineDone.cbegin(), EngineDone.cend(), [](bool done) { return done; });
}

void WebSearch::AbortButtonClick()
{
    guarded("AbortButtonClick", [&] {
        setStatus(Aborted);
        ticks_ = 0;
        Q_EMIT progressTicked(0);
        progressTimer_.stop();
        setRunning(false);
        // The list is copied because aborting can run the finished handler, which removes the
        // reply from SearchClients during the loop.
        const QList<QNetworkReply *> clients = SearchClients;
        for (QNetworkReply *reply : clients)
            reply->abort();
        checker_.abortAll();
    });
}

void WebSearch::ProgressTimerTimer()
{
    guarded("ProgressTimerTimer", [&] {
        // The ticks keep counting past ProgressTickCount; progressWidth clamps the bar.
        ++ticks_;
        Q_EMIT progressTicked(ticks_);
    });
}

void WebSearch::setStatus(int textId)
{
    statusTextId_ = textId;
    Q_EMIT statusChanged(textId);
}

void WebSearch::setRunning(bool running)
{
    // runningChanged is emitted only on a real change.
    if (running_ == running)
        return;
    running_ = running;
    Q_EMIT runningChanged(running);
}
