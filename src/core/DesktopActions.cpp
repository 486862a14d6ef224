#include "core/DesktopActions.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"

#include <QUrl>

void PlayMP3(Prompter &prompter, const QString &path)
{
    guarded("PlayMP3", [&] {
        if (!prompter.openAddress(QUrl::fromLocalFile(path)))
            throw Failure(QStringLiteral("no program opens ") + path);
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
