/*
 * Turns the folder and file texts a client types into full local paths, and checks where paths
 * really lead. combine does the text work: it refuses UNC-like texts and control characters, and
 * starts from the current folder unless the text is absolute. It applies ".." by dropping the last
 * part and refuses ".". resolveFtpFile splits off the last name and checks it on its own; the
 * real-path helpers ask the file system to follow links.
 */
#include "engines/ftp/FtpPath.h"

#include <QFileInfo>
#include <QStringList>

namespace {
const QString UncRefused = QStringLiteral("Cannot accept UNC path");
const QString BadSyntax = QStringLiteral("Invalid directory name syntax");
const QString DotRefused = QStringLiteral("Cannot accept relative path using dot notation");

QString withSlashes(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Folder parts of `base` (a full folder path) and `text` combined, or an error.
FtpPath combine(const QString &base, const QString &text)
{
    // Backslashes have already become slashes here, so a text starting with two backslashes is
    // refused too.
    if (text.startsWith(QLatin1String("//")))
        return {{}, UncRefused};
    if (hasControlCharacter(text))
        return {{}, BadSyntax};
    QStringList parts;
    const bool absolute = text.startsWith(QLatin1Char('/'));
    if (!absolute)
        parts = withSlashes(base).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList more = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : more) {
        // With base /a/b/ and text ../../../c, parts go [a,b], [a], [], [] (a ".." at the root is
        // ignored), then [c], giving /c/.
        if (part == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (part == QLatin1String("."))
            return {{}, DotRefused};
        else
            parts.append(part);
    }
    // An empty parts list gives "/", which already ends in a slash.
    QString path = QStringLiteral("/") + parts.join(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return {path, {}};
}
} // namespace

FtpPath resolveFtpFolder(const QString &current, const QString &text)
{
    return combine(current, withSlashes(text));
}

FtpPath resolveFtpFile(const QString &current, const QString &text)
{
    const QString slashed = withSlashes(text);
    const qsizetype cut = slashed.lastIndexOf(QLatin1Char('/'));
    const QString name = slashed.mid(cut + 1);
    // A text ending in a separator, such as "dir/", has an empty name and is refused as bad
    // syntax.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {{}, name.isEmpty() ? BadSyntax : DotRefused};
    // With no separator, cut is -1 and the folder text is empty, so combine returns current
    // itself.
    FtpPath folder = combine(current, slashed.left(cut + 1));
    if (!folder.ok())
        return folder;
    if (hasControlCharacter(name))
        return {{}, BadSyntax};
    folder.path += name;
    return folder;
}

QString ftpShownPath(const QString &folder, const QString &home)
{
    // A plain prefix test: with home /srv/ftp/, the folder /srv/ftp/Rock/Live/ shows as
    // /Rock/Live, and home itself shows as /.
    if (home.isEmpty() || !folder.startsWith(home))
        return QStringLiteral("/");
    QString shown = QLatin1Char('/') + folder.mid(home.size());
    while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}

QString ftpRealPath(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

bool ftpPathInside(const QString &path, const QString &folder)
{
    return ftpPathInsideReal(path, ftpRealPath(folder));
}

bool ftpPathInsideReal(const QString &path, const QString &realFolder)
{
    const QString real = ftpRealPath(path);
    if (real.isEmpty() || realFolder.isEmpty())
        return false;
    if (real == realFolder || realFolder == QLatin1String("/"))
        return true;
    // Appending "/" keeps /share2 from matching /share.
    return real.startsWith(realFolder + QLatin1Char('/'));
}
