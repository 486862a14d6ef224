#include "core/ObjectThread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <vector>

namespace {
// Threads that were let go and have not ended yet; whatever is left of them when the
// application object goes is waited for then, so none outlives the program's state.
QMutex retiredLock;
std::vector<QThread *> retired;

void forget(QThread *thread)
{
    const QMutexLocker lock(&retiredLock);
    retired.erase(std::remove(retired.begin(), retired.end(), thread), retired.end());
}

void endRetiredThreads()
{
    std::vector<QThread *> left;
    {
        const QMutexLocker lock(&retiredLock);
        left.swap(retired);
    }
    for (QThread *thread : left) {
        thread->wait();
        delete thread;
    }
}
} // namespace

ObjectThread::ObjectThread(QObject *object) : thread_(std::make_unique<QThread>()), object_(object)
{
    object_->moveToThread(thread_.get());
    // The thread's last act deletes the object, on the object's own thread.
    QObject::connect(thread_.get(), &QThread::finished, object_, &QObject::deleteLater);
    thread_->start();
}

ObjectThread::~ObjectThread()
{
    if (!thread_)
        return;
    // Once this returns the object is gone: nothing of it runs any more, and whatever it queued
    // for its owner is all there will be.
    thread_->quit();
    thread_->wait();
}

void ObjectThread::retire(std::unique_ptr<ObjectThread> running)
{
    if (!running)
        return;
    QThread *thread = running->thread_.release();
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    {
        const QMutexLocker lock(&retiredLock);
        static const bool atExit = [] {
            qAddPostRoutine(endRetiredThreads);
            return true;
        }();
        Q_UNUSED(atExit);
        retired.push_back(thread);
    }
    // Deleted on the thread it belongs to once it has ended; the wait there is for the last
    // instructions of a thread that already said it is done.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        forget(thread);
        thread->wait();
        delete thread;
    }, Qt::QueuedConnection);
    thread->quit();
}
