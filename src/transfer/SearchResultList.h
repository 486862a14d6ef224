#pragma once

#include "transfer/SearchResult.h"
#include "ui/CaptionedTableModel.h"

#include <QHostAddress>
#include <QList>

#include <functional>

class OnlineUsers;

// The results of the current search (SearchResults) and the rows of the result list: File,
// Size, kb/s, kHz, User, Speed, Ping [msec], Folder. Records arrive with the search answers; a
// record whose user is not on line counts but is not shown. A new search empties both.
class SearchResultList : public CaptionedTableModel
{
    Q_OBJECT
public:
    enum Column { FileColumn, SizeColumn, BitRateColumn, FrequencyColumn, UserColumn, SpeedColumn, PingColumn,
                  FolderColumn, ColumnCount };

    // `maxResults` gives the limit in force (MaxResults), asked at every answer.
    SearchResultList(const OnlineUsers &users, std::function<int()> maxResults, QObject *parent = nullptr);

    // Takes one search answer (the datagram's bytes 3 to the end) that came from `source`.
    // Only the user it names, at that user's own address, may answer: anything else could
    // redirect that user's downloads, so it is dropped and counted. Records stop at MaxResults.
    void AddSearchResult(const QByteArray &text, const QHostAddress &source);
    // Shows the record at `index` of SearchResults as a row (not when its user is not on line).
    void AddExchangeToListView(qsizetype index);
    // A new search: no records, no rows.
    void clear();

    const QList<TSearchResult> &records() const { return SearchResults; }
    bool isFull() const;
    // The record shown in `row`.
    const TSearchResult *recordAt(int row) const;
    // The first record, in arrival order, whose file name is `fileName` (what a double click
    // on a row downloads: the row names its file only).
    const TSearchResult *firstWithFileName(const QString &fileName) const;
    qint64 droppedAnswers() const { return dropped_; }

    // The ping time of `site` was measured: its rows show it.
    void UpdatePingTimeInListViews(const FtpSitePtr &site);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The hidden trace: every answer taken, as one line.
    void traceLine(const QString &line);
    // An answer from a user on line was taken (also one with no record left to show).
    void answerTaken();

private:
    struct Row
    {
        qsizetype record; // index into SearchResults
        QString nick;
        int connectionType;
        int pingMs;
    };

    const OnlineUsers &users_;
    std::function<int()> maxResults_;
    QList<TSearchResult> SearchResults;
    QList<Row> rows_;
    qint64 dropped_ = 0;
};
