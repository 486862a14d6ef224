#pragma once

#include <QString>

// What the program needs before it can take part in the peer network: nick name, password,
// connection type (index 0-9, -1 = not chosen) and the shared folder.
struct UserProfile
{
    QString nickName;
    QString password;
    int connectionType = -1;
    QString sharedFolder;

    // Nick and folder given and a connection type chosen.
    bool isComplete() const;

    // Which field a failed check puts the focus on.
    enum class Field { None, NickName, Password, ConnectionType, SharedFolder };

    struct CheckResult
    {
        int textId = 0; // language text of the message, 0 when every check passed
        Field focus = Field::None;
        bool ok() const { return textId == 0; }
    };

    // The checks of the profile dialog, in order; the first one that fails wins. Nick name
    // and password travel in 8-byte fields, so their length counts encoded bytes: a name of
    // eight letters with an umlaut would be cut on the wire.
    CheckResult check() const;

    // The shared folder as the program keeps it: always ending in "/".
    static QString withFinalSeparator(const QString &folder);

    static constexpr int MaxFieldBytes = 8;
};
