/*
 * Runs a search of every on-line user through TClientsReport and decides when that search is over.
 * start checks the query and the profile, stores the Max Results choice in the settings and in
 * RunState, empties the SearchResultList and hands the query with its bit-rate and frequency
 * floors to the sender. When a sender pass leaves no user pending, a single-shot quiet timer
 * starts. Each answer taken restarts it while it runs, and its timeout stops the sender and marks
 * the search done. SearchFloors maps the tab's list indexes to floor values and back.
 */
#include "transfer/PeerSearch.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "peer/ClientsReport.h"
#include "peer/OnlineUsers.h"
#include "transfer/SearchResultList.h"
#include "ui/Language.h"

namespace {

// Index 0 of both lists is the empty "no floor" entry; the choice texts are built from index 1, so
// a text's position equals its value's index.
const QList<int> BitrateValues{0, 20, 24, 32, 48, 56, 64, 98, 112, 128, 160, 192, 256};
const QList<int> FrequencyValues{0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The leading whole number of "128 kb/s" or "128"; -1 when there is none.
int leadingNumber(const QString &text)
{
    bool ok = false;
    // The text before the first space: "128 kb/s" gives 128; "fast" fails and gives -1, which is
    // in neither list, so the IndexOf functions return -1.
    const int value = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? value : -1;
}

} // namespace

const QList<int> &SearchFloors::maxResultsChoices()
{
    static const QList<int> choices{25, 50, 100, 150, 200, 250, 500};
    return choices;
}

const QStringList &SearchFloors::bitrateChoices()
{
    // Built once, on the first call; entry i names BitrateValues[i].
    static const QStringList choices = [] {
        QStringList texts{QString()};
        for (qsizetype i = 1; i < BitrateValues.size(); ++i)
            texts << QStringLiteral("%1 kb/s").arg(BitrateValues.at(i));
        return texts;
    }();
    return choices;
}

const QStringList &SearchFloors::frequencyChoices()
{
    static const QStringList choices = [] {
        QStringList texts{QString()};
        for (qsizetype i = 1; i < FrequencyValues.size(); ++i)
            texts << QStringLiteral("%1 Hz").arg(FrequencyValues.at(i));
        return texts;
    }();
    return choices;
}

// An out-of-range index gives 0, the same as the empty entry.
int SearchFloors::bitrateKbps(int index) { return BitrateValues.value(index, 0); }

// Integer division: 44100 gives 44, 22050 gives 22, 8000 gives 8.
int SearchFloors::frequencyKHz(int index) { return FrequencyValues.value(index, 0) / 1000; }

// "0" finds index 0, the empty entry.
int SearchFloors::bitrateIndexOf(const QString &value) { return int(BitrateValues.indexOf(leadingNumber(value))); }

int SearchFloors::frequencyIndexOf(const QString &value) { return int(FrequencyValues.indexOf(leadingNumber(value))); }

int SearchFloors::maxResultsIndexOf(int count) { return int(maxResultsChoices().indexOf(count)); }

PeerSearch::PeerSearch(Parts parts, QObject *parent)
    : QObject(parent), p_(parts),
      results_(new SearchResultList(parts.users, [this] { return p_.state.MaxResults; }, this))
{
    // The sender reads the own nick and whether the results are full through these callbacks, each
    // time from the current state.
    p_.sender.setOwnNick([this] { return p_.state.profile.nickName; });
    p_.sender.setResultsFull([this] { return results_->isFull(); });
    quiet_.setObjectName(QStringLiteral("SearchQuietTimer"));
    quiet_.setSingleShot(true);
    quiet_.setInterval(DefaultQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] { guarded("SearchQuietTimer", [&] { finish(); }); });
    // A pass counts as everyone being asked only when no user is left pending.
    connect(&p_.sender, &TClientsReport::passSent, this, [this] {
        if (p_.sender.pendingCount() == 0)
            everyoneAsked();
    });
    connect(results_, &SearchResultList::answerTaken, this, &PeerSearch::answerTaken);
}

PeerSearch::~PeerSearch() = default;


PeerSearch::Outcome PeerSearch::start(const QString &query, const SearchChoices &choices)
{
    if (query.trimmed().isEmpty())
        return Outcome::EmptyQuery;
    if (!p_.state.profile.isComplete())
        return Outcome::ProfileIncomplete;
    // Out-of-range indexes are clamped: 9 gives 6 (500), and -3 gives 0 (25).
    const int maxIndex = std::clamp(choices.maxResultsIndex, 0, int(SearchFloors::maxResultsChoices().size()) - 1);
    // Spelt as it always was; keys are found without regard to case.
    p_.settings.writeInteger(QStringLiteral("General_Options"), QStringLiteral("MaxSearchResultsINdex"), maxIndex);
    p_.state.MaxResults = SearchFloors::maxResultsChoices().at(maxIndex);
    p_.state.searchChoices = choices;
    p_.state.searchChoices.maxResultsIndex = maxIndex;
    // The list is emptied, the old wait is stopped and both flags are cleared before anything is
    // sent. Answers then land in an empty list, and neither an old timeout nor an old done state
    // can end the new search.
    results_->clear();
    quiet_.stop();
    everyoneAsked_ = done_ = false;
    // The floors come from the unclamped indexes; an out-of-range index gives 0. A minFrequency of
    // 8 gives 44 kHz.
    p_.sender.SearchClients(p_.users.entries(), query.toUtf8(), SearchFloors::frequencyKHz(choices.minFrequency),
                            SearchFloors::bitrateKbps(choices.minBitrate), choices.minSpeed);
    // Emits the stored choices, whose maxResultsIndex is the clamped one.
    Q_EMIT started(query, p_.state.searchChoices);
    return Outcome::Started;
}

void PeerSearch::stop()
{
    // done_ is left false and finished is not emitted, so doneText stays empty after a stop.
    quiet_.stop();
    p_.sender.stopSearch();
    Q_EMIT stopped();
}

bool PeerSearch::isRunning() const { return p_.sender.isSearching(); }

QString PeerSearch::doneText(const Language &language) const
{
    if (!done_)
        return {};
    // Counts the rows shown.
    const int count = results_->rowCount();
    return count == 0 ? language.Translate(NoResultsTextId) : language.Translate(DoneTextId).arg(count);
}

void PeerSearch::everyoneAsked()
{
    // The pass timer keeps running over an empty list; only the first empty pass starts the wait.
    if (everyoneAsked_ || done_)
        return;
    everyoneAsked_ = true;
    quiet_.start();
}

void PeerSearch::answerTaken()
{
    // Only an answer that arrives during the wait prolongs it; earlier answers do not start the
    // timer.
    if (quiet_.isActive())
        quiet_.start();
}

void PeerSearch::finish()
{
    // The sender is stopped before done_ is set and finished carries the row count.
    p_.sender.stopSearch();
    done_ = true;
    Q_EMIT finished(results_->rowCount());
}
