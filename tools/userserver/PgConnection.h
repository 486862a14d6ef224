#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

struct pg_conn;
struct pg_result;

// One libpq connection, used by one thread at a time. Statements take their parameters as text
// or as bytes; a fault throws Failure with the server's own words, and `broken()` then tells
// whether the connection itself was lost.
class PgConnection
{
public:
    struct Result
    {
        std::shared_ptr<pg_result> result;
        int rows() const;
        bool isNull(int row, int column) const;
        QByteArray bytes(int row, int column) const;
        QString text(int row, int column) const;
        qint64 number(int row, int column) const;
    };
    struct Parameter
    {
        QByteArray value;
        bool binary = false;
    };

    // Connects; throws Failure when it cannot. The connection string is a libpq one (URI or
    // key=value words; empty: the PG* environment variables).
    explicit PgConnection(const QString &connection);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // One or more statements without parameters.
    void exec(const char *sql);
    Result query(const char *sql, const QList<Parameter> &parameters = {}, bool binaryResult = false);
    bool broken() const;

    // Statements sent by every connection of the process, for the operator's figures.
    static qint64 statements() { return statements_; }

private:
    Result check(pg_result *result);

    pg_conn *conn_ = nullptr;
    static std::atomic<qint64> statements_;
};
