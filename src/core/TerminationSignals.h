#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (a desktop session logging out, a service manager, Ctrl+C) into a
// Qt signal on the event loop, so the program ends the way its Exit command does. The handler
// only writes one byte to a pipe; the notifier reads it on the user-interface thread.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *notifier_ = nullptr;
};
