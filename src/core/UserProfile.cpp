/*
 * Validates a UserProfile for the profile dialog and normalises its shared folder. check() gives a
 * language text id and the field to focus. isComplete() is a looser test that does not look at the
 * password.
 */
#include "core/UserProfile.h"

bool UserProfile::isComplete() const
{
    return !nickName.isEmpty() && !sharedFolder.isEmpty() && connectionType >= 0;
}

UserProfile::CheckResult UserProfile::check() const
{
    // The order sets which message wins: an empty nick is reported before an empty password, even
    // when both are wrong.
    if (nickName.isEmpty())
        return {48, Field::NickName};
    // Bytes, not letters: "Müllerin" has 8 letters but 9 UTF-8 bytes, so it fails with text 49.
    if (nickName.toUtf8().size() > MaxFieldBytes)
        return {49, Field::NickName};
    if (password.isEmpty())
        return {50, Field::Password};
    if (password.toUtf8().size() > MaxFieldBytes)
        return {51, Field::Password};
    if (connectionType < 0)
        return {52, Field::ConnectionType};
    if (sharedFolder.isEmpty())
        return {53, Field::SharedFolder};
    return {};
}

QString UserProfile::withFinalSeparator(const QString &folder)
{
    // Only "/" counts as the final separator; an empty folder becomes "/".
    if (folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}
