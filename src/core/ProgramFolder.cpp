/*
 * Chooses, creates and remembers the per-user program folder, and seeds it from the shipped data
 * folder. resolve() only computes a path; use() must succeed before path() and file() point
 * anywhere, since until then file() returns the bare name. use() also moves the error log into the
 * folder, and copyMissingDataFiles() copies into file() paths, so it relies on use() having run.
 */
#include "core/ProgramFolder.h"

#include "core/ErrorLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString &current()
{
    static QString folder;
    return folder;
}
} // namespace

QString ProgramFolder::resolve(const QString &homeOption)
{
    QString chosen = homeOption.isEmpty() ? qEnvironmentVariable("CADENZO_HOME") : homeOption;
    if (chosen.isEmpty()) {
        QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        if (xdg.isEmpty())
            xdg = QDir::homePath() + QStringLiteral("/.local/share");
        chosen = xdg + QStringLiteral("/Cadenzo");
    }
    return QDir(chosen).absolutePath();
}

bool ProgramFolder::use(const QString &path)
{
    QString absolute = QDir(path).absolutePath();
    if (!QDir().mkpath(absolute))
        return false;
    // The trailing slash lets file() join names directly: "/data/Cadenzo" becomes
    // "/data/Cadenzo/", and file("Cadenzo.ini") then gives "/data/Cadenzo/Cadenzo.ini".
    if (!absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    current() = absolute;
    setErrorLogFile(absolute + QStringLiteral("ErrorLog.txt"));
    return true;
}

QString ProgramFolder::path() { return current(); }

QString ProgramFolder::file(const QString &name) { return current() + name; }

QString ProgramFolder::dataFolder()
{
    const QString override = qEnvironmentVariable("CADENZO_DATA_DIR");
    if (!override.isEmpty())
        return override;
    const QString installed = QStringLiteral(CADENZO_DATA_DIR);
    const QString fromBinary = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/cadenzo");
    // The folder beside the binary wins over the configured install path, so a run from the build
    // tree finds its own files; the source data folder is the last resort.
    if (QFileInfo::exists(fromBinary))
        return QDir(fromBinary).absolutePath();
    if (QFileInfo::exists(installed))
        return installed;
    return QStringLiteral(CADENZO_SOURCE_DATA_DIR);
}

void ProgramFolder::copyMissingDataFiles()
{
    const QDir source(dataFolder());
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = source.relativeFilePath(from);
        // Build files, icons, the site folder and desktop entries are skipped.
        if (relative == QLatin1String("CMakeLists.txt") || relative.startsWith(QLatin1String("icons/"))
            || relative.startsWith(QLatin1String("site/")) || relative.endsWith(QLatin1String(".desktop")))
            continue;
        const QString to = file(relative);
        if (QFileInfo::exists(to))
            continue;
        QDir().mkpath(QFileInfo(to).path());
        // A failed copy is only logged and the loop goes on; a copied file gets owner write
        // permission, since a copy can carry read-only permissions over from installed data.
        if (!QFile::copy(from, to))
            ErrorLog(QStringLiteral("CopyDataFiles"));
        else
            QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner);
    }
}
