#include "core/LocalFileName.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Enough tries to get past every name a folder of songs plausibly holds; beyond that something
// other than taken names (a read-only folder, a full disk) stops us.
constexpr int MaxNumberedNames = 2000;

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString withNumber(const QString &path, int number)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A leading dot ("/music/.hidden") is no extension.
    const qsizetype at = dot > nameStart ? dot : path.size();
    return QString(path).insert(at, QString::number(number));
}

} // namespace

QString SafeFileName(const QString &remoteName)
{
    QString name = remoteName;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    qsizetype start = 0;
    while (start < name.size() && (name.at(start) == QLatin1Char('.') || name.at(start).isSpace()))
        ++start;
    return name.mid(start);
}

void RandomizeFileName(QString &path, const RandomSource &random) { path = withNumber(path, random(1000)); }

QString ClaimFreeFile(const QString &folder, const QString &name, const RandomSource &random,
                      const std::function<bool(const QString &path)> &taken)
{
    if (name.isEmpty())
        return {};
    const QString plain = joined(folder, name);
    int first = 0; // drawn only when the plain name is taken
    for (int attempt = 0; attempt <= MaxNumberedNames; ++attempt) {
        if (attempt == 1)
            first = random(1000);
        const QString path = attempt == 0 ? plain : withNumber(plain, first + attempt - 1);
        if (taken && taken(path))
            continue;
        QFile file(path);
        // NewOnly creates the file only if nobody has one of that name: testing and creating
        // in one step leaves no moment in which another file could appear under it.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Anything else than a name in use (no folder, no right to write there) stays so.
        const QFileInfo there(path);
        if (!there.exists() && !there.isSymLink())
            return {};
    }
    return {};
}
