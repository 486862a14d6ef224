/*
 * Keeps the registered nicks and the users on line in PostgreSQL, shared by several servers.
 * PgStore runs on its owner's thread and hands each request to PgWorker as a lambda through run().
 * run() sends the result back together with the registered count and any lost-connection text.
 * Writes add rows to the changes table while holding one advisory lock, and poll reads the other
 * servers' changes after the worker's last position. After a loss the store answers Unavailable,
 * drops writes and retries every second until a fresh snapshot goes out through reconnected.
 */
#include "PgStore.h"

#include "PasswordHash.h"
#include "PgConnection.h"
#include "core/ErrorLog.h"

#include <QSet>

#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace {
// Each statement that writes changes takes this lock first and holds it to its commit, so that
// the changes commit in the order of their numbers: a reader that has seen number n has seen
// everything before it.
constexpr const char *LockChanges = "SELECT pg_advisory_xact_lock(7356001)";
// Taken by open(), so that servers starting together run the migrations one at a time.
constexpr const char *LockSchema = "SELECT pg_advisory_xact_lock(7356002)";

// The schema, one step per version; a database made by an older server is brought up to date.
const char *const Migrations[] = {
    // 1
    "CREATE TABLE users ("
    " nick text PRIMARY KEY," // lower-case
    " salt bytea NOT NULL,"
    " hash bytea NOT NULL,"
    " registered timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE online ("
    " key text PRIMARY KEY,"
    " nick text NOT NULL,"
    " address bigint NOT NULL,"
    " reached_at bigint NOT NULL,"
    " shared_files integer NOT NULL,"
    " shared_mb integer NOT NULL,"
    " ftp_port integer NOT NULL,"
    " connection_type integer NOT NULL,"
    " last_seen_ms bigint NOT NULL,"
    " sign_on_order bigint NOT NULL,"
    " new_nick boolean NOT NULL,"
    " instance text NOT NULL);"
    "CREATE INDEX online_by_last_seen ON online (last_seen_ms);"
    "CREATE TABLE changes ("
    " seq bigserial PRIMARY KEY,"
    " instance text NOT NULL," // who wrote it; empty when a server swept another's users
    " key text NOT NULL,"
    " at timestamptz NOT NULL DEFAULT now());",
};
// open() runs the steps from the stored version onward by index, so a new step must be appended at
// the end of Migrations.
constexpr int SchemaVersion = int(std::size(Migrations));

// onlineRow reads these columns by position. poll prefixes each one with o. by replacing every ",
// ", so the list must keep that separator.
constexpr const char *OnlineColumns = "key, nick, address, reached_at, shared_files, shared_mb, ftp_port,"
                                      " connection_type, last_seen_ms, sign_on_order, new_nick, instance";

// A text array literal: {"a","b"}, with quotes and backslashes escaped.
QByteArray textArray(const QStringList &items)
{
    // Each element is quoted, so commas, braces and empty strings stay inside one element.
    // Escaping is done on the UTF-8 bytes. Example: the items ab and x"y give {"ab","x\"y"}.
    QByteArray out("{");
    for (const QString &item : items) {
        // Until the first element is added, out holds only the brace, so a size above 1 means a
        // comma is due.
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (const char c : item.toUtf8()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + '}';
}

template<typename T>
QByteArray numberArray(const QList<T> &items)
{
    QByteArray out("{");
    for (const T &item : items) {
        if (out.size() > 1)
            out += ',';
        out += QByteArray::number(item);
    }
    return out + '}';
}

QByteArray boolArray(const QList<bool> &items)
{
    QByteArray out("{");
    for (const bool item : items) {
        if (out.size() > 1)
            out += ',';
        // PostgreSQL reads t and f as boolean literals inside an array.
        out += item ? 't' : 'f';
    }
    return out + '}';
}

// Both go as text parameters, numbers as their decimal digits, and the server casts them to the
// column's type.
PgConnection::Parameter text(const QString &value) { return {value.toUtf8(), false}; }
PgConnection::Parameter number(qint64 value) { return {QByteArray::number(value), false}; }

// A row of `OnlineColumns` from column `first` on.
OnlineRow onlineRow(const PgConnection::Result &result, int row, int first)
{
    OnlineRow out;
    out.key = result.text(row, first);
    out.nick = result.text(row, first + 1);
    // save() wrote these numbers from fields of the same types, so the narrowing casts get the
    // same values back.
    out.address = quint32(result.number(row, first + 2));
    out.reachedAt = quint32(result.number(row, first + 3));
    out.sharedFiles = quint16(result.number(row, first + 4));
    out.sharedMb = quint16(result.number(row, first + 5));
    out.ftpPort = quint16(result.number(row, first + 6));
    out.connectionType = quint8(result.number(row, first + 7));
    out.lastSeenEpochMs = result.number(row, first + 8);
    out.order = quint64(result.number(row, first + 9));
    // In a text result PostgreSQL writes a boolean as t or f.
    out.newNick = result.bytes(row, first + 10) == "t";
    out.instance = result.text(row, first + 11);
    return out;
}
} // namespace

// The database side: owns the connection and runs on the store's thread. Each call either works
// or, when the connection is lost, says so and leaves the rest to a reconnect.
class PgWorker : public QObject
{
public:
    explicit PgWorker(const QString &connection) : connection_(connection) { }

    // Written into every row and change this server makes. load() sets it before the first
    // snapshot.
    QString instance;

    // Throws Failure when it cannot connect or migrate.
    void open()
    {
        // The old connection is dropped first, so a failed open leaves connected() false.
        db_.reset();
        auto db = std::make_unique<PgConnection>(connection_);
        // A registration or a row lost when the database itself crashes costs a user one more
        // sign-on; waiting for the disk at every commit would cost every sign-on.
        db->exec("SET synchronous_commit = off; SET client_min_messages = warning");
        // All migration steps run in one transaction under the schema lock. If any step throws,
        // the new connection is closed when the unique_ptr goes out of scope, and every step is
        // rolled back.
        db->exec("BEGIN");
        db->exec(LockSchema);
        db->exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
        // coalesce makes an empty schema_version count as version 0, a new database.
        const int version = int(db->query("SELECT coalesce(max(version), 0) FROM schema_version").number(0, 0));
        // A database migrated by a newer server is refused rather than used with a layout this
        // code does not know.
        if (version > SchemaVersion)
            throw Failure(QStringLiteral("PostgreSQL: the database has schema %1, newer than this server's %2")
                              .arg(version).arg(SchemaVersion));
        // Example: stored version 0 runs Migrations[0] and then stores 1; a stored 1 runs nothing
        // and leaves schema_version as it is.
        for (int step = version; step < SchemaVersion; ++step)
            db->exec(Migrations[step]);
        if (version < SchemaVersion) {
            db->exec("DELETE FROM schema_version");
            db->query("INSERT INTO schema_version VALUES ($1)", {number(SchemaVersion)});
        }
        db->exec("COMMIT");
        // The count is read after the commit. db_ is set only when everything has worked.
        registered = db->query("SELECT count(*) FROM users").number(0, 0);
        db_ = std::move(db);
    }

    bool connected() const { return db_ != nullptr; }
    qint64 registered = 0;

    // Runs `work` on the connection; nullopt when there is none or the work failed. A lost
    // connection is dropped and reported once through `lostText`.
    template<typename Work>
    auto attempt(Work work) -> std::optional<decltype(work(std::declval<PgConnection &>()))>
    {
        if (!db_)
            return std::nullopt;
        try {
            return work(*db_);
        } catch (const std::exception &e) {
            // A failed statement on a live connection leaves its transaction aborted, so the
            // transaction is rolled back and the connection kept. A dead connection is dropped and
            // its message kept once for the store to report.
            if (db_->broken()) {
                db_.reset();
                lostText = QString::fromUtf8(e.what());
            } else {
                qWarning("%s", e.what());
                // A failure of the rollback itself is ignored; the statement's own error has
                // already been logged.
                try {
                    db_->exec("ROLLBACK");
                } catch (const std::exception &) {
                }
            }
            return std::nullopt;
        }
    }
    QString lostText; // set when the connection was lost; the store takes it

    ServerStore::Check check(const QString &nick, const QString &password)
    {
        const auto found = attempt([&](PgConnection &db) {
            // Nicks are stored and looked up in lower case, so a check ignores case. The result is
            // binary, so the bytea columns arrive as raw bytes.
            return db.query("SELECT salt, hash FROM users WHERE nick = $1", {text(nick.toLower())}, true);
        });
        // Any failed query counts as Unavailable, whether or not the connection survived.
        if (!found)
            return ServerStore::Check::Unavailable;
        if (found->rows() == 0)
            return ServerStore::Check::Unknown;
        return PasswordHash::matches(found->bytes(0, 0), found->bytes(0, 1), password) ? ServerStore::Check::Accepted
                                                                                      : ServerStore::Check::WrongPassword;
    }

    // Exactly one of several servers registering one nick at once inserts it.
    ServerStore::Registration registerNick(const QString &nick, const QString &password)
    {
        const QByteArray salt = PasswordHash::newSalt();
        const auto inserted = attempt([&](PgConnection &db) {
            // ON CONFLICT DO NOTHING returns no row when the nick already exists, which tells
            // Taken apart from Registered without a race between servers.
            return db.query("INSERT INTO users (nick, salt, hash) VALUES ($1, $2, $3) ON CONFLICT (nick) DO NOTHING"
                            " RETURNING 1",
                            {text(nick.toLower()), {salt, true}, {PasswordHash::hash(salt, password), true}});
        });
        if (!inserted)
            return ServerStore::Registration::Unavailable;
        if (inserted->rows() == 0)
            return ServerStore::Registration::Taken;
        // The local count grows at once; sweep reads the true total again from time to time.
        ++registered;
        return ServerStore::Registration::Registered;
    }

    // Every user on line, and from now on the changes after them.
    std::optional<QList<OnlineRow>> snapshot()
    {
        return attempt([&](PgConnection &db) {
            // Repeatable read makes the top sequence number and the rows one consistent picture,
            // so every change after top is one these rows do not yet show.
            db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
            // coalesce gives 0 on an empty changes table, so the first poll reads every change.
            const qint64 top = db.query("SELECT coalesce(max(seq), 0) FROM changes").number(0, 0);
            const PgConnection::Result result =
                db.query(QByteArray("SELECT ").append(OnlineColumns).append(" FROM online ORDER BY sign_on_order").constData());
            db.exec("COMMIT");
            QList<OnlineRow> rows;
            rows.reserve(result.rows());
            for (int row = 0; row < result.rows(); ++row)
                rows.append(onlineRow(result, row, 0));
            // The poll position moves only after the commit has succeeded.
            position_ = top;
            return rows;
        });
    }

    // True only when the whole transaction committed; after a failure none of it is kept.
    bool save(const QList<OnlineRow> &rows, const QStringList &removedKeys)
    {
        return attempt([&](PgConnection &db) {
            QStringList keys, nicks;
            QList<qint64> addresses, reachedAt, files, megabytes, ports, types, lastSeen, orders;
            QList<bool> newNicks, announce;
            for (const OnlineRow &row : rows) {
                keys.append(row.key);
                nicks.append(row.nick);
                addresses.append(row.address);
                reachedAt.append(row.reachedAt);
                files.append(row.sharedFiles);
                megabytes.append(row.sharedMb);
                ports.append(row.ftpPort);
                types.append(row.connectionType);
                lastSeen.append(row.lastSeenEpochMs);
                orders.append(qint64(row.order));
                newNicks.append(row.newNick);
                announce.append(row.announce);
            }
            // The columns go as parallel arrays that unnest turns back into rows, so any number of
            // users takes at most two statements.
            db.exec("BEGIN");
            db.exec(LockChanges);
            // Each statement deletes and logs together, so every removed key gets exactly one
            // change row and a key already gone gets none.
            if (!removedKeys.isEmpty()) {
                // Only our own rows: a user who moved to another server is that server's.
                db.query("WITH gone AS (DELETE FROM online WHERE key = ANY($1::text[]) AND instance = $2 RETURNING key)"
                         " INSERT INTO changes (instance, key) SELECT $2, key FROM gone",
                         {{textArray(removedKeys), false}, text(instance)});
            }
            // Only rows marked announce leave a change, and only when their insert or update
            // really happened; a row stopped by the WHERE clause leaves no change.
            if (!rows.isEmpty()) {
                // A row another server wrote stays unless ours saw the user later: a user who
                // signed on there keeps alive there.
                db.query("WITH input AS (SELECT * FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[],"
                         " $5::int[], $6::int[], $7::int[], $8::int[], $9::bigint[], $10::bigint[], $11::bool[],"
                         " $12::bool[]) AS t(key, nick, address, reached_at, shared_files, shared_mb, ftp_port,"
                         " connection_type, last_seen_ms, sign_on_order, new_nick, announce)),"
                         " written AS (INSERT INTO online (key, nick, address, reached_at, shared_files, shared_mb,"
                         " ftp_port, connection_type, last_seen_ms, sign_on_order, new_nick, instance)"
                         " SELECT key, nick, address, reached_at, shared_files, shared_mb, ftp_port, connection_type,"
                         " last_seen_ms, sign_on_order, new_nick, $13 FROM input"
                         " ON CONFLICT (key) DO UPDATE SET nick = EXCLUDED.nick, address = EXCLUDED.address,"
                         " reached_at = EXCLUDED.reached_at, shared_files = EXCLUDED.shared_files,"
                         " shared_mb = EXCLUDED.shared_mb, ftp_port = EXCLUDED.ftp_port,"
                         " connection_type = EXCLUDED.connection_type, last_seen_ms = EXCLUDED.last_seen_ms,"
                         " sign_on_order = EXCLUDED.sign_on_order, new_nick = EXCLUDED.new_nick,"
                         " instance = EXCLUDED.instance"
                         " WHERE online.instance = EXCLUDED.instance OR online.last_seen_ms <= EXCLUDED.last_seen_ms"
                         " RETURNING key)"
                         " INSERT INTO changes (instance, key) SELECT $13, input.key FROM input"
                         " JOIN written ON written.key = input.key WHERE input.announce",
                         {{textArray(keys), false}, {textArray(nicks), false}, {numberArray(addresses), false},
                          {numberArray(reachedAt), false}, {numberArray(files), false}, {numberArray(megabytes), false},
                          {numberArray(ports), false}, {numberArray(types), false}, {numberArray(lastSeen), false},
                          {numberArray(orders), false}, {boolArray(newNicks), false}, {boolArray(announce), false},
                          text(instance)});
            }
            db.exec("COMMIT");
            return true;
        }).has_value();
    }

    // Users named by changes whose rows still exist, with those current rows, and the keys of
    // users whose rows are gone.
    struct Changes
    {
        QList<OnlineRow> present;
        QStringList gone;
    };

    // What the others changed since the last call: the current row of each user named.
    std::optional<Changes> poll()
    {
        return attempt([&](PgConnection &db) {
            // The top row is always there, so even with no changes the result has one row that
            // carries the newest seq. The left joins then give a null key, and that row is
            // skipped.
            const PgConnection::Result result = db.query(
                QByteArray("WITH top AS (SELECT coalesce(max(seq), 0) AS seq FROM changes)"
                           " SELECT top.seq, c.key, o.")
                    .append(QByteArray(OnlineColumns).replace(", ", ", o."))
                    .append(" FROM top"
                            " LEFT JOIN changes c ON c.seq > $1 AND c.seq <= top.seq AND c.instance <> $2"
                            " LEFT JOIN online o ON o.key = c.key ORDER BY c.seq")
                    .constData(),
                {number(position_), text(instance)});
            Changes changes;
            QSet<QString> seen;
            // Rows arrive in seq order. Only the first mention of a key is used, because the
            // joined online row already shows that user's current state.
            for (int row = 0; row < result.rows(); ++row) {
                if (result.isNull(row, 1))
                    continue;
                const QString key = result.text(row, 1);
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                // A null online key means the row was deleted after the change, so the user is
                // gone.
                if (result.isNull(row, 2))
                    changes.gone.append(key);
                else
                    changes.present.append(onlineRow(result, row, 2));
            }
            // The position jumps to the top seen in this query, past this server's own changes as
            // well, which the query filtered out.
            if (result.rows() > 0)
                position_ = result.number(0, 0);
            return changes;
        });
    }

    // The users of servers that stopped writing, and old changes nobody reads any more (a
    // server that falls that far behind has lost the database and reads everything again).
    void sweep(qint64 epochMs, bool countUsers)
    {
        attempt([&](PgConnection &db) {
            db.exec("BEGIN");
            db.exec(LockChanges);
            // Rows of other servers that nobody has seen since epochMs are deleted and logged with
            // an empty instance, so poll does not take them for this server's own writes.
            db.query("WITH gone AS (DELETE FROM online WHERE instance <> $1 AND last_seen_ms < $2 RETURNING key)"
                     " INSERT INTO changes (instance, key) SELECT '', key FROM gone",
                     {text(instance), number(epochMs)});
            db.exec("DELETE FROM changes WHERE at < now() - interval '10 minutes'");
            db.exec("COMMIT");
            // The count query runs after the commit, outside the transaction.
            if (countUsers)
                registered = db.query("SELECT count(*) FROM users").number(0, 0);
            return true;
        });
    }

    // Tries a new connection; the rows on line when it worked.
    std::optional<QList<OnlineRow>> reconnect()
    {
        // A failed open leaves db_ null, so attempt() keeps returning nullopt until a later retry
        // works.
        try {
            open();
        } catch (const std::exception &) {
            return std::nullopt;
        }
        // The snapshot also resets the poll position, so changes missed during the outage are
        // replaced by the full list of rows.
        return snapshot();
    }

private:
    QString connection_;
    std::unique_ptr<PgConnection> db_;
    // The seq up to which changes have been read. Only snapshot and poll move it.
    qint64 position_ = 0;
};

// Connects and migrates on the caller's thread, so a database that cannot be reached makes
// construction throw Failure.
PgStore::PgStore(const QString &connection, qint64 maxRegistered, int pollMs)
    : worker_(new PgWorker(connection)), maxRegistered_(maxRegistered)
{
    worker_->open();
    registered_ = worker_->registered;
    // Neither timer starts here: poll_ starts in begin() and retry_ in lost().
    poll_.setInterval(pollMs);
    connect(&poll_, &QTimer::timeout, this, &PgStore::poll);
    retry_.setInterval(1000);
    connect(&retry_, &QTimer::timeout, this, &PgStore::reconnect);
}

PgStore::~PgStore()
{
    poll_.stop();
    retry_.stop();
    if (thread_.isRunning()) {
        // After every write asked for before: the last one holds the users on line at exit.
        QMetaObject::invokeMethod(worker_, [this] { thread_.quit(); });
        thread_.wait();
    }
    // The worker is deleted here only once its thread has stopped.
    delete worker_;
}

template<typename Work, typename Then>
void PgStore::run(Work work, Then then)
{
    // Until begin() moves the worker to its thread, this call runs at once on the caller's thread;
    // after that it is queued to the worker's thread.
    QMetaObject::invokeMethod(worker_, [this, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work(*worker_);
        // lostText is taken and cleared on the worker's thread, so each loss is reported only
        // once.
        const QString lostText = std::exchange(worker_->lostText, QString());
        const qint64 registered = worker_->registered;
        // The reply is always queued, so `then` runs later on this object's thread even when the
        // work itself ran directly.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), then = std::move(then), lostText, registered]() mutable {
                registered_ = registered;
                if (!lostText.isEmpty())
                    lost(lostText);
                then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void PgStore::lost(const QString &why)
{
    // Further losses during an outage neither log again nor restart the timer.
    if (!available_)
        return;
    available_ = false;
    qWarning("lost the database, serving the users on line from memory: %s", qPrintable(why.simplified()));
    retry_.start();
}

void PgStore::check(const QString &nick, const QString &password, std::function<void(Check)> done)
{
    // While the database is unavailable the answer comes at once, inside this call, and the worker
    // is not touched.
    if (!available_)
        return done(Check::Unavailable);
    run([nick, password](PgWorker &worker) { return worker.check(nick, password); },
        [done = std::move(done)](Check check) { done(check); });
}

void PgStore::registerNick(const QString &nick, const QString &password, std::function<void(Registration)> done)
{
    if (!available_)
        return done(Registration::Unavailable);
    run([nick, password](PgWorker &worker) { return worker.registerNick(nick, password); },
        [done = std::move(done)](Registration registration) { done(registration); });
}

// Runs directly on the calling thread, before begin() moves the worker away. A failure becomes a
// Failure carrying the lost connection's text.
QList<OnlineRow> PgStore::load()
{
    // The worker takes the instance name here, before any write or poll uses it.
    worker_->instance = instance_;
    const auto rows = worker_->snapshot();
    if (!rows)
        throw Failure(QStringLiteral("PostgreSQL: %1").arg(worker_->lostText));
    return *rows;
}

void PgStore::begin()
{
    // From here on the worker is reached only through run().
    worker_->moveToThread(&thread_);
    thread_.start();
    poll_.start();
}

void PgStore::save(const QList<OnlineRow> &rows, const QStringList &removedKeys)
{
    // Writes asked for while the database is unavailable are dropped, not queued.
    if (!available_)
        return;
    run([rows, removedKeys](PgWorker &worker) { return worker.save(rows, removedKeys); }, [](bool) {});
}

void PgStore::sweepOthers(qint64 epochMs)
{
    if (!available_)
        return;
    // The count of registered nicks is read again about once a minute.
    static constexpr int CountEvery = 12;
    // The count is refreshed on the 12th, 24th and every later twelfth sweep, because sweeps_ is
    // increased before the modulo.
    const bool count = ++sweeps_ % CountEvery == 0;
    run([epochMs, count](PgWorker &worker) {
        worker.sweep(epochMs, count);
        return true;
    }, [](bool) {});
}

void PgStore::poll()
{
    // polling_ keeps at most one poll in flight, so a slow query makes the next ticks skip instead
    // of piling up.
    if (!available_ || polling_)
        return;
    polling_ = true;
    run([](PgWorker &worker) { return worker.poll(); }, [this](std::optional<PgWorker::Changes> changes) {
        polling_ = false;
        // An empty poll emits nothing. A failed poll also emits nothing, and the next tick tries
        // again from the unchanged position.
        if (changes && (!changes->present.isEmpty() || !changes->gone.isEmpty()))
            Q_EMIT othersChanged(changes->present, changes->gone);
    });
}

void PgStore::reconnect()
{
    // reconnecting_ does the same for the one-second retry timer that polling_ does for polls.
    if (reconnecting_)
        return;
    reconnecting_ = true;
    run([](PgWorker &worker) { return worker.reconnect(); }, [this](std::optional<QList<OnlineRow>> rows) {
        reconnecting_ = false;
        if (!rows)
            return;
        // Only a full snapshot ends the outage: the timer stops, and requests reach the database
        // again.
        retry_.stop();
        available_ = true;
        qWarning("reached the database again");
        Q_EMIT reconnected(*rows);
    });
}
