/*
 * Keeps the on-line table behind one mutex and batches change notices. Each mutating call edits
 * the list under the lock and releases it; noteChange() then queues at most one changed() until
 * the event loop delivers it. Readers copy out pointers or totals under the same lock. setPingMs
 * edits records in place and queues no notice.
 */
#include "peer/OnlineUsers.h"

#include "core/ErrorLog.h"

void OnlineUsers::upsert(const Announcement &user, NickMatch match)
{
    QMutexLocker locker(&mutex_);
    const qsizetype index = indexOf(user.nick, match);
    if (index < 0) {
        auto site = std::make_shared<TFtpSite>(user.nick, user.address, user.sharedFiles,
                                               user.sharedMb, user.connectionType);
        site->FtpPort = QString::number(user.ftpPort);
        sites_.append(site);
        // noteChange() needs no table lock, so it runs after the lock is released.
        locker.unlock();
        noteChange();
        return;
    }
    // An existing record is edited in place, so whoever holds the same pointer sees the new
    // values. PingMs, PingPending, FtpUser and FtpPassword are left as they were.
    TFtpSite &site = *sites_.at(index);
    site.SharedFiles = user.sharedFiles;
    site.SharedMb = user.sharedMb;
    site.ConnectionType = user.connectionType;
    site.Address = user.address;
    site.FtpPort = QString::number(user.ftpPort);
    locker.unlock();
    noteChange();
}

bool OnlineUsers::removeExact(const QString &nick)
{
    QMutexLocker locker(&mutex_);
    const qsizetype index = indexOf(nick, NickMatch::Exact);
    if (index < 0)
        return false;
    sites_.removeAt(index);
    locker.unlock();
    noteChange();
    return true;
}

void OnlineUsers::clear()
{
    QMutexLocker locker(&mutex_);
    sites_.clear();
    locker.unlock();
    noteChange();
}

void OnlineUsers::noteChange()
{
    // Only the thread that owns the table changes its entries.
    if (std::exchange(changeNoted_, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        // The flag is cleared before the emit, so a change made inside a changed() handler queues
        // a fresh notice.
        changeNoted_ = false;
        Q_EMIT changed();
    }, Qt::QueuedConnection);
}

FtpSitePtr OnlineUsers::find(const QString &nick, NickMatch match) const
{
    QMutexLocker locker(&mutex_);
    const qsizetype index = indexOf(nick, match);
    // Returns nullptr when no nick matches. Otherwise it returns the shared record, which the
    // caller may keep after the lock is released.
    return index < 0 ? nullptr : sites_.at(index);
}

QList<FtpSitePtr> OnlineUsers::entries() const
{
    QMutexLocker locker(&mutex_);
    return sites_;
}

int OnlineUsers::count() const
{
    QMutexLocker locker(&mutex_);
    return int(sites_.size());
}

void OnlineUsers::setPingMs(const QString &address, int pingMs)
{
    QMutexLocker locker(&mutex_);
    for (const FtpSitePtr &site : std::as_const(sites_)) {
        // Every entry with that address gets the same time. No changed() is noted for it.
        if (site->Address == address)
            site->PingMs = pingMs;
    }
}

OnlineUsers::Totals OnlineUsers::totals() const
{
    QMutexLocker locker(&mutex_);
    Totals totals;
    totals.users = int(sites_.size());
    for (const FtpSitePtr &site : std::as_const(sites_)) {
        // Summed as qint64: with 16-bit counts of up to 65535 files per user, a large table can
        // pass the int range.
        totals.files += site->SharedFiles;
        totals.mb += site->SharedMb;
    }
    return totals;
}

qsizetype OnlineUsers::indexOf(const QString &nick, NickMatch match) const
{
    // Both sides lower-cased, as the user server's lists compare them.
    const QString wanted = match == NickMatch::IgnoreCase ? nick.toLower() : nick;
    for (qsizetype i = 0; i < sites_.size(); ++i) {
        const QString &candidate = sites_.at(i)->Nick;
        if ((match == NickMatch::IgnoreCase ? candidate.toLower() : candidate) == wanted)
            return i;
    }
    return -1;
}

QStringList onlineTotalsTexts(const OnlineUsers &users)
{
    return guarded("Timer_UpdateInfoTimer", [&] {
        // All three texts come from one totals() call, so the counts describe the same moment of
        // the table.
        const OnlineUsers::Totals totals = users.totals();
        return QStringList{QString::number(totals.users) + QStringLiteral(" users"),
                           QString::number(totals.files) + QStringLiteral(" files"),
                           QString::number(totals.mb) + QStringLiteral(" Mb")};
    });
}
