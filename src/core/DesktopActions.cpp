/*
 * Both actions run inside guarded(), so a target the desktop cannot open throws a Failure that is
 * logged under the function's name. PlayMP3 then returns false, the default bool.
 */
#include "core/DesktopActions.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"

#include <QUrl>

bool PlayMP3(Prompter &prompter, const QString &path)
{
    return guarded("PlayMP3", [&] {
        if (!prompter.openAddress(QUrl::fromLocalFile(path)))
            throw Failure(QStringLiteral("no program opens ") + path);
        return true;
    });
}

void CallBrowser(Prompter &prompter, const QString &address)
{
    guarded("CallBrowser", [&] {
        const QUrl url = QUrl::fromUserInput(address);
        if (!url.isValid() || !prompter.openAddress(url))
            throw Failure(QStringLiteral("cannot open ") + address);
    });
}
