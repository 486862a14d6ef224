#pragma once

#include <QObject>
#include <QString>

#include <functional>

class IniSettings;

// Tells the user of an event through the desktop's notification service (the freedesktop
// notifications on the session bus) while the setting "Notifications" (section "Options",
// "True"/"False", on unless "False") is on. Where the bus or the service is missing, `fallback` shows the text
// instead (the tray icon's balloon, where there is a tray), or nothing happens: a desktop
// without notifications takes nothing else from the program.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    using Fallback = std::function<void(const QString &summary, const QString &body)>;

    DesktopNotifications(IniSettings &settings, Fallback fallback, QObject *parent = nullptr);

    bool isEnabled() const;
    void setEnabled(bool on);

    // Shows `summary` and the plain text `body`; the call does not wait for the service.
    void notify(const QString &summary, const QString &body);

    static const QString Service;
    static const QString Path;
    static const QString Interface;

private:
    void fallBack(const QString &summary, const QString &body) const;

    IniSettings &settings_;
    Fallback fallback_;
};
