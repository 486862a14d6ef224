#pragma once

#include <QLockFile>
#include <QObject>

#include <memory>

class QLocalServer;

// One running program per program folder. The first start holds a lock file in the folder and
// listens on a local socket whose name derives from the folder; a second start with the same
// folder fails to take the lock, asks the running one to raise its window, and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance for the folder (and listens for others).
    bool claim();
    // Asks the running instance to raise its window; true when it answered.
    bool raiseRunning(int timeoutMs = 3000) const;

    static QString serverNameFor(const QString &programFolder);

Q_SIGNALS:
    // Another start with the same folder asked for the window.
    void raiseRequested();

private:
    QString folder_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};
