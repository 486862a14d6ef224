/*
 * Checks the user-server datagram codec byte by byte. Encoder rows compare output as spaced hex,
 * so a mismatch shows the differing bytes. Decoders are fed encoder output, hand-made frames, and
 * frames that are too short or too long. decodeFrame comes first and checks the header's length
 * field against the bytes that arrived; each per-kind decoder takes that frame and returns nothing
 * when its body does not fit the layout. Search answers are packed into several datagrams, each
 * repeating the identity line, and unpacking them must give back the original lines in order.
 */
#include "peer/Datagrams.h"

#include <QTest>

using namespace Datagrams;

namespace {
// Spaces are removed before decoding so the rows can group the bytes by field.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
} // namespace

class tst_Datagrams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encoders_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");

        LoginRequest login{QStringLiteral("Alice"), QStringLiteral("secret"), 0x1234, 0x0056, 12345, 7};
        QTest::newRow("login") << encodeLoginRequest(login)
                               << hex("02 416c696365000000 7365637265740000 1234 0056 3039 07");
        LoginRequest eight{QStringLiteral("Abcdefgh"), QStringLiteral("12345678"), 1, 2, 10000, 0};
        // Assigned after construction so the row can check that an out-of-range type is written as
        // the single byte it truncates to.
        eight.connectionType = quint8(-1);
        QTest::newRow("login 8-character nick, no zero; type -1 as 0xFF")
            << encodeLoginRequest(eight) << hex("02 4162636465666768 3132333435363738 0001 0002 2710 ff");
        QTest::newRow("keep-alive") << encodeKeepAliveRequest(QStringLiteral("Bob"))
                                    << hex("00 426f620000000000");
        QTest::newRow("sign-off") << encodeLogOffRequest(QStringLiteral("Bob"))
                                  << hex("01 426f620000000000");
        QTest::newRow("nick cut at 8 bytes, not inside a character")
            << encodeKeepAliveRequest(QStringLiteral("J\u00fcrgen12"))
            << hex("00 4ac3bc7267656e31");
        // Five two-byte characters make 10 bytes; only four fit in the 8-byte field, because half
        // a character is not written.
        QTest::newRow("two-byte characters: four fit")
            << encodeKeepAliveRequest(QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9"))
            << hex("00 c3a9c3a9c3a9c3a9");
        QTest::newRow("user gone") << encodeUserGone({QStringLiteral("Bob"), QStringLiteral("Abcdefgh")})
                                   << hex("01 0013 426f620000000000 4162636465666768");
        // With no nicks, the datagram is just the 3-byte header, and its length field counts those
        // 3 bytes.
        QTest::newRow("user gone, nobody") << encodeUserGone({}) << hex("01 0003");
        QTest::newRow("user online")
            << encodeUserOnline({QStringLiteral("Ann"), 10, 0x0102, 12000, 6})
            << hex("02 0012 416e6e0000000000 000a 0102 2ee0 06");
        UserRecord record{QStringLiteral("Ann"), 0xC0A80102, 16, 0x0102, 16, 7};
        QTest::newRow("user list: size and count low byte first, port high byte first, type digit")
            << encodeUserList({record})
            << hex("06 0016 416e6e0000000000 c0a80102 1000 0201 0010 37");
        QTest::newRow("user list, nobody") << encodeUserList({}) << hex("06 0003");
        QTest::newRow("search 44 kHz, 256 kb/s, Love")
            << encodeSearchRequest(44, 256, "Love") << hex("03 0009 2c ff 4c6f7665");
        QTest::newRow("search without floors") << encodeSearchRequest(0, 0, "") << hex("03 0005 00 00");
        // Per the row name, the kHz floor saturates at 255 and 128 kb/s is sent as 127.
        QTest::newRow("search 128 kb/s travels as 127, kHz capped at 255")
            << encodeSearchRequest(300, 128, "a") << hex("03 0006 ff 7f 61");
        QTest::newRow("message") << encodeUserMessage(QStringLiteral("Ann"), QStringLiteral("hi"))
                                 << hex("05 0009 416e6e 7c 6869");
    }
    void encoders()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        // Comparing spaced hex rather than raw bytes makes a failure print readable byte groups.
        QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    }

    void requestDecoders()
    {
        LoginRequest login{QStringLiteral("Abcdefgh"), QStringLiteral("pw"), 70, 3, 14999, 9};
        QCOMPARE(decodeLoginRequest(encodeLoginRequest(login)), login);
        // An 8-byte nick field is read without running into the password.
        QCOMPARE(decodeLoginRequest(encodeLoginRequest(login))->nick, QStringLiteral("Abcdefgh"));
        // A login request is 24 bytes (1 + 8 + 8 + 2 + 2 + 2 + 1), so one byte less must be
        // rejected.
        QVERIFY(!decodeLoginRequest(encodeLoginRequest(login).left(23)));
        QCOMPARE(decodeNickRequest(encodeKeepAliveRequest(QStringLiteral("Bob")), RequestKind::KeepAlive),
                 QStringLiteral("Bob"));
        // The kind byte must match the requested kind; a keep-alive is not accepted as a sign-off.
        QVERIFY(!decodeNickRequest(encodeKeepAliveRequest(QStringLiteral("Bob")), RequestKind::LogOff));
        QCOMPARE(decodeNickRequest(encodeLogOffRequest(QStringLiteral("J\u00fcrgen")), RequestKind::LogOff),
                 QStringLiteral("J\u00fcrgen"));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("accepted");
        // The length field counts the whole datagram, header included, so it must equal the bytes
        // received in both directions.
        QTest::newRow("length field 20, 18 bytes arrived") << hex("02 0014 416e6e0000000000 000a 0102 2ee0 06") << false;
        QTest::newRow("length field matches") << hex("02 0012 416e6e0000000000 000a 0102 2ee0 06") << true;
        QTest::newRow("longer than the length field") << hex("06 0003 00") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("two bytes") << hex("06 00") << false;
        // An empty body is a valid frame; only fewer than 3 bytes, or a length mismatch, are
        // refused.
        QTest::newRow("header only") << hex("06 0003") << true;
    }
    void framing()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, accepted);
        QCOMPARE(decodeFrame(datagram).has_value(), accepted);
    }

    void userListDecoder()
    {
        // 0x10 0x00 in the size field means 16; 0x00 0x10 in the port field means 16.
        const auto frame = decodeFrame(hex("06 0016 4162636465666768 7f000102 1000 0201 0010 37"));
        QVERIFY(frame);
        const auto records = decodeUserList(*frame);
        QVERIFY(records);
        QCOMPARE(records->size(), 1);
        const UserRecord &r = records->first();
        QCOMPARE(r.nick, QStringLiteral("Abcdefgh"));
        QCOMPARE(ipv4Text(r.address), QStringLiteral("127.0.1.2"));
        QCOMPARE(r.sharedMb, quint16(16));
        QCOMPARE(r.sharedFiles, quint16(0x0102));
        QCOMPARE(r.ftpPort, quint16(16));
        QCOMPARE(r.connectionType, 7);

        QVERIFY(decodeUserList(*decodeFrame(hex("06 0003")))->isEmpty());
        // A body of one byte is not a whole record, so the list as a whole is refused rather than
        // cut short.
        QVERIFY(!decodeUserList(*decodeFrame(hex("06 0004 00"))));
        const auto notDigit = decodeUserList(*decodeFrame(hex("06 0016 416e6e0000000000 7f000102 0000 0000 0010 41")));
        // The type travels as a digit character; any other byte decodes as -1 instead of failing
        // the record.
        QCOMPARE(notDigit->first().connectionType, -1);
    }

    void otherDecoders()
    {
        // The framing is consistent here (19 bytes), but the body has one byte more than a
        // user-online notice, so the notice decoder refuses it.
        QVERIFY(!decodeUserOnline(*decodeFrame(hex("02 0013 416e6e0000000000 000a 0102 2ee0 06 00"))));
        const UserOnline online{QStringLiteral("Ann"), 10, 258, 12000, 6};
        QCOMPARE(decodeUserOnline(*decodeFrame(encodeUserOnline(online))), online);

        QCOMPARE(decodeUserGone(*decodeFrame(hex("01 0013 426f620000000000 4162636465666768"))),
                 QStringList({QStringLiteral("Bob"), QStringLiteral("Abcdefgh")}));
        // A single byte is not a whole 8-byte nick, so the notice is refused.
        QVERIFY(!decodeUserGone(*decodeFrame(hex("01 0004 00"))));

        const SearchRequest request{44000, 255, "Love"};
        // Decoding multiplies the kHz floor by 1000 and keeps the bitrate byte as sent, so 44 and
        // 256 come back as 44000 and 255.
        QCOMPARE(decodeSearchRequest(*decodeFrame(encodeSearchRequest(44, 256, "Love"))), request);
        // A search body needs both floor bytes; with only one, decoding fails.
        QVERIFY(!decodeSearchRequest(*decodeFrame(hex("03 0004 2c"))));

        const auto message = decodeUserMessage(*decodeFrame(encodeUserMessage(QStringLiteral("Ann"), QStringLiteral("hello|again"))));
        QCOMPARE(message->nick, QStringLiteral("Ann"));
        QCOMPARE(message->text, QStringLiteral("hello|again"));
        // The nick ends at the first bar, so later bars stay in the text; with no bar at all, the
        // nick is empty and everything is text.
        const auto noBar = decodeUserMessage(*decodeFrame(hex("05 0005 6869")));
        QCOMPARE(noBar->nick, QString());
        QCOMPARE(noBar->text, QStringLiteral("hi"));
    }

    void splitLists()
    {
        QList<UserRecord> records;
        for (int i = 0; i < 200; ++i)
            records.append({QStringLiteral("u%1").arg(i), quint32(0x7F000000 + i), 1, 2, 3, 4});
        // Records must be spread over datagrams of at most 1400 bytes each, and joining the
        // decoded datagrams must give back all 200 records in their original order.
        const QList<QByteArray> datagrams = encodeUserListSplit(records, 1400);
        QList<UserRecord> joined;
        for (const QByteArray &d : datagrams) {
            QVERIFY(d.size() <= 1400);
            joined.append(*decodeUserList(*decodeFrame(d)));
        }
        QCOMPARE(joined, records);
        // An empty list still produces one header-only datagram, so the receiver hears that nobody
        // is on line.
        QCOMPARE(encodeUserListSplit({}, 1400), QList<QByteArray>{hex("06 0003")});
    }

    void answerPacking_data()
    {
        QTest::addColumn<int>("identityBytes");
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<int>("datagramCount");
        // Each datagram carries 3 + 31 bytes of header and identity, leaving room for 7 lines of
        // 61 bytes each (line plus '\r'), so 30 lines need 5 datagrams.
        QTest::newRow("30 lines of 60 bytes, identity of 30") << 30 << 30 << 60 << 5;
        // 34 is the 3-byte header plus the 30-byte identity and its '\r'; the extra 1 is the
        // line's own '\r', so the single datagram comes to exactly 512 bytes.
        QTest::newRow("one line that fills a datagram exactly") << 30 << 1 << 512 - 34 - 1 << 1;
        // With no lines there is nothing to answer, so no datagram is sent, not even one holding
        // only the identity.
        QTest::newRow("identity alone: no answer") << 30 << 0 << 0 << 0;
    }
    void answerPacking()
    {
        QFETCH(int, identityBytes);
        QFETCH(int, lineCount);
        QFETCH(int, lineBytes);
        QFETCH(int, datagramCount);
        const QByteArray identity = QByteArray("Ann\t12345\tbt38w961\t7r2m58x6").leftJustified(identityBytes, 'x');
        QList<QByteArray> lines{identity};
        for (int i = 0; i < lineCount; ++i)
            lines.append(QByteArray::number(i).leftJustified(lineBytes, 's'));
        const QList<QByteArray> datagrams = packSearchAnswer(lines);
        QCOMPARE(datagrams.size(), datagramCount);
        QList<QByteArray> received;
        for (const QByteArray &datagram : datagrams) {
            QVERIFY(datagram.size() <= MaxAnswerSize);
            // Every datagram repeats the identity after the header, so each one can be read on its
            // own.
            QVERIFY(datagram.mid(3).startsWith(identity + '\r'));
            QVERIFY(datagram.endsWith('\r'));
            const auto answer = decodeSearchAnswer(*decodeFrame(datagram));
            QCOMPARE(answer->identity, identity);
            QVERIFY(!answer->lines.isEmpty());
            received += answer->lines;
        }
        QCOMPARE(received, lines.mid(1));
    }

    void answerSkipsWhatCannotTravel()
    {
        const QByteArray identity = "Ann\t12345\tbt38w961\t7r2m58x6";
        const QByteArray tooLong(600, 'x');
        // A Latin-1 file name is no UTF-8; it travels unchanged all the same.
        const QByteArray latin1 = "Bj\xf6rk.mp3\t1\t128\t44100\tStereo";
        // A line too long for any datagram, and one containing the '\r' separator, are dropped;
        // the other lines keep their order.
        const QList<QByteArray> lines{identity, "one", tooLong, "a\rb", latin1, "two"};
        const QList<QByteArray> datagrams = packSearchAnswer(lines);
        QCOMPARE(datagrams.size(), 1);
        QCOMPARE(decodeSearchAnswer(*decodeFrame(datagrams.first()))->lines,
                 QList<QByteArray>({"one", latin1, "two"}));
        // When every line is dropped, the answer is empty, just as when there are no lines at all.
        QVERIFY(packSearchAnswer({identity, tooLong}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_Datagrams)
#include "tst_Datagrams.moc"
