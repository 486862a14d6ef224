#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One user on line as the database keeps it.
struct OnlineRow
{
    QString key; // lower-case nick
    QString nick;
    quint32 address = 0;
    quint32 reachedAt = 0;
    quint16 sharedFiles = 0;
    quint16 sharedMb = 0;
    quint16 ftpPort = 0;
    quint8 connectionType = 0;
    qint64 lastSeenEpochMs = 0; // wall clock: it must survive the process
    quint64 order = 0;
    bool newNick = false;
    QString instance; // the server the user signed on to; empty in a store of one server
    bool announce = false; // written with a change the other servers must hear of
};

// What the user server keeps beyond its memory: the registered nick names with their salted
// password hashes, and the users on line, so that a restart carries on. The SQLite store serves
// one server and answers at once; the PostgreSQL store is shared by several servers that form
// one network, answers later (its database work runs off the event loop) and tells each server
// what the others changed.
class ServerStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    enum class Check { Unknown, Accepted, WrongPassword, Unavailable };
    enum class Registration { Registered, Full, Taken, Unavailable };

    // Looks a nick up without registering it. `done` runs once on this thread, at once or
    // later; the answers come in the order the questions were asked.
    virtual void check(const QString &nick, const QString &password, std::function<void(Check)> done) = 0;
    // Registers an unknown nick. `Taken` when another server registered it first.
    virtual void registerNick(const QString &nick, const QString &password, std::function<void(Registration)> done) = 0;
    // No room for new nicks.
    virtual bool full() const = 0;
    // Answers before the call returns: then a sign-on is checked when its turn comes; else
    // when it arrives, so that the checks of a burst overlap.
    virtual bool answersAtOnce() const { return true; }
    // False while the database cannot be reached: nothing can be checked or stored.
    virtual bool available() const { return true; }

    // Names this server among those sharing the store, before `load`.
    virtual void setInstance(const QString &) { }
    virtual QString instance() const { return {}; }
    // Every stored user on line, in sign-on order; throws Failure when it cannot.
    virtual QList<OnlineRow> load() = 0;
    // Starts what runs beside the server (reading the others' changes), after `load`.
    virtual void begin() { }
    // Writes `rows` and deletes `removedKeys`. A store that answers at once throws Failure on
    // a fault; the others lose the write and tell of it by becoming unavailable.
    virtual void save(const QList<OnlineRow> &rows, const QStringList &removedKeys) = 0;
    // Drops the users of other servers last seen before `epochMs` (their server is down).
    virtual void sweepOthers(qint64 epochMs) { Q_UNUSED(epochMs); }

Q_SIGNALS:
    // Users of the other servers changed: the current rows of those on line, the keys of
    // those gone.
    void othersChanged(const QList<OnlineRow> &present, const QStringList &goneKeys);
    // Reached again after a loss: every user on line as the database holds them now.
    void reconnected(const QList<OnlineRow> &all);
};
