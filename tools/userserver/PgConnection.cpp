/*
 * Wraps one libpq connection. The constructor connects with short time-outs and keep-alives. exec
 * and query send statements, and check turns each reply into a Result that frees itself, or throws
 * Failure with libpq's message. Every statement that passes through check adds one to a
 * process-wide atomic counter. A Result reads a cell as raw bytes, as UTF-8 text or as a decimal
 * number.
 */
#include "PgConnection.h"

#include "core/ErrorLog.h"

#include <libpq-fe.h>

#include <vector>

std::atomic<qint64> PgConnection::statements_{0};

namespace {
// A lost database must show within seconds, not after the system's TCP time-outs, so that the
// server stops answering sign-ons it cannot check. The operator's connection string wins.
const char *const Keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
} // namespace

PgConnection::PgConnection(const QString &connection)
{
    const QByteArray words = connection.toUtf8();
    // Each value pairs with the keyword at the same place in Keywords. The operator's string comes
    // last, as dbname, and expand_dbname is 1, so libpq parses it as a whole connection string
    // whose settings override the defaults before it.
    const char *const values[] = {"3", "1", "5", "2", "2", "5000", "cadenzo-userserver", words.constData(), nullptr};
    conn_ = PQconnectdbParams(Keywords, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        const QString error = conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed() : QStringLiteral("out of memory");
        // A failed attempt still allocates a connection object, which is freed here before the
        // throw.
        PQfinish(conn_);
        conn_ = nullptr;
        throw Failure(QStringLiteral("PostgreSQL: %1").arg(error));
    }
}

PgConnection::~PgConnection()
{
    PQfinish(conn_);
}

bool PgConnection::broken() const
{
    return !conn_ || PQstatus(conn_) != CONNECTION_OK;
}

PgConnection::Result PgConnection::check(pg_result *result)
{
    ++statements_;
    // The result is wrapped before its status is read, so a throw below still frees it through
    // PQclear.
    Result checked{std::shared_ptr<pg_result>(result, PQclear)};
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw Failure(QStringLiteral("PostgreSQL: %1").arg(QString::fromUtf8(PQerrorMessage(conn_)).trimmed()));
    return checked;
}

void PgConnection::exec(const char *sql)
{
    check(PQexec(conn_, sql));
}

PgConnection::Result PgConnection::query(const char *sql, const QList<Parameter> &parameters, bool binaryResult)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Parameter &parameter : parameters) {
        values.push_back(parameter.value.constData());
        lengths.push_back(int(parameter.value.size()));
        // Format 1 sends the parameter as raw bytes and 0 sends it as text; libpq uses the length
        // only for the binary ones.
        formats.push_back(parameter.binary ? 1 : 0);
    }
    return check(PQexecParams(conn_, sql, int(parameters.size()), nullptr, values.data(), lengths.data(),
                              formats.data(), binaryResult ? 1 : 0));
}

int PgConnection::Result::rows() const
{
    return PQntuples(result.get());
}

bool PgConnection::Result::isNull(int row, int column) const
{
    return PQgetisnull(result.get(), row, column) != 0;
}

QByteArray PgConnection::Result::bytes(int row, int column) const
{
    return QByteArray(PQgetvalue(result.get(), row, column), PQgetlength(result.get(), row, column));
}

QString PgConnection::Result::text(int row, int column) const
{
    return QString::fromUtf8(bytes(row, column));
}

qint64 PgConnection::Result::number(int row, int column) const
{
    // The cell must hold the decimal text of the number; a binary result or a non-numeric cell
    // gives 0 here.
    return bytes(row, column).toLongLong();
}
