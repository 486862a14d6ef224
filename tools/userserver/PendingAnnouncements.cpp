/*
 * Collects the changes of an announcement window and turns them into datagrams. record and gone
 * first drop the user's waiting record, then take the next number from a counter that keeps
 * growing across clear(), so a user never has more than one record waiting. records_ counts the
 * waiting records, and every other entry in changes_ is a gone notice. datagramsAfter keeps only
 * the changes numbered above a reader's position, puts the gone nicks first and then the records,
 * which packUserRecords groups into user lists.
 */
#include "PendingAnnouncements.h"

#include "peer/Datagrams.h"

#include <algorithm>

using namespace Datagrams;

int PendingAnnouncements::recordsPerDatagram(int maxSize)
{
    // The result is at least one per datagram even when maxSize leaves no room after the header,
    // so the packing loop always moves on.
    return std::max(1, (maxSize - HeaderSize) / UserRecordSize);
}

int PendingAnnouncements::nicksPerDatagram(int maxSize)
{
    return std::max(1, (maxSize - HeaderSize) / NickFieldSize);
}

void PendingAnnouncements::dropRecordOf(const QString &key)
{
    for (qsizetype i = 0; i < changes_.size(); ++i) {
        // Only a record is dropped here; an earlier gone notice with the same key keeps its place
        // and its number.
        if (changes_.at(i).goneNick.isEmpty() && changes_.at(i).key == key) {
            changes_.removeAt(i);
            --records_;
            return;
        }
    }
}

void PendingAnnouncements::record(const QString &key, const QByteArray &encodedRecord)
{
    dropRecordOf(key);
    changes_.append({++number_, key, QString(), encodedRecord});
    ++records_;
}

void PendingAnnouncements::gone(const QString &key, const QString &nick)
{
    dropRecordOf(key);
    changes_.append({++number_, key, nick, QByteArray()});
}

void PendingAnnouncements::clear()
{
    changes_.clear();
    records_ = 0;
}

quint64 PendingAnnouncements::firstNumber() const
{
    // An empty window reports the number the next change will get, so asking for the changes after
    // firstNumber() - 1 yields nothing.
    return changes_.isEmpty() ? number_ + 1 : changes_.first().number;
}

bool PendingAnnouncements::hasGoneAfter(quint64 number) const
{
    return std::any_of(changes_.cbegin(), changes_.cend(), [number](const Change &change) {
        return change.number > number && !change.goneNick.isEmpty();
    });
}

QList<QByteArray> PendingAnnouncements::recordsAfter(quint64 number) const
{
    QList<QByteArray> records;
    for (const Change &change : changes_) {
        if (change.number > number && change.goneNick.isEmpty())
            records.append(change.record);
    }
    return records;
}

QList<QByteArray> PendingAnnouncements::datagramsAfter(quint64 number, int maxSize) const
{
    QStringList gone;
    for (const Change &change : changes_) {
        if (change.number > number && !change.goneNick.isEmpty())
            gone.append(change.goneNick);
    }
    QList<QByteArray> datagrams = gone.isEmpty() ? QList<QByteArray>() : encodeUserGoneSplit(gone, maxSize);
    const QList<QByteArray> records = recordsAfter(number);
    if (!records.isEmpty())
        datagrams += packUserRecords(records, maxSize);
    return datagrams;
}

QList<QByteArray> packUserRecords(const QList<QByteArray> &records, int maxSize)
{
    const int perDatagram = PendingAnnouncements::recordsPerDatagram(maxSize);
    QList<QByteArray> datagrams;
    for (qsizetype at = 0; at < records.size(); at += perDatagram) {
        QByteArray payload;
        const qsizetype end = std::min(records.size(), at + perDatagram);
        payload.reserve((end - at) * UserRecordSize);
        for (qsizetype i = at; i < end; ++i)
            payload.append(records.at(i));
        datagrams.append(encodeFrame(Kind::UserList, payload));
    }
    // With no records there is still one empty user list, so the caller always gets at least one
    // datagram.
    if (datagrams.isEmpty())
        datagrams.append(encodeFrame(Kind::UserList, QByteArray()));
    return datagrams;
}
