/*
 * Sends desktop notifications over the session bus to the standard notification service, unless
 * the stored Options switch turns them off. When the bus is not connected, or the call ends in an
 * error, the unescaped text goes to the fallback instead. The call is asynchronous: notify returns
 * at once, and a watcher reports the outcome later.
 */
#include "gui/core/DesktopNotifications.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString Options = QStringLiteral("Options");
const QString Notifications = QStringLiteral("Notifications");
const QString DesktopEntry = QStringLiteral("cadenzo");

} // namespace

const QString DesktopNotifications::Service = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifications::Path = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifications::Interface = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifications::DesktopNotifications(IniSettings &settings, Fallback fallback, QObject *parent)
    : QObject(parent), settings_(settings), fallback_(std::move(fallback))
{
}

bool DesktopNotifications::isEnabled() const
{
    // A switch stored as text: on unless it says "False".
    return settings_.readString(Options, Notifications) != IniSettings::trueFalse(false);
}

void DesktopNotifications::setEnabled(bool on)
{
    // The switch is stored with IniSettings::trueFalse, the same text isEnabled compares against.
    guarded("Notifications", [&] { settings_.writeString(Options, Notifications, IniSettings::trueFalse(on)); });
}

void DesktopNotifications::notify(const QString &summary, const QString &body)
{
    guarded("Notifications", [&] {
        if (!isEnabled())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            fallBack(summary, body);
            return;
        }
        // The service may show the body as markup: a text from another user must stay text.
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
        // The arguments follow the service's order: application name, 0 to ask for a new
        // notification rather than replace one, icon, summary, escaped body, no actions, a hint
        // naming the desktop entry, and -1 for the server's default expiry.
        call << QStringLiteral("Cadenzo") << uint(0) << DesktopEntry << summary << body.toHtmlEscaped() << QStringList()
             << QVariantMap{{QStringLiteral("desktop-entry"), DesktopEntry}} << int(-1);
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        // summary and body are captured by value because the reply arrives after notify has
        // returned. The watcher is owned by this object and is deleted once it has reported.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, summary, body](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            // No service on the bus (or one that refused): the text goes where it can.
            if (done->isError())
                fallBack(summary, body);
        });
    });
}

void DesktopNotifications::fallBack(const QString &summary, const QString &body) const
{
    // Without a fallback, a notification that cannot be sent is dropped.
    if (fallback_)
        fallback_(summary, body);
}
