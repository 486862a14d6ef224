#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The changes of one announcement window, numbered in the order they happened: users who came
// or changed (their encoded 19-byte records) and users who went (their nicks). A newer record of
// a user replaces the older one still waiting; a gone notice replaces the user's waiting record,
// and it stays even when the user comes back in the same window, so that a list that showed the
// old spelling loses it before the new record arrives.
class PendingAnnouncements
{
public:
    // One datagram's worth: a window is sent at once when it holds this many.
    static int recordsPerDatagram(int maxSize);
    static int nicksPerDatagram(int maxSize);

    void record(const QString &key, const QByteArray &encodedRecord);
    void gone(const QString &key, const QString &nick);
    void clear();

    bool isEmpty() const { return changes_.isEmpty(); }
    int recordCount() const { return records_; }
    int goneCount() const { return int(changes_.size()) - records_; }
    // The number of the latest change (0 before the first); it grows across windows.
    quint64 lastNumber() const { return number_; }
    // The first change of the window (lastNumber() + 1 when it is empty).
    quint64 firstNumber() const;
    bool hasGoneAfter(quint64 number) const;

    // The records that came after change `number`, in order.
    QList<QByteArray> recordsAfter(quint64 number) const;
    // What a user who has seen the changes up to `number` is still to hear: gone notices
    // (kind 1) first, then records (kind 6), in datagrams of at most `maxSize` bytes.
    QList<QByteArray> datagramsAfter(quint64 number, int maxSize) const;

private:
    struct Change
    {
        quint64 number = 0;
        QString key;
        QString goneNick;      // empty for a record
        QByteArray record;     // empty for a gone notice
    };
    void dropRecordOf(const QString &key);

    QList<Change> changes_;
    quint64 number_ = 0;
    int records_ = 0;
};

// Whole 19-byte records packed into user lists (kind 6) of at most `maxSize` bytes.
QList<QByteArray> packUserRecords(const QList<QByteArray> &records, int maxSize);
