#pragma once

#include "core/RunState.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class IniSettings;
class Language;
class TClientsReport;
class OnlineUsers;
class SearchResultList;

// The choices of a Var Edoziz search, as indexes into the four lists of the tab, and the values
// they stand for.
struct SearchFloors
{
    static const QList<int> &maxResultsChoices();    // 25, 50, 100, 150, 200, 250, 500
    static const QStringList &bitrateChoices();      // "", "20 kb/s", ... "256 kb/s"
    static const QStringList &frequencyChoices();    // "", "8000 Hz", ... "48000 Hz"
    static int bitrateKbps(int index);               // 0 for the empty entry
    static int frequencyKHz(int index);              // 0 for the empty entry; 44 for "44100 Hz"
    // The index of the choice that `value` names ("128" or "128 kb/s", "44100"), -1 if none.
    static int bitrateIndexOf(const QString &value);
    static int frequencyIndexOf(const QString &value);
    static int maxResultsIndexOf(int count);
};

// The asking side of a Var Edoziz: starts and stops a search of every user on line and keeps
// its results. The tab's buttons and the control socket's "search" and "stop" call the same
// operations.
class PeerSearch : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        IniSettings &settings;
        RunState &state;
        OnlineUsers &users;
        TClientsReport &sender;
    };

    explicit PeerSearch(Parts parts, QObject *parent = nullptr);
    ~PeerSearch() override;

    SearchResultList &results() { return *results_; }

    // How long a search waits, once every user was asked, for an answer before it is done.
    static constexpr int DefaultQuietMs = 15000;
    static constexpr int DoneTextId = 238;      // "Search done: %1 results"
    static constexpr int NoResultsTextId = 239; // "Search done: no results"

    enum class Outcome { Started, ProfileIncomplete, EmptyQuery };
    // A new search for `query` with the choices (indexes into the tab's lists): writes the Max
    // Results choice, sets MaxResults, empties the results and asks every user on line. Nothing
    // is sent when the own profile is incomplete or the query is empty.
    Outcome start(const QString &query, const SearchChoices &choices);
    // No further requests; answers still arriving are still taken.
    void stop();
    bool isRunning() const;
    // The last search ended by itself: every user was asked and the answers stopped.
    bool isDone() const { return done_; }
    // "Search done: N results" in `language` once the search is done, else empty.
    QString doneText(const Language &language) const;
    void setQuietMs(int ms) { quiet_.setInterval(ms); }

Q_SIGNALS:
    // A search started (from the tab or the control socket): the tab shows its query and choices.
    void started(const QString &query, const SearchChoices &choices);
    void stopped();
    // Every user was asked and no answer came for the quiet time: the search is over.
    void finished(int results);

private:
    void everyoneAsked();
    void answerTaken();
    void finish();

    Parts p_;
    SearchResultList *results_;
    QTimer quiet_;
    bool everyoneAsked_ = false;
    bool done_ = false;
};
