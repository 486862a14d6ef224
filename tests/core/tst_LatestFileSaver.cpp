// A file saved often, off the caller's thread: the newest contents always win, nothing asked
// for is lost when the saver goes, and a save that fails is logged without stopping later ones.

#include "core/LatestFileSaver.h"

#include "TestSupport.h"

#include <QDir>
#include <QtTest>

class tst_LatestFileSaver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newestContentsWin();
    void whatWaitsIsWrittenWhenTheSaverGoes();
    void failedSaveIsLoggedAndTheNextOneIsTried();
};

void tst_LatestFileSaver::newestContentsWin()
{
    TestHome home;
    const QString path = home.file(QStringLiteral("Downloads.json"));
    LatestFileSaver saver(path, "Test/Save");
    QByteArray contents;
    for (int i = 0; i < 500; ++i) {
        contents = "list " + QByteArray::number(i) + '\n' + QByteArray(i * 37, char('a' + i % 26));
        saver.save(contents);
    }
    saver.flush();
    QCOMPARE(readFile(path), contents);
    // Each save replaced the file whole: no half-written file is left beside it.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Downloads.json")});
    QVERIFY(home.errorLogLines().isEmpty());
}

void tst_LatestFileSaver::whatWaitsIsWrittenWhenTheSaverGoes()
{
    TestHome home;
    const QString path = home.file(QStringLiteral("Downloads.json"));
    {
        LatestFileSaver saver(path, "Test/Save");
        saver.save("first");
        saver.save("last");
    }
    QCOMPARE(readFile(path), QByteArray("last"));
}

void tst_LatestFileSaver::failedSaveIsLoggedAndTheNextOneIsTried()
{
    TestHome home;
    const QString folder = home.file(QStringLiteral("later"));
    LatestFileSaver saver(folder + QStringLiteral("/Downloads.json"), "Test/Save");
    saver.save("lost");
    saver.flush();
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tTest/Save")});

    QVERIFY(QDir().mkpath(folder));
    saver.save("kept");
    saver.flush();
    QCOMPARE(readFile(saver.path()), QByteArray("kept"));
    QCOMPARE(home.errorLogLines().size(), 1);
}

QTEST_GUILESS_MAIN(tst_LatestFileSaver)
#include "tst_LatestFileSaver.moc"
