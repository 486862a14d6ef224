#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A fresh program folder for one test (or one test case): the error log and every program file
// go there, so no test touches the user's folders or another test's files.
class TestHome
{
public:
    TestHome();
    QString path() const; // ends in "/"
    QString file(const QString &name) const { return path() + name; }
    // The lines of "ErrorLog.txt" (empty when there is none).
    QStringList errorLogLines() const;

private:
    QTemporaryDir dir_;
};

// The source tree and the build tree, as CTest passes them.
QString sourceDir();
QString buildDir();
// The built programs, by name: "cadenzo", "cadenzo-node", "cadenzo-ctl".
QString builtProgram(const QString &name);

// Runs a program to its end and returns its exit code (-1 when it could not be started);
// stdout goes to *out when given.
int runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr,
               int timeoutMs = 120000);

// Writes `bytes` to `path`, creating folders; fails the calling test via QVERIFY when it can't.
bool writeFile(const QString &path, const QByteArray &bytes);
// The bytes of the file at `path`; empty when it cannot be read.
QByteArray readFile(const QString &path);
