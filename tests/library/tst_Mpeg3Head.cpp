/*
 * Tests the MPEG audio header decoder with hand-built byte sequences and with encoder-made files,
 * checking its success flag, its error text and its decoded text fields. The helpers build the
 * inputs: padded fills a buffer out to a size, and id3 puts a tag in front. mainTexts and
 * moreTexts join the decoder's getters with '|', so one string can state many expected fields at
 * once. handMadeHeaders decodes each row twice, from a file in a TestHome and from the same bytes
 * in memory, and requires both results to agree. filesMadeByLame compares the decoder with the
 * mp3info and mediainfo tools, and the remaining slots cover stale fields, truncated blocks,
 * unreadable paths and leaked descriptors.
 */
#include "library/Mpeg3Head.h"

#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QDir>
#include <QtTest>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// `head` followed by zero bytes up to `size` bytes in all.
QByteArray padded(const QByteArray &head, int size)
{
    // qMax keeps the pad count at zero when head already has size bytes or more, so head then
    // comes back whole, not cut; padded("RIFF", 70) gives the four letters followed by 66 zero
    // bytes.
    return head + QByteArray(qMax(0, size - int(head.size())), '\0');
}

// An ID3v2 tag of `body` bytes (syncsafe size), flags as given, then `rest`.
QByteArray id3(int body, quint8 flags, const QByteArray &rest)
{
    // The length 5 must be given because the fifth byte is zero and would otherwise end the C
    // string early.
    QByteArray tag("ID3\x04\x00", 5);
    tag.append(char(flags));
    // Each size byte holds seven bits, most significant first, with the top bit clear; a body of
    // 3000 gives 0, 0, 23, 56, since 23 * 128 + 56 = 3000.
    tag.append(char((body >> 21) & 0x7F)).append(char((body >> 14) & 0x7F));
    tag.append(char((body >> 7) & 0x7F)).append(char(body & 0x7F));
    tag.append(QByteArray(body, 'x'));
    // Flag 0x10 appends a ten-byte footer: a three-letter mark, the same two version bytes, and
    // then the flags and size copied from bytes 5 to 9 of the header already built.
    if (flags & 0x10)
        tag.append(QByteArray("3DI\x04\x00", 5) + tag.mid(5, 5));
    return tag + rest;
}

// Joining the getters lets one QCOMPARE show every field when any of them differs.
QString mainTexts(const TMpeg3Head &h)
{
    return QStringList{h.Version(), h.Layer(), h.BitRate(), h.Frequency(), h.Mode(),
                       h.Protection(), h.HeaderHex(), h.FileSize()}
        .join(QLatin1Char('|'));
}

QString moreTexts(const TMpeg3Head &h)
{
    return QStringList{h.PrivateBit(), h.ModeExtension(), h.EmphasisHigh(), h.CopyrightBit(),
                       h.OriginalBit(), h.EmphasisLow(), h.HalfFrames(), h.Length()}
        .join(QLatin1Char('|'));
}

// The entry count of /proc/self/fd tracks this process's open descriptors, so it can only be read
// where a /proc filesystem exists.
int openFileCount() { return int(QDir(QStringLiteral("/proc/self/fd")).count()); }

// "key: value" lines of a tool's report for one file.
QString toolReport(const QString &program, const QStringList &args)
{
    QByteArray out;
    // On a nonzero exit the empty result splits into a one-element list, so the size checks in
    // filesMadeByLame fail before any index is read.
    if (runProgram(program, args, &out) != 0)
        return {};
    return QString::fromUtf8(out).trimmed();
}

} // namespace

class TestMpeg3Head : public QObject
{
    Q_OBJECT

private slots:
    void handMadeHeaders_data();
    void handMadeHeaders();
    void layerFourKeepsPreviousTexts();
    void filesMadeByLame_data();
    void filesMadeByLame();
    void tagLongerThanBlock();
    void unreadableFile();
    void closesFileOnEveryPath();
};

void TestMpeg3Head::handMadeHeaders_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorText");
    // Version|Layer|BitRate|Frequency|Mode|Protection|HeaderHex|FileSize; empty: not checked.
    QTest::addColumn<QString>("texts");
    // PrivateBit|ModeExtension|EmphasisHigh|CopyrightBit|OriginalBit|EmphasisLow|HalfFrames|Length
    QTest::addColumn<QString>("more");
    QTest::addColumn<int>("frameSize"); // -1: not checked
    QTest::addColumn<bool>("logged");

    // The rows below give this header's decoding as MPEG 1, layer 3, 128 kbit/s, 44100 Hz, joint
    // stereo, with a frame size of 413.
    const QByteArray mpeg1 = hex("FFFB9064");
    // 4160 bytes are ten of the 416-byte frames that the one-minute row counts with, which gives
    // 20 half frames and a length too short to reach one second.
    QTest::newRow("MPEG 1 layer 3 128k joint stereo")
        << padded(mpeg1, 4160) << true << QString()
        << "MPEG 1.0|Layer 3|128|44100|Joint Stereo|No|FFFB9064|4160"
        << "0|2|No|No|Yes|No|20|0:00" << 413 << false;
    // 2310 frames of 416 bytes: 4620 half frames, exactly 60 seconds.
    QTest::newRow("one minute") << padded(mpeg1, 2310 * 416) << true << QString() << QString()
                                << "0|2|No|No|Yes|No|4620|1:00" << 413 << false;
    // By the one-minute ratio, 694 half frames come to 694 / 4620 * 60 ≈ 9.01 seconds, shown as
    // 0:09.
    QTest::newRow("nine seconds") << padded(mpeg1, 347 * 416) << true << QString() << QString()
                                  << "0|2|No|No|Yes|No|694|0:09" << 413 << false;
    QTest::newRow("CRC, mono, private, copyright, emphasis")
        << padded(hex("FFFA91CF"), 100) << true << QString()
        << "MPEG 1.0|Layer 3|128|44100|Mono|Yes|FFFA91CF|100" << "1|0|Yes|Yes|Yes|Yes|0|0:00"
        << 413 << false;
    QTest::newRow("layer 1") << padded(hex("FFFF9000"), 100) << true << QString()
                             << "MPEG 1.0|Layer 1|288|44100|Stereo|No|FFFF9000|100" << QString()
                             << 308 << false;
    QTest::newRow("layer 2, 48000 Hz") << padded(hex("FFFD9400"), 100) << true << QString()
                                       << "MPEG 1.0|Layer 2|160|48000|Stereo|No|FFFD9400|100"
                                       << QString() << 476 << false;
    QTest::newRow("MPEG 2, 22050 Hz") << padded(hex("FFF390C0"), 100) << true << QString()
                                      << "MPEG 2.0|Layer 3|80|22050|Mono|No|FFF390C0|100"
                                      << QString() << -1 << false;
    QTest::newRow("MPEG 2.5, 11025 Hz") << padded(hex("FFE39064"), 100) << true << QString()
                                        << "MPEG 2.5|Layer 3|80|11025|Joint Stereo|No|FFE39064|100"
                                        << QString() << -1 << false;
    QTest::newRow("MPEG 2.5, 12000 Hz") << padded(hex("FFE39464"), 100) << true << QString()
                                        << "MPEG 2.5|Layer 3|80|12000|Joint Stereo|No|FFE39464|100"
                                        << QString() << -1 << false;
    QTest::newRow("MPEG 2.5, 8000 Hz") << padded(hex("FFE39864"), 100) << true << QString()
                                       << "MPEG 2.5|Layer 3|80|8000|Joint Stereo|No|FFE39864|100"
                                       << QString() << -1 << false;
    // Free format fails with its own error text, yet the text fields are already filled in, with
    // bit rate 0 and a frame size of -4.
    QTest::newRow("free format") << padded(hex("FFFB0064"), 100) << false
                                 << "Free format not Supported"
                                 << "MPEG 1.0|Layer 3|0|44100|Joint Stereo|No|FFFB0064|100"
                                 << QString() << -4 << false;
    // Unlike free format, this index decodes successfully, reporting bit rate 0, zero half frames
    // and the same frame size of -4.
    QTest::newRow("bit-rate index 15") << padded(hex("FFFBF064"), 100) << true << QString()
                                       << "MPEG 1.0|Layer 3|0|44100|Joint Stereo|No|FFFBF064|100"
                                       << "0|2|No|No|Yes|No|0|0:00" << -4 << false;
    // A frame of no bytes at all: there is no length to estimate.
    QTest::newRow("bit-rate index 15 with padding") << padded(hex("FFFBF264"), 100) << false
                                                    << QString() << QString() << QString() << -3
                                                    << true;
    QTest::newRow("layer bits 00") << padded(hex("FFF99064"), 100) << false
                                   << "Layer not supported!" << QString() << QString() << -1
                                   << false;
    // The frequency fault gives "Stream Error!", while the Frequency text still reads 22050.
    QTest::newRow("frequency bits 11") << padded(hex("FFFB9C64"), 100) << false << "Stream Error!"
                                       << "MPEG 1.0|Layer 3|128|22050|Joint Stereo|No|FFFB9C64|100"
                                       << QString() << -1 << false;
    // With both faults present, the free-format error text is the one reported.
    QTest::newRow("free format and frequency bits 11")
        << padded(hex("FFFB0C64"), 100) << false << "Free format not Supported" << QString()
        << QString() << -1 << false;
    QTest::newRow("no sync") << padded(hex("FFDB9064"), 100) << false << "Invalid Header"
                             << QString() << QString() << -1 << false;
    // With 74 bytes the header ends exactly at the end of the file and is rejected; one byte more
    // makes it accepted, and FileSize 5 counts only the bytes from the header onward.
    QTest::newRow("RIFF of 74 bytes") << padded("RIFF", 70) + mpeg1 << false << "Invalid Header"
                                      << QString() << QString() << -1 << false;
    QTest::newRow("RIFF of 75 bytes") << padded("RIFF", 70) + mpeg1 + 'x' << true << QString()
                                      << "MPEG 1.0|Layer 3|128|44100|Joint Stereo|No|FFFB9064|5"
                                      << QString() << 413 << false;
    // Files of 0 to 3 bytes cannot hold a four-byte header and get "Invalid MPEG file" rather than
    // "Invalid Header".
    for (int size = 0; size < 4; ++size) {
        QTest::addRow("%d byte file", size) << mpeg1.left(size) << false << "Invalid MPEG file"
                                            << QString() << QString() << -1 << false;
    }
    // The tag takes 10 header bytes plus a 20-byte body; FileSize 70 counts from the frame header,
    // so these 30 bytes are left out.
    QTest::newRow("ID3v2 tag") << id3(20, 0, padded(mpeg1, 70)) << true << QString()
                               << "MPEG 1.0|Layer 3|128|44100|Joint Stereo|No|FFFB9064|70"
                               << QString() << 413 << false;
    // The footer moves the frame header ten bytes further, to offset 40, and FileSize still
    // excludes the whole tag.
    QTest::newRow("ID3v2 tag with footer")
        << id3(20, 0x10, padded(mpeg1, 70)) << true << QString()
        << "MPEG 1.0|Layer 3|128|44100|Joint Stereo|No|FFFB9064|70" << QString() << 413 << false;
    // Cutting at 30 bytes drops the footer the flags announce, so the frame header stands where
    // the footer is expected and decoding fails.
    QTest::newRow("ID3v2 tag, footer announced but missing")
        << id3(20, 0x10, QByteArray()).left(30) + padded(mpeg1, 70) << false << "Invalid Header"
        << QString() << QString() << -1 << false;
    // A single zero byte between the tag and the frame header is enough to fail; the decoder does
    // not search onward.
    QTest::newRow("ID3v2 tag, header not right after it")
        << id3(20, 0, '\0' + padded(mpeg1, 70)) << false << "Invalid Header" << QString()
        << QString() << -1 << false;
    // Only 25 of the tag's 30 bytes exist, so no frame header can follow.
    QTest::newRow("ID3v2 tag longer than the file")
        << id3(20, 0, QByteArray()).left(25) << false << "Invalid Header" << QString() << QString()
        << -1 << false;
    // The first size byte is FF, whose top bit the seven-bit encoding in id3 never sets.
    QTest::newRow("ID3 without a valid size") << padded(hex("494433040000FF000000") + mpeg1, 100)
                                              << false << "Invalid Header" << QString() << QString()
                                              << -1 << false;
}

void TestMpeg3Head::handMadeHeaders()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QString, errorText);
    QFETCH(QString, texts);
    QFETCH(QString, more);
    QFETCH(int, frameSize);
    QFETCH(bool, logged);

    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("song.mp3")), content));
    TMpeg3Head fromFile;
    QCOMPARE(fromFile.getHeader(home.path(), QStringLiteral("song.mp3")), ok);
    QCOMPARE(fromFile.ErrorText(), errorText);
    if (!texts.isEmpty())
        QCOMPARE(mainTexts(fromFile), texts);
    if (!more.isEmpty())
        QCOMPARE(moreTexts(fromFile), more);
    if (frameSize != -1)
        QCOMPARE(fromFile.frameSize(), frameSize);
    // Among these rows, only the bit-rate-15-with-padding row expects the getHeader error line in
    // the log.
    QCOMPARE(home.errorLogLines().contains(QStringLiteral("Error in function:\tmp3Unit/getHeader")),
             logged);
    // Content that fails to decode still counts as readable; only the open failures in
    // unreadableFile set this flag.
    QVERIFY(!fromFile.fileUnreadable());

    // The same bytes already in memory decode the same way.
    TMpeg3Head fromBytes;
    // The second argument is the full file size, which here equals the buffer because the whole
    // content is passed in. The text comparisons also run on failing rows whose texts column is
    // empty.
    QCOMPARE(fromBytes.getHeaderFromBytes(content, content.size()), ok);
    QCOMPARE(fromBytes.ErrorText(), errorText);
    QCOMPARE(mainTexts(fromBytes), mainTexts(fromFile));
    QCOMPARE(moreTexts(fromBytes), moreTexts(fromFile));
}

// A failed decode after a good one changes ErrorText but leaves the good decode's text fields in
// place.
void TestMpeg3Head::layerFourKeepsPreviousTexts()
{
    TMpeg3Head head;
    QVERIFY(head.getHeaderFromBytes(padded(hex("FFFB9064"), 100), 100));
    QVERIFY(!head.getHeaderFromBytes(padded(hex("FFF9A0C0"), 100), 100));
    QCOMPARE(head.ErrorText(), QStringLiteral("Layer not supported!"));
    QCOMPARE(mainTexts(head), QStringLiteral("MPEG 1.0|Layer 3|128|44100|Joint Stereo|No|FFFB9064|100"));
}

void TestMpeg3Head::filesMadeByLame_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("version"); // what we must report, checked against the tools too
    QTest::addColumn<int>("footer");      // 1: give the ID3v2 tag a footer

    // Splits an option string on single spaces into separate encoder arguments.
    const auto o = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("MPEG 1, 128k, 44100, joint") << 44100 << 2 << o("-b 128 -m j") << "MPEG 1.0" << 0;
    QTest::newRow("MPEG 1, 320k, 48000, stereo, CRC") << 48000 << 2 << o("-b 320 -m s -p") << "MPEG 1.0" << 0;
    QTest::newRow("MPEG 1, 64k, 32000, mono") << 32000 << 1 << o("-b 64 -m m") << "MPEG 1.0" << 0;
    QTest::newRow("MPEG 2, 32k, 22050, mono, CRC") << 22050 << 1 << o("-b 32 -m m -p") << "MPEG 2.0" << 0;
    QTest::newRow("MPEG 2, 96k, 24000, joint") << 24000 << 2 << o("-b 96 -m j") << "MPEG 2.0" << 0;
    QTest::newRow("MPEG 2.5, 16k, 11025, mono") << 11025 << 1 << o("-b 16 -m m") << "MPEG 2.5" << 0;
    QTest::newRow("MPEG 2.5, 32k, 11025, joint, CRC") << 11025 << 2 << o("-b 32 -m j -p") << "MPEG 2.5" << 0;
    QTest::newRow("MPEG 2.5, 8k, 8000, mono") << 8000 << 1 << o("-b 8 -m m") << "MPEG 2.5" << 0;
    QTest::newRow("ID3v2 tag") << 44100 << 2 << o("-b 192 -m j --id3v2-only --tt Song --ta Band")
                               << "MPEG 1.0" << 0;
    QTest::newRow("ID3v2 tag with footer") << 22050 << 1 << o("-b 64 -m m --id3v2-only --tt Song")
                                           << "MPEG 2.0" << 1;
}

void TestMpeg3Head::filesMadeByLame()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QStringList, options);
    QFETCH(QString, version);
    QFETCH(int, footer);

    TestHome home;
    const QString path = home.file(QStringLiteral("song.mp3"));
    QVERIFY(Mp3Maker::make(path, rate, channels, options));
    // The file is read back and rewritten with a footer added; an empty result fails the test
    // before writeFile can overwrite the song.
    if (footer) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray withFooter = Mp3Maker::withId3Footer(file.readAll());
        file.close();
        QVERIFY(!withFooter.isEmpty());
        QVERIFY(writeFile(path, withFooter));
    }

    TMpeg3Head head;
    // On failure QVERIFY2 prints the decoder's error text.
    QVERIFY2(head.getHeader(home.path(), QStringLiteral("song.mp3")), qPrintable(head.ErrorText()));

    // mp3info: version, layer, frequency, mode, CRC, copyright, original.
    const QStringList info = toolReport(QStringLiteral("mp3info"),
                                        {QStringLiteral("-p"), QStringLiteral("%v|%L|%Q|%o|%E|%C|%O"), path})
                                 .split(QLatin1Char('|'));
    QCOMPARE(info.size(), 7);
    // The tool's version number is printed with one decimal, so 2 and 2.5 become "MPEG 2.0" and
    // "MPEG 2.5". Both sides are checked against the row, which shows which of the two disagrees.
    const QString toolVersion = QStringLiteral("MPEG %1").arg(info[0].toDouble(), 0, 'f', 1);
    QCOMPARE(head.Version(), version);
    QCOMPARE(toolVersion, version);
    // The tool reports the layer as letters whose count equals the layer number, so the string's
    // length is compared.
    QCOMPARE(head.Layer(), QStringLiteral("Layer %1").arg(info[1].size()));
    QCOMPARE(head.Frequency(), info[2]);
    // The decoder capitalises the mode and the tool prints it in lower case.
    QCOMPARE(head.Mode().toLower(), info[3]);
    QCOMPARE(head.Protection(), info[4]);
    QCOMPARE(head.CopyrightBit(), info[5]);
    QCOMPARE(head.OriginalBit(), info[6]);

    // mediainfo: bit rate and channel count.
    const QStringList media = toolReport(QStringLiteral("mediainfo"),
                                         {QStringLiteral("--Inform=Audio;%BitRate%|%Channel(s)%"), path})
                                  .split(QLatin1Char('|'));
    QCOMPARE(media.size(), 2);
    // The decoder gives kbit/s and mediainfo gives bit/s, so 128 must match 128000.
    QCOMPARE(head.BitRate().toInt() * 1000, media[0].toInt());
    QCOMPARE(head.isMono() ? 1 : 2, media[1].toInt());
    QCOMPARE(head.isMono(), channels == 1);
}

void TestMpeg3Head::tagLongerThanBlock()
{
    // The link checker decodes the first block it received of a larger file.
    const QByteArray file = id3(3000, 0, padded(hex("FFFB9064"), 5000));
    TMpeg3Head head;
    QVERIFY(!head.getHeaderFromBytes(file.left(2048), file.size()));
    QCOMPARE(head.ErrorText(), QStringLiteral("Invalid Header"));
    QVERIFY(head.getHeaderFromBytes(file.left(4096), file.size()));
    QCOMPARE(head.FileSize(), QString::number(5000));
}

void TestMpeg3Head::unreadableFile()
{
    TestHome home;
    TMpeg3Head head;
    QVERIFY(!head.getHeader(home.path(), QStringLiteral("missing.mp3")));
    QVERIFY(head.fileUnreadable());
    QVERIFY(home.errorLogLines().contains(QStringLiteral("Error in function:\tmp3Unit/getHeader")));
    // An empty file name leaves only the home directory, which cannot be read as a file.
    QVERIFY(!head.getHeader(home.path(), QString())); // a folder, not a file
    QVERIFY(head.fileUnreadable());
}

void TestMpeg3Head::closesFileOnEveryPath()
{
    TestHome home;
    // The contents cover a good header, a two-byte file, an unsupported layer, the logged bit-rate
    // failure, a RIFF without a header and a tag followed by a bare header.
    const QList<QByteArray> contents{padded(hex("FFFB9064"), 500), hex("FFFB"),
                                     padded(hex("FFF99064"), 500), padded(hex("FFFBF264"), 500),
                                     padded("RIFF", 80), id3(20, 0, hex("FFFB9064"))};
    for (int i = 0; i < contents.size(); ++i)
        QVERIFY(writeFile(home.file(QString::number(i)), contents[i]));
    TMpeg3Head head;
    const int before = openFileCount();
    // Index contents.size() names a file that was never written, which covers the open-failure
    // path.
    for (int i = 0; i <= contents.size(); ++i) // the last one is missing
        head.getHeader(home.path(), QString::number(i));
    // Equal counts mean no path left a descriptor open.
    QCOMPARE(openFileCount(), before);
}

QTEST_GUILESS_MAIN(TestMpeg3Head)
#include "tst_Mpeg3Head.moc"
