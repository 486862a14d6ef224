// An object on a thread of its own: deleting its holder waits until the object is gone, while a
// retired one is let go at once and still ends, on its own thread, when that thread is free.

#include "core/ObjectThread.h"

#include <QPointer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {
// Tells on which thread it was deleted.
class Witness : public QObject
{
public:
    explicit Witness(std::atomic<QThread *> *deletedOn) : deletedOn_(deletedOn) {}
    ~Witness() override { *deletedOn_ = QThread::currentThread(); }

private:
    std::atomic<QThread *> *deletedOn_;
};
} // namespace

class tst_ObjectThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deletingWaitsForTheObject();
    void retiringDoesNotWaitForABusyThread();
};

void tst_ObjectThread::deletingWaitsForTheObject()
{
    std::atomic<QThread *> deletedOn{nullptr};
    QPointer<QThread> thread;
    {
        ObjectThread holder(new Witness(&deletedOn));
        thread = holder.objectThread();
        QSemaphore ran;
        holder.post([&ran] { ran.release(); });
        QVERIFY(ran.tryAcquire(1, 10000));
    }
    QVERIFY(deletedOn.load() != nullptr);
    QVERIFY(deletedOn.load() != QThread::currentThread());
    QVERIFY(thread.isNull());
}

void tst_ObjectThread::retiringDoesNotWaitForABusyThread()
{
    std::atomic<QThread *> deletedOn{nullptr};
    auto holder = std::make_unique<ObjectThread>(new Witness(&deletedOn));
    const QPointer<QThread> thread = holder->objectThread();
    QSemaphore busy;
    QSemaphore release;
    holder->post([&] {
        busy.release();
        release.acquire();
    });
    QVERIFY(busy.tryAcquire(1, 10000));

    // The thread is held: a holder that waited would never come back from here.
    ObjectThread::retire(std::move(holder));
    QVERIFY(!thread.isNull());
    QVERIFY(thread->isRunning());
    QCOMPARE(deletedOn.load(), nullptr);

    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    QVERIFY(deletedOn.load() != nullptr);
    QVERIFY(deletedOn.load() != QThread::currentThread());
}

QTEST_GUILESS_MAIN(tst_ObjectThread)
#include "tst_ObjectThread.moc"
