// Files written on a thread of their own: every byte arrives in order, appending keeps what the
// file held, and a disk that refuses the bytes is reported, not hidden.

#include "core/BackgroundFileWriter.h"

#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Gives deterministic bytes for each seed; the i / 509 term shifts the values every 509 bytes, so
// the pattern does not repeat every 256 bytes and a block written at the wrong place shows.
QByteArray pattern(qsizetype size, int seed)
{
    // Left uninitialized because the loop sets every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed + i / 509) & 0xff);
    return bytes;
}

} // namespace

class tst_BackgroundFileWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesEveryByteInOrder_data();
    void writesEveryByteInOrder();
    void appendKeepsWhatTheFileHeld();
    void fullDiskFailsTheWrites();
    void openFailureIsKnownAtOnce();
};

// Each row gives the total number of bytes and the block size of each write; the last block is
// shorter when the total is not a multiple of the block size.
void tst_BackgroundFileWriter::writesEveryByteInOrder_data()
{
    QTest::addColumn<qsizetype>("total");
    QTest::addColumn<qsizetype>("block");
    QTest::newRow("small blocks") << qsizetype(300000) << qsizetype(1000);
    // More than the queue holds: the writer waits for the disk now and then.
    QTest::newRow("beyond the queue") << qsizetype(3 * BackgroundFileWriter::QueueLimit + 12345) << qsizetype(256 * 1024);
    // Zero bytes: no write is made, and finish must still report success.
    QTest::newRow("nothing") << qsizetype(0) << qsizetype(1);
}

void tst_BackgroundFileWriter::writesEveryByteInOrder()
{
    QFETCH(qsizetype, total);
    QFETCH(qsizetype, block);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    const QByteArray bytes = pattern(total, 3);
    BackgroundFileWriter writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (qsizetype at = 0; at < total; at += block) {
        const qsizetype length = qMin(block, total - at);
        // Each write returns its whole length at once, though the bytes may only be queued.
        QCOMPARE(writer.write(bytes.constData() + at, length), qint64(length));
    }
    // size counts every byte handed over, checked before finish.
    QCOMPARE(writer.size(), qint64(total));
    // Once finish returns true the content is whole on file, already before close.
    QVERIFY(writer.finish());
    QVERIFY(readFile(path) == bytes);
    writer.close();
    QVERIFY(!writer.isOpen());
    QVERIFY(readFile(path) == bytes);
}

// A file of 70000 bytes opened for Append keeps them, size starts from them, and 90000 more bytes
// follow; the same writer can then be opened again with Truncate.
void tst_BackgroundFileWriter::appendKeepsWhatTheFileHeld()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    const QByteArray head = pattern(70000, 1);
    const QByteArray tail = pattern(90000, 2);
    {
        // The scope closes the QFile before the writer opens the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(head);
    }
    BackgroundFileWriter writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(writer.size(), qint64(head.size()));
    QCOMPARE(writer.write(tail), qint64(tail.size()));
    QCOMPARE(writer.size(), qint64(head.size() + tail.size()));
    writer.close();
    QVERIFY(readFile(path) == head + tail);

    // Opened anew, the same file starts empty.
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(writer.size(), qint64(0));
    writer.close();
    QCOMPARE(QFileInfo(path).size(), qint64(0));
}

void tst_BackgroundFileWriter::fullDiskFailsTheWrites()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    // Writes to /dev/full fail for lack of space, although opening it works.
    BackgroundFileWriter writer(QStringLiteral("/dev/full"));
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray block = pattern(64 * 1024, 5);
    // The first write is only queued; the disk's refusal shows in finish() and every later write.
    QCOMPARE(writer.write(block), qint64(block.size()));
    QVERIFY(!writer.finish());
    QCOMPARE(writer.write(block), qint64(-1));
    QVERIFY(!writer.errorString().isEmpty());
    writer.close();
}

// A path whose folder does not exist fails in open itself, not on a later write, and every write
// after that returns -1.
void tst_BackgroundFileWriter::openFailureIsKnownAtOnce()
{
    QTemporaryDir dir;
    BackgroundFileWriter writer(dir.filePath(QStringLiteral("no such folder/song.mp3")));
    QVERIFY(!writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(!writer.isOpen());
    QVERIFY(!writer.errorString().isEmpty());
    QCOMPARE(writer.write("x", 1), qint64(-1));
}

QTEST_GUILESS_MAIN(tst_BackgroundFileWriter)
#include "tst_BackgroundFileWriter.moc"
