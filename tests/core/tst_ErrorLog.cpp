/*
 * Checks the error log helpers inside a fresh TestHome. ErrorLog appends one line per call to
 * ErrorLog.txt in that home, made of a fixed prefix, a tab, the tag and CRLF. guarded runs a
 * callable; if it throws, guarded logs the tag and returns a value-initialised result. Each test
 * creates its TestHome first, because both the log path and errorLogLines come from it.
 */
#include "TestSupport.h"

#include "core/ErrorLog.h"

#include <QFile>
#include <QTest>

class tst_ErrorLog : public QObject
{
    Q_OBJECT
private slots:
    void lineFormatIsExact();
    void failuresAppendInOrderAndKeepTheLog();
    void guardedLogsTheTagAndReturnsTheDefault();
};

void tst_ErrorLog::lineFormatIsExact()
{
    TestHome home;
    QVERIFY(ErrorLog(QStringLiteral("FormShow")));
    QFile file(home.file(QStringLiteral("ErrorLog.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes are compared exactly, so changing the tab or the CRLF ending breaks this test.
    QCOMPARE(file.readAll(), QByteArray("Error in function:\tFormShow\r\n"));
}

void tst_ErrorLog::failuresAppendInOrderAndKeepTheLog()
{
    TestHome home;
    // A line written beforehand must survive, so the test expects ErrorLog to append to the log
    // rather than rewrite it.
    QVERIFY(writeFile(home.file(QStringLiteral("ErrorLog.txt")), "Error in function:\tOld\r\n"));
    ErrorLog(QStringLiteral("UdpSend/Login"));
    ErrorLog(QStringLiteral("LocalDB/Scan"));
    QCOMPARE(home.errorLogLines(), (QStringList{QStringLiteral("Error in function:\tOld"),
                                                QStringLiteral("Error in function:\tUdpSend/Login"),
                                                QStringLiteral("Error in function:\tLocalDB/Scan")}));
}

void tst_ErrorLog::guardedLogsTheTagAndReturnsTheDefault()
{
    TestHome home;
    // The throwing lambda returns int, so guarded must give int{}, which is 0. The second call
    // does not throw, so it must return its own result and log nothing.
    const int value = guarded("Timer4Timer", [&]() -> int { throw Failure(QStringLiteral("boom")); });
    QCOMPARE(value, 0);
    const QString text = guarded("disclaimer/FormShow", [&]() -> QString { return QStringLiteral("fine"); });
    QCOMPARE(text, QStringLiteral("fine"));
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tTimer4Timer")});
}

QTEST_GUILESS_MAIN(tst_ErrorLog)
#include "tst_ErrorLog.moc"
