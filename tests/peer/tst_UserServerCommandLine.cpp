// The user server refuses values it cannot use and a database it cannot open: it says which
// and ends with status 2 before it listens, instead of running with a value nobody meant.

#include "TestSupport.h"
#include "UserServerProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_UserServerCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

    // Runs the server with a database, address and port of the test's own, then `arguments`,
    // which win where they name the same option; returns its exit code and puts what it wrote
    // in `output`.
    int run(const QStringList &arguments, QString *output)
    {
        QProcess server;
        server.start(UserServerProcess::program(),
                     QStringList{QStringLiteral("--db"), dir_.filePath(QStringLiteral("users.db")), QStringLiteral("--bind"),
                                 testAddress(1).toString(), QStringLiteral("--port"), QStringLiteral("0")}
                         + arguments);
        if (!server.waitForStarted())
            return -1;
        // A server that took the values would listen until ended.
        if (!server.waitForFinished(20000)) {
            server.kill();
            server.waitForFinished();
            return -2;
        }
        *output = QString::fromUtf8(server.readAllStandardError());
        return server.exitCode();
    }

private Q_SLOTS:
    void refusesValuesItCannotUse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const auto row = [](const char *name, const QString &option, const QString &value) {
            QTest::newRow(name) << QStringList{option, value} << QStringLiteral("bad ") + option;
        };
        row("port beyond 65535", QStringLiteral("--port"), QStringLiteral("65536"));
        row("port not a number", QStringLiteral("--port"), QStringLiteral("eighty"));
        row("client port 0", QStringLiteral("--client-port"), QStringLiteral("0"));
        row("time-out 0", QStringLiteral("--timeout"), QStringLiteral("0"));
        row("negative time-out", QStringLiteral("--timeout"), QStringLiteral("-5"));
        row("no sign-ons", QStringLiteral("--signons-per-minute"), QStringLiteral("0"));
        row("no keep-alives", QStringLiteral("--keepalives-per-minute"), QStringLiteral("0"));
        row("no users", QStringLiteral("--max-users"), QStringLiteral("0"));
        row("no registered nicks", QStringLiteral("--max-registered"), QStringLiteral("0"));
        row("negative window", QStringLiteral("--announce-ms"), QStringLiteral("-1"));
        row("negative list budget", QStringLiteral("--list-budget"), QStringLiteral("-1"));
        row("network budget not a number", QStringLiteral("--network-list-budget"), QStringLiteral("lots"));
        row("bind to a name", QStringLiteral("--bind"), QStringLiteral("localhost"));
        row("bind to IPv6", QStringLiteral("--bind"), QStringLiteral("::1"));
    }

    void refusesValuesItCannotUse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QString output;
        QCOMPARE(run(arguments, &output), 2);
        QVERIFY2(output.contains(message), qPrintable(output));
    }

    void refusesADatabaseItCannotOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents"); // written to the file first unless empty
        QTest::newRow("in a missing folder") << QStringLiteral("missing/users.db") << QByteArray();
        QTest::newRow("not a database") << QStringLiteral("notes.db") << QByteArray(4096, 'x');
    }

    void refusesADatabaseItCannotOpen()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        const QString path = dir_.filePath(name);
        if (!contents.isEmpty())
            QVERIFY(writeFile(path, contents));
        QString output;
        QCOMPARE(run({QStringLiteral("--db"), path}, &output), 2);
        QVERIFY2(output.contains(QStringLiteral("cannot open ") + path), qPrintable(output));
    }

    // A connection string names a PostgreSQL database: one that cannot be reached at start is
    // refused, and is not taken for a file name.
    void refusesADatabaseItCannotReach_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("key=value words") << QStringLiteral("host=%1 dbname=users").arg(dir_.filePath(QStringLiteral("nobody")));
        QTest::newRow("address") << QStringLiteral("postgresql:///users?host=%1").arg(dir_.filePath(QStringLiteral("nobody")));
    }

    void refusesADatabaseItCannotReach()
    {
        QFETCH(QString, connection);
        QString output;
        QCOMPARE(run({QStringLiteral("--db"), connection}, &output), 2);
        QVERIFY2(output.contains(QStringLiteral("PostgreSQL: ")), qPrintable(output));
        QVERIFY(!QFile::exists(connection));
    }

};

QTEST_GUILESS_MAIN(tst_UserServerCommandLine)
#include "tst_UserServerCommandLine.moc"
