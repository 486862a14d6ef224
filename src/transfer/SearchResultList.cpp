/*
 * Table model of the current search's results. AddSearchResult parses an answer and checks that
 * its nick belongs to an on-line user at the datagram's source address. It then stores the
 * answer's file server details on that user's site and appends records, each with a row, until the
 * MaxResults limit. Records live in SearchResults; each row keeps an index into them plus nick,
 * speed and ping copied under the users' lock, so data and ping updates read the copies. clear
 * empties both.
 */
#include "transfer/SearchResultList.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"

SearchResultList::SearchResultList(const OnlineUsers &users, std::function<int()> maxResults, QObject *parent)
    : CaptionedTableModel({84, 85, 86, 87, 88, 89, 129, 90},
                          {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("kb/s"), QStringLiteral("kHz"),
                           QStringLiteral("User"), QStringLiteral("Speed"), QStringLiteral("Ping [msec]"),
                           QStringLiteral("Folder")},
                          parent),
      users_(users), maxResults_(std::move(maxResults))
{
}

// The limit is read through maxResults_ on every call, so a change applies to the next check.
bool SearchResultList::isFull() const { return SearchResults.size() >= maxResults_(); }

void SearchResultList::AddSearchResult(const QByteArray &text, const QHostAddress &source)
{
    guarded("SearchDB/AddSearchResult", [&] {
        const SearchAnswerText answer = SearchAnswerText::parse(text);
        const FtpSitePtr site = users_.find(answer.nick, OnlineUsers::NickMatch::IgnoreCase);
        // The source is turned into IPv4 dotted text and compared with the site's Address under
        // the users' lock.
        const QString sourceText = QHostAddress(source.toIPv4Address()).toString();
        // An unknown nick gives no site and is dropped as well.
        const bool fromOwner = site && users_.withLock([&](const QList<FtpSitePtr> &) { return site->Address == sourceText; });
        if (!fromOwner) {
            ++dropped_;
            return;
        }
        // The answer's port, account and password replace the site's, so later uses of the site
        // read these values.
        users_.withLock([&](const QList<FtpSitePtr> &) {
            site->FtpPort = answer.ftpPort;
            site->FtpUser = answer.ftpUser;
            site->FtpPassword = answer.ftpPassword;
        });
        Q_EMIT traceLine(QString::fromUtf8(text));
        for (const QByteArray &line : answer.lines) {
            // Checked before each record: with 95 of 100 stored, an answer with 10 lines adds 5.
            if (isFull())
                break; // the rest of this answer is dropped
            SearchResults.append(TSearchResult::create(site, line));
            // The new record is the last one, so its index is size - 1.
            AddExchangeToListView(SearchResults.size() - 1);
        }
        // Reached only after the address check has passed.
        Q_EMIT answerTaken();
    });
}

void SearchResultList::AddExchangeToListView(qsizetype index)
{
    guarded("AddExchangeToListView", [&] {
        const TSearchResult &result = SearchResults.at(index);
        // A record without a site gets no row, so row numbers and record indexes can differ;
        // recordAt maps rows through Row::record.
        if (!result.Site)
            return;
        // Nick, speed and ping are copied while the lock is held.
        const Row row = users_.withLock([&](const QList<FtpSitePtr> &) {
            return Row{index, result.Site->Nick, result.Site->ConnectionType, result.Site->PingMs};
        });
        beginInsertRows({}, int(rows_.size()), int(rows_.size()));
        rows_.append(row);
        endInsertRows();
    });
}

void SearchResultList::clear()
{
    beginResetModel();
    SearchResults.clear();
    rows_.clear();
    endResetModel();
}

const TSearchResult *SearchResultList::recordAt(int row) const
{
    return row >= 0 && row < rows_.size() ? &SearchResults.at(rows_.at(row).record) : nullptr;
}

const TSearchResult *SearchResultList::firstWithFileName(const QString &fileName) const
{
    // Scans every record in arrival order, including those not shown.
    for (const TSearchResult &result : SearchResults) {
        if (result.FileName == fileName)
            return &result;
    }
    return nullptr;
}

void SearchResultList::UpdatePingTimeInListViews(const FtpSitePtr &site)
{
    guarded("UpdatePingTimeInListViews", [&] {
        // Nick and ping are read once under the lock; every row whose nick matches exactly is
        // updated, with one signal per row.
        const auto [nick, pingMs] = users_.withLock([&](const QList<FtpSitePtr> &) {
            return std::pair{site->Nick, site->PingMs};
        });
        for (int row = 0; row < rows_.size(); ++row) {
            if (rows_.at(row).nick != nick)
                continue;
            rows_[row].pingMs = pingMs;
            Q_EMIT dataChanged(index(row, PingColumn), index(row, PingColumn));
        }
    });
}

int SearchResultList::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SearchResultList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    const TSearchResult &result = SearchResults.at(row.record);
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        const bool number = column == SizeColumn || column == BitRateColumn || column == FrequencyColumn || column == PingColumn;
        return number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    if (role == SortRole) {
        switch (column) {
        // A non-numeric size sorts as 0; frequency sorts by rounded kHz, so 44100 and 44056 tie at
        // 44.
        case SizeColumn: return result.SizeText.toLongLong();
        case BitRateColumn: return result.BitRateKbps;
        case FrequencyColumn: return result.frequencyKHz();
        case PingColumn: return row.pingMs;
        default: break;
        }
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    switch (column) {
    case FileColumn: return result.FileName;
    case SizeColumn: return result.SizeText;
    case BitRateColumn: return QString::number(result.BitRateKbps);
    case FrequencyColumn: return QString::number(result.frequencyKHz());
    case UserColumn: return row.nick;
    case SpeedColumn: return connectionTypeName(row.connectionType);
    // A ping of 0 shows blank but still sorts as 0.
    case PingColumn: return row.pingMs != 0 ? QString::number(row.pingMs) : QString();
    case FolderColumn: return result.innermostFolder();
    }
    return {};
}
