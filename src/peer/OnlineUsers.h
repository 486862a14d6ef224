#pragma once

#include "peer/FtpSite.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <utility>

// The ordered table of users on line. Entries are appended in arrival order; lookups by nick
// take the first match. One mutex guards the table and the fields of its records, since the
// ping workers read the table and write ping times from their own threads.
class OnlineUsers : public QObject
{
    Q_OBJECT
public:
    enum class NickMatch { Exact, IgnoreCase };

    // The values an announcement carries for one user.
    struct Announcement
    {
        QString nick;
        QString address;
        int sharedFiles = 0;
        int sharedMb = 0;
        int connectionType = 0;
        int ftpPort = 0;
    };

    // Updates the first entry whose nick matches (files, size, type, address, port; its ping
    // fields and file-server login stay), or appends a new record.
    void upsert(const Announcement &user, NickMatch match);
    // Removes the first entry whose nick equals `nick` exactly. The record itself lives on
    // for whoever still refers to it. Returns whether one was removed.
    bool removeExact(const QString &nick);
    // Empties the table (a new profile signs on).
    void clear();

    FtpSitePtr find(const QString &nick, NickMatch match) const;
    // A copy of the table's order; the records are shared, not copied.
    QList<FtpSitePtr> entries() const;
    int count() const;

    // Runs `body` with the table locked; for reading or writing record fields consistently.
    template <typename Body>
    auto withLock(Body &&body) const
    {
        QMutexLocker locker(&mutex_);
        return body(std::as_const(sites_));
    }

    // Sets the ping time of every entry at `address`; for the ping workers.
    void setPingMs(const QString &address, int pingMs);

    struct Totals
    {
        int users = 0;
        qint64 files = 0;
        qint64 mb = 0;
    };
    Totals totals() const;

Q_SIGNALS:
    // Users came, went or were announced again: once the event loop has run on after a burst
    // of changes (a whole user list is one), so what follows sees the table settled. Ping
    // times do not count.
    void changed();

private:
    void noteChange();

    qsizetype indexOf(const QString &nick, NickMatch match) const; // lock held

    mutable QMutex mutex_;
    QList<FtpSitePtr> sites_;
    bool changeNoted_ = false; // a changed() is on its way
};

// The three on-line totals texts for the main window's info labels:
// "2 users", "35 files", "4 Mb".
QStringList onlineTotalsTexts(const OnlineUsers &users);
