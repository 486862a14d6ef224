#pragma once

#include <QString>

// The per-user registry of the desktop program: a QSettings store in the native format,
// ~/.config/Velms/Cadenzo.conf by default. Key paths use "\" between their parts, as the
// program has always named them ("Software\Velm's Cadenzo\Version"); tests pass their own file.
class Registry
{
public:
    explicit Registry(QString filePath = defaultPath());
    static QString defaultPath();

    QString filePath() const { return path_; }
    // The text value `name` under `keyPath`, or empty text when the key or value is missing.
    QString readText(const QString &keyPath, const QString &name) const;
    // Throws Failure when the store cannot be written.
    void writeText(const QString &keyPath, const QString &name, const QString &value);

private:
    QString path_;
};

// Records the installation: the executable's path and `revision` under
// "Software\Velm's Cadenzo\Version", and the executable's path in the start-up key of the
// sibling product ("Software\Velms\Swapwell\Startup", value "Cadenzo").
void RegisterInstall(Registry &registry, const QString &revision, const QString &executablePath);
// The Go!Zilla download manager's program path, or empty text when it is not installed.
QString GetGoZillaPath(const Registry &registry);
