#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>

// One QObject on an event-loop thread of its own, so that its sockets and timers do not share the
// caller's event loop. The object is handed over before the thread starts; from then on it is
// touched only through post(), and the owner hears from it by queued signals. Deleting
// this deletes the object on its thread, waits for that, and ends the thread.
class ObjectThread
{
public:
    // Takes `object` (no parent) and moves it to the new thread.
    explicit ObjectThread(QObject *object);
    ~ObjectThread();
    ObjectThread(const ObjectThread &) = delete;
    ObjectThread &operator=(const ObjectThread &) = delete;

    // The thread the object lives on (this one's, unless the object moved itself).
    QThread *objectThread() const { return object_->thread(); }

    // Runs `function` on the object's thread, later.
    template<typename Function>
    void post(Function function)
    {
        QMetaObject::invokeMethod(object_, std::move(function), Qt::QueuedConnection);
    }

    // Ends the thread without waiting for it, for an owner that knows the object shares nothing
    // with it any more: the object is deleted on its thread, and the thread once it has ended
    // (at the latest when the application object goes). Waiting would hold the owner's event
    // loop until the other thread gets a processor, which on a busy machine takes a while.
    static void retire(std::unique_ptr<ObjectThread> running);

private:
    std::unique_ptr<QThread> thread_;
    QObject *object_;
};
