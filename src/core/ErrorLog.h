#pragma once

#include <QString>

#include <stdexcept>
#include <utility>

// The program's failure convention: every operation runs its body under a handler that writes
// one line "Error in function:<TAB>tag" to "ErrorLog.txt" in the program folder and returns,
// and the program carries on with the next event.

// Appends the line for `tag`. Returns false when the log could not be written; that is also
// reported through qCritical, since there is nowhere else to put it.
bool ErrorLog(const QString &tag);

// The file the log goes to; set once at start-up (and by each test to its own folder). Every
// function here may be called from any thread.
void setErrorLogFile(const QString &path);
QString errorLogFile();

// A failure raised by our own code: a malformed number, a missing file, a socket error.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &what) : std::runtime_error(what.toStdString()) { }
};

// Runs `body`; any exception is logged under `tag` and the default value is returned. The
// exception's text goes to qWarning so that a test run shows the real fault behind the tag.
void reportFailure(const QString &tag, const char *what);

template <typename Body>
auto guarded(const char *tag, Body &&body) -> decltype(body())
{
    using Result = decltype(body());
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception &e) {
        reportFailure(QString::fromLatin1(tag), e.what());
    } catch (...) {
        reportFailure(QString::fromLatin1(tag), "unknown exception");
    }
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}
