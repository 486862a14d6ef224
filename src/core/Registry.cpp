/*
 * Stores and reads text values in a QSettings file at the chosen path, taking key paths in
 * backslash form. RegisterInstall writes three values through writeText, and GetGoZillaPath reads
 * one value through readText. Each call opens the file anew, so no state is held between calls
 * except the path.
 */
#include "core/Registry.h"

#include "core/ErrorLog.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
// QSettings separates sub keys with "/"; a leading separator names the same key.
QString settingsKey(const QString &keyPath, const QString &name)
{
    // Example: "\Software\Go!Zilla\Version" with "Module Name" becomes
    // "Software/Go!Zilla/Version/Module Name". The leading separator is stripped, so the key is
    // the same with or without it.
    QString key = keyPath;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    return key + QLatin1Char('/') + name;
}
} // namespace

Registry::Registry(QString filePath) : path_(std::move(filePath)) { }

QString Registry::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Velms/Cadenzo.conf");
}

QString Registry::readText(const QString &keyPath, const QString &name) const
{
    // A missing key gives an invalid QVariant, and its toString() is empty text.
    const QSettings store(path_, QSettings::NativeFormat);
    return store.value(settingsKey(keyPath, name)).toString();
}

void Registry::writeText(const QString &keyPath, const QString &name, const QString &value)
{
    QSettings store(path_, QSettings::NativeFormat);
    store.setValue(settingsKey(keyPath, name), value);
    // sync() forces the write now, so status() reports this write's outcome before the store is
    // dropped.
    store.sync();
    if (store.status() != QSettings::NoError)
        throw Failure(QStringLiteral("cannot write the registry store ") + path_);
}

void RegisterInstall(Registry &registry, const QString &revision, const QString &executablePath)
{
    const QString key = QStringLiteral("Software\\Velm's Cadenzo\\Version");
    // Each writeText call syncs on its own, so a failure on a later value leaves the earlier ones
    // written.
    registry.writeText(key, QStringLiteral("Module Name"), executablePath);
    registry.writeText(key, QStringLiteral("revision"), revision);
    registry.writeText(QStringLiteral("Software\\Velms\\Swapwell\\Startup"), QStringLiteral("Cadenzo"), executablePath);
}

QString GetGoZillaPath(const Registry &registry)
{
    return registry.readText(QStringLiteral("\\Software\\Go!Zilla\\Version"), QStringLiteral("Module Name"));
}
