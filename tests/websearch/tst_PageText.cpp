#include "websearch/EngineHosts.h"
#include "websearch/PageText.h"

#include <QTest>

class tst_PageText : public QObject
{
    Q_OBJECT

private slots:
    void loadLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("last byte dropped") << QByteArray("abc") << QStringList{"ab"};
        QTest::newRow("final line break") << QByteArray("one\r\ntwo\r\n") << QStringList{"one", "two"};
        QTest::newRow("mixed breaks and empty lines")
            << QByteArray("a\rb\n\nc\r\n\r\nd\n") << QStringList{"a", "b", "", "c", "", "d"};
        QTest::newRow("zero byte ends the line") << QByteArray("ab\0cd\nef\n", 9) << QStringList{"ab", "ef"};
        QTest::newRow("empty body") << QByteArray() << QStringList{};
        QTest::newRow("one byte") << QByteArray("\n") << QStringList{};
        QTest::newRow("bytes kept") << QByteArray("caf\xe9\xac\n") << QStringList{QString::fromLatin1("caf\xe9\xac")};
    }
    void loadLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        QStringList got{QStringLiteral("kept")};
        LoadMemoFromMemoryStream(got, body);
        QCOMPARE(got, QStringList{QStringLiteral("kept")} + lines);
    }

    void fixMultiQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("AC/DC live") << " AC/DC \"live\" " << "AC%2FDC+%22live%22";
        QTest::newRow("control characters trimmed") << "\t\r\nabba\x01 " << "abba";
        QTest::newRow("other characters unchanged") << "a&b=c?d%" << "a&b=c?d%";
        QTest::newRow("inner blanks each") << "a  b" << "a++b";
        QTest::newRow("empty") << "   " << "";
    }
    void fixMultiQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, encoded);
        QCOMPARE(FixMultiQuery(query), encoded);
    }

    void removeSpecial_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("entities and punctuation") << "Song&amp;Dance: Live?.mp3" << "SongDance Live";
        QTest::newRow("joined by a removal") << "&am&amp;p;x" << "x";
        QTest::newRow("hold shift") << "Tune - [hold shift to download]" << "Tune ";
        QTest::newRow("quotes and slash") << "\"a/b\"&quot;" << "ab";
        QTest::newRow("entity not decoded") << "&lt;b&gt;" << "&lt;b&gt;";
    }
    void removeSpecial()
    {
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        QCOMPARE(TaBortSpecialTecken(text), cleaned);
    }

    void improveName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("improved");
        QTest::newRow("artist-title") << "artist-title" << "Artist - Title";
        QTest::newRow("track_01-intro") << "track_01-intro" << "Track 01 - Intro";
        QTest::newRow("upper case file") << "BAND_-_some_song.mp3" << "Band - Some Song.mp3";
        QTest::newRow("excerpt prefix") << "mono_-_excerpt_-_tune" << "Tune";
        QTest::newRow("web clutter") << "http://www.site.com/a" << "site.com/a";
        QTest::newRow("leading hyphen") << "-x" << "- X";
        QTest::newRow("trailing hyphen") << "x-" << "X -";
        QTest::newRow("non-ASCII kept") << QString::fromLatin1("\xc9t\xe9 \xe9t\xe9") << QString::fromLatin1("\xc9t\xe9 \xe9t\xe9");
        QTest::newRow("empty") << "" << "";
    }
    void improveName()
    {
        QFETCH(QString, name);
        QFETCH(QString, improved);
        QCOMPARE(ImproveMP3FileName(name), improved);
    }

    void allowName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("plain") << "Abba - Waterloo" << true;
        QTest::newRow("Quality Street") << "Quality Street" << true;
        QTest::newRow("quality") << "low quality rip" << false;
        QTest::newRow("parent folder") << "a../b" << false;
        QTest::newRow("link") << "http://x" << false;
        QTest::newRow("track one") << "cd/1" << false;
        QTest::newRow("byte AC") << QString::fromLatin1("a\xac") << false;
        QTest::newRow("byte F7") << QString::fromLatin1("\xf7") << false;
        QTest::newRow("bytes B9 BE together") << QString::fromLatin1("x\xb9\xbe") << false;
        QTest::newRow("byte B9 alone") << QString::fromLatin1("x\xb9y\xbe") << true;
        QTest::newRow("closing tag") << "x</a>" << false;
        QTest::newRow("markup case exact") << "font size" << true;
    }
    void allowName()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QCOMPARE(AllowMP3Name(name), allowed);
    }

    void folder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folder");
        QTest::newRow("folder") << "http://h/music/song.mp3|=@Song" << "music";
        QTest::newRow("top of server") << "http://host.example/song.mp3|=@Song" << "host.example";
        QTest::newRow("slash in name") << "http://h/music/song.mp3|=@AC/DC" << "song.mp3|=@AC";
        QTest::newRow("one slash") << "a/b" << "";
        QTest::newRow("slash first") << "/b" << "";
        QTest::newRow("none") << "abc" << "";
    }
    void folder()
    {
        QFETCH(QString, text);
        QFETCH(QString, folder);
        QCOMPARE(ExtractHttpFolder(text), folder);
    }

    void hostsFromPrefixes_data()
    {
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("referer");
        QTest::addColumn<QString>("ownHost");
        QTest::newRow("shipped shape")
            << QStringList{"http://mp3bot.example.com/cgi-bin/search.cgi?q=", "http://www.audiofind.example.com/s?q=", "http://b/"}
            << "http://mp3bot.example.com/cgi-bin/mp3asp/" << "http://mp3bot.example.com/cgi-bin/mp3asp/body_main.asp"
            << "www.audiofind.example.com";
        QTest::newRow("port kept")
            << QStringList{"http://127.0.5.9:8123/bot?q=", "http://127.0.5.9:8123/af?q=", "x"}
            << "http://127.0.5.9:8123/cgi-bin/mp3asp/" << "http://127.0.5.9:8123/cgi-bin/mp3asp/body_main.asp"
            << "www.127.0.5.9";
        QTest::newRow("missing") << QStringList{} << "" << "" << "";
    }
    void hostsFromPrefixes()
    {
        QFETCH(QStringList, prefixes);
        const EngineHosts hosts = EngineHosts::fromQueryPrefixes(prefixes);
        QTEST(hosts.mp3BotBase, "base");
        QTEST(hosts.mp3BotReferer, "referer");
        QTEST(hosts.audioFindOwnHost, "ownHost");
    }
};

QTEST_GUILESS_MAIN(tst_PageText)
#include "tst_PageText.moc"
