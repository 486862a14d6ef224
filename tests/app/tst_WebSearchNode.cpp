// The web search of a running share node through its control socket (cadenzo-ctl): a search
// of the engine server's three engines, then "webget" saving result rows.

#include "../websearch/EngineServerProcess.h"
#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

QString testBind() { return qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")); }

} // namespace

class tst_WebSearchNode : public QObject
{
    Q_OBJECT

    TestHome home_;
    // Folder of songs that the engine server serves.
    TestHome songs_;
    EngineServerProcess engines_;
    // The share node under test, started once for all test functions.
    QProcess node_;
    // The served song's bytes, compared with every downloaded file.
    QByteArray song_;

    // cadenzo-ctl --json with `args`: its exit code and the answer's "data" or "error".
    int ctl(const QStringList &args, QJsonValue *answer = nullptr)
    {
        QByteArray out;
        const int code = runProgram(builtProgram(QStringLiteral("cadenzo-ctl")),
                                    QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("--json")} + args, &out);
        // Output that is not a JSON object gives an empty reply, so the answer is then undefined.
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        if (answer)
            *answer = reply.contains(QStringLiteral("data")) ? reply.value(QStringLiteral("data")) : reply.value(QStringLiteral("error"));
        return code;
    }
    // An empty object when cadenzo-ctl fails, so value("running") is undefined rather than false
    // and the polling goes on.
    QJsonObject webresults()
    {
        QJsonValue answer;
        return ctl({QStringLiteral("webresults")}, &answer) == 0 ? answer.toObject() : QJsonObject();
    }
    QByteArray contentsOf(const QString &path)
    {
        // A file that cannot be opened reads as empty, which never matches song_.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Mp3Maker::make(songs_.file(QStringLiteral("abba/abba-waterloo.mp3")), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")}, 3));
        song_ = contentsOf(songs_.file(QStringLiteral("abba/abba-waterloo.mp3")));
        // More than 30000 bytes, so a download that stops early or is empty would not pass the
        // byte comparison.
        QVERIFY(song_.size() > 30000);
        // The engine server serves songs_ and is given the path of Cadenzo.dat inside the node's
        // program folder.
        QVERIFY(engines_.start(testBind(), songs_.path(),
                               {QStringLiteral("--no-bad-links"), QStringLiteral("--write-dat"), home_.file(QStringLiteral("Cadenzo.dat"))}));
        // InitialDir is the default/ folder that a webget without a PATH saves into (see the "into
        // the last save folder" row).
        QVERIFY(writeFile(home_.file(QStringLiteral("Cadenzo.ini")),
                          QStringLiteral("[Options]\r\nNickName=ann\r\nConnectionType=7\r\nBaseDir=%1\r\nUserServer=%2:9\r\nInitialDir=%3\r\n")
                              .arg(home_.file(QStringLiteral("share/")), testBind(), home_.file(QStringLiteral("default/")))
                              .toUtf8()));
        // These folders must exist before the node starts; folder/ is the target of the
        // into-a-folder saves.
        QVERIFY(QDir().mkpath(home_.file(QStringLiteral("share"))));
        QVERIFY(QDir().mkpath(home_.file(QStringLiteral("default"))));
        QVERIFY(QDir().mkpath(home_.file(QStringLiteral("folder"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        node_.setProcessEnvironment(env);
        // The node's output goes straight to the test's own output.
        node_.setProcessChannelMode(QProcess::ForwardedChannels);
        // The node is killed if the test process dies first.
        node_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        node_.start(builtProgram(QStringLiteral("cadenzo-node")), {QStringLiteral("--home"), home_.path(), QStringLiteral("--bind"), testBind()});
        QVERIFY(node_.waitForStarted());
        // Control requests need the socket, so none is sent before it exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home_.file(QStringLiteral("control.sock"))), 60000);

        QJsonValue answer;
        // The search only starts here; its results are polled until "running" is false.
        QCOMPARE(ctl({QStringLiteral("websearch"), QStringLiteral("abba")}, &answer), 0);
        QTRY_VERIFY_WITH_TIMEOUT(webresults().value(QStringLiteral("running")) == QJsonValue(false), 60000);
        // Mp3Bot, AudioFind and Mp3Board each find the song.
        QCOMPARE(webresults().value(QStringLiteral("rows")).toArray().size(), 3);
    }
    void cleanupTestCase()
    {
        // If the node does not end within 30 seconds after quit, it is killed.
        ctl({QStringLiteral("quit")});
        if (!node_.waitForFinished(30000))
            node_.kill();
    }

    // Each row is saved byte for byte where PATH says, and "webresults" shows the download.
    void webget_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("saved"); // below the program folder
        // "@/" is replaced with the program folder path, so the second argument is an absolute
        // file or folder path.
        QTest::newRow("into a file") << QStringList{"1", "@/chosen.mp3"} << "chosen.mp3";
        QTest::newRow("into a folder") << QStringList{"2", "@/folder"} << "folder/Abba - Waterloo.mp3";
        // With only a row number, the file goes into InitialDir under a name made from the result.
        QTest::newRow("into the last save folder") << QStringList{"3"} << "default/Abba - Waterloo.mp3";
    }
    void webget()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, saved);
        for (QString &arg : args)
            arg.replace(QStringLiteral("@/"), home_.path());
        const QString path = home_.file(saved);
        QFile::remove(path);
        QJsonValue answer;
        QCOMPARE(ctl(QStringList{QStringLiteral("webget")} + args, &answer), 0);
        // "started" reports the full path the song is being saved to.
        QCOMPARE(answer.toObject().value(QStringLiteral("started")).toString(), path);
        QCOMPARE(answer.toObject().value(QStringLiteral("link")).toString(), engines_.songLink(QStringLiteral("abba/abba-waterloo.mp3")));
        // The download may already have finished and left the list, so the path is checked only if
        // it is still listed.
        const QJsonArray downloads = webresults().value(QStringLiteral("downloads")).toArray();
        if (!downloads.isEmpty())
            QCOMPARE(downloads.last().toObject().value(QStringLiteral("path")).toString(), path);
        // An empty downloads list means the transfer has ended; only then is the file compared.
        QTRY_VERIFY_WITH_TIMEOUT(webresults().value(QStringLiteral("downloads")).toArray().isEmpty(), 30000);
        QCOMPARE(contentsOf(path), song_);
    }

    // A song saved into a folder never replaces a file that is there: it takes a free name.
    void webgetIntoAFolderKeepsItsFiles()
    {
        // A file already sits at the name that row 2 would get in folder/.
        const QString existing = home_.file(QStringLiteral("folder/Abba - Waterloo.mp3"));
        QVERIFY(writeFile(existing, "the user's own song"));
        QJsonValue answer;
        QCOMPARE(ctl({QStringLiteral("webget"), QStringLiteral("2"), home_.file(QStringLiteral("folder"))}, &answer), 0);
        const QString path = answer.toObject().value(QStringLiteral("started")).toString();
        QVERIFY2(path != existing, qPrintable(path));
        // Same folder, another name beginning with the song's name.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(existing).absolutePath());
        QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("Abba - Waterloo")), qPrintable(path));
        QTRY_VERIFY_WITH_TIMEOUT(webresults().value(QStringLiteral("downloads")).toArray().isEmpty(), 30000);
        QCOMPARE(contentsOf(path), song_);
        QCOMPARE(contentsOf(existing), QByteArray("the user's own song"));
    }

    void webgetRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // The search left three rows, numbered from 1, so 0 and 4 are outside the range.
        QTest::newRow("row zero") << QStringList{"0"} << "There is no web result row 0.";
        QTest::newRow("beyond the last row") << QStringList{"4"} << "There is no web result row 4.";
        QTest::newRow("not a number") << QStringList{"first"} << "There is no web result row first.";
        // The missing folder is not created, so the file cannot be opened.
        QTest::newRow("file cannot be created") << QStringList{"1", "@/missing/x.mp3"} << "Could not create @/missing/x.mp3.";
    }
    void webgetRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        for (QString &arg : args)
            arg.replace(QStringLiteral("@/"), home_.path());
        QJsonValue answer;
        QCOMPARE(ctl(QStringList{QStringLiteral("webget")} + args, &answer), 1);
        // The expected text gets the same "@/" replacement as the arguments.
        QCOMPARE(answer.toString(), error.replace(QStringLiteral("@/"), home_.path()));
        // A refused webget starts no download.
        QVERIFY(webresults().value(QStringLiteral("downloads")).toArray().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_WebSearchNode)
#include "tst_WebSearchNode.moc"
