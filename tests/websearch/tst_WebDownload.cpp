#include "FixtureHttpServer.h"
#include "WebFixtures.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "websearch/WebDownloads.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

class tst_WebDownload : public QObject
{
    Q_OBJECT

    TestHome home_;
    QByteArray song_;

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt")));
        song_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 2);
        QVERIFY(!song_.isEmpty());
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("mp3 added") << "Band - Title" << "Band - Title.mp3";
        QTest::newRow("mp3 anywhere kept") << "Song.mp3 (live)" << "Song.mp3 (live)";
        QTest::newRow("parent folders") << "../../etc/passwd" << "_.._etc_passwd.mp3";
        QTest::newRow("absolute") << "/tmp/x.mp3" << "_tmp_x.mp3";
        QTest::newRow("backslash") << "..\\x" << "_x.mp3";
        QTest::newRow("only dots") << ".." << "download.mp3";
        QTest::newRow("control characters") << QString("a\nb") << "a_b.mp3";
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(WebDownload::safeFileName(name), safe);
        QCOMPARE(QFileInfo(QDir(home_.path()).filePath(safe)).absolutePath() + QLatin1Char('/'), QDir(home_.path()).absolutePath() + QLatin1Char('/'));
    }

    void rateAndTimeLeft_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("left");
        QTest::newRow("30 s of 307,200 bytes") << qint64(614400) << qint64(307200) << 30 << "10.00" << "00:00:30";
        QTest::newRow("nothing yet") << qint64(614400) << qint64(0) << 3 << "0.00" << "kept";
        QTest::newRow("a day or more") << qint64(10'000'000'000) << qint64(1024) << 3 << "0.33" << "kept";
        QTest::newRow("over 2 GB") << qint64(3'000'000'000) << qint64(2'999'000'000) << 3000 << "976.24" << "00:00:01";
    }
    void rateAndTimeLeft()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, received);
        QFETCH(int, seconds);
        QTEST(WebDownload::rateText(received, seconds), "rate");
        QTEST(WebDownload::timeLeftText(length, received, seconds, QStringLiteral("kept")), "left");
    }

    // The song arrives byte for byte; an HTML answer or a status outside 2xx fails and leaves
    // no file.
    void outcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("kept");
        QTest::newRow("song") << 200 << QByteArray("audio/mpeg") << int(WebDownload::State::Done) << true;
        QTest::newRow("html page") << 200 << QByteArray("text/html; charset=utf-8") << int(WebDownload::State::HtmlAnswer) << false;
        QTest::newRow("not found in plain text") << 404 << QByteArray("text/plain") << int(WebDownload::State::Failed) << false;
        QTest::newRow("server error") << 500 << QByteArray("audio/mpeg") << int(WebDownload::State::Failed) << false;
    }
    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        FixtureHttpServer server(WebFixtures::bindAddress());
        server.route("/s.mp3", {status, type, song_});
        IniSettings settings(home_.file(QStringLiteral("d.ini")));
        QNetworkAccessManager network;
        const QString target = home_.file(QStringLiteral("got-%1.mp3").arg(QString::fromLatin1(QTest::currentDataTag())));
        WebDownload download(network, settings, target, server.base() + "/s.mp3");
        QSignalSpy finished(&download, &WebDownload::finished);
        QVERIFY(download.prepare());
        download.start();
        QVERIFY(finished.wait(30000));
        QTEST(int(download.state()), "state");
        QFETCH(bool, kept);
        QCOMPARE(QFile::exists(target), kept);
        if (kept) {
            QCOMPARE(contents(target), song_);
            QCOMPARE(download.FileLength(), qint64(song_.size()));
            QCOMPARE(download.BytesReceived(), qint64(song_.size()));
            QCOMPARE(download.percent(), 100);
        }
    }

    // With "Limit" on and two places, a third download waits until one of the first two ends.
    void queueLimit()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        server.route("/slow.mp3", {200, "audio/mpeg", {}, true});
        server.route("/s.mp3", {200, "audio/mpeg", song_});
        IniSettings settings(home_.file(QStringLiteral("limit.ini")));
        settings.writeString(QStringLiteral("Options"), QStringLiteral("Limit"), QStringLiteral("True"));
        settings.writeString(QStringLiteral("Options"), QStringLiteral("LimitNumber"), QStringLiteral("2"));
        QNetworkAccessManager network;
        WebDownloads downloads(network, settings);
        WebDownload *first = downloads.SaveFileAs(home_.file("q1.mp3"), server.base() + "/slow.mp3");
        WebDownload *second = downloads.SaveFileAs(home_.file("q2.mp3"), server.base() + "/slow.mp3");
        WebDownload *third = downloads.SaveFileAs(home_.file("q3.mp3"), server.base() + "/s.mp3");
        QVERIFY(first && second && third);
        QCOMPARE(downloads.ActiveDownloads().size(), 2);
        QCOMPARE(downloads.QueuedDownloads(), QList<WebDownload *>{third});
        QCOMPARE(third->state(), WebDownload::State::Queued);
        QVERIFY(QFile::exists(home_.file("q3.mp3")));
        QTRY_COMPARE(server.requests().size(), 2);
        QVERIFY(downloads.QueuedDownloads().contains(third));

        QSignalSpy thirdDone(third, &WebDownload::finished);
        first->cancel();
        QCOMPARE(first->state(), WebDownload::State::Cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(thirdDone.size() == 1, 30000);
        QCOMPARE(third->state(), WebDownload::State::Done);
        QCOMPARE(contents(home_.file("q3.mp3")), song_);
        second->cancel();
        QTRY_VERIFY(downloads.ActiveDownloads().isEmpty());
    }

    void everyDownloadWaitsAtZero()
    {
        IniSettings settings(home_.file(QStringLiteral("zero.ini")));
        settings.writeString(QStringLiteral("Options"), QStringLiteral("Limit"), QStringLiteral("True"));
        QNetworkAccessManager network;
        WebDownloads downloads(network, settings);
        WebDownload *download = downloads.SaveFileAs(home_.file("z.mp3"), QStringLiteral("http://127.0.0.1:9/x.mp3"));
        QVERIFY(download);
        downloads.CheckDownloadProgress();
        QCOMPARE(downloads.QueuedDownloads().size(), 1);
        download->cancel();
        downloads.CheckDownloadProgress();
        QVERIFY(downloads.QueuedDownloads().isEmpty());
    }

    // Only web addresses are fetched: another scheme fails without touching it.
    void otherSchemesRefused()
    {
        IniSettings settings(home_.file(QStringLiteral("scheme.ini")));
        QNetworkAccessManager network;
        WebDownload download(network, settings, home_.file("f.mp3"), QStringLiteral("file:///etc/hostname"));
        QVERIFY(download.prepare());
        download.start();
        QCOMPARE(download.state(), WebDownload::State::Failed);
        QVERIFY(!QFile::exists(home_.file("f.mp3")));
    }
};

QTEST_GUILESS_MAIN(tst_WebDownload)
#include "tst_WebDownload.moc"
