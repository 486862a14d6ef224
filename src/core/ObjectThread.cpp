#include "core/ObjectThread.h"

ObjectThread::ObjectThread(QObject *object) : thread_(std::make_unique<QThread>()), object_(object)
{
    object_->moveToThread(thread_.get());
    // The thread's last act deletes the object, on the object's own thread.
    QObject::connect(thread_.get(), &QThread::finished, object_, &QObject::deleteLater);
    thread_->start();
}

ObjectThread::~ObjectThread()
{
    // Once this returns the object is gone: nothing of it runs any more, and whatever it queued
    // for its owner is all there will be.
    thread_->quit();
    thread_->wait();
}
