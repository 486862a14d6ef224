/*
 * Turns the text into a URL and opens it through the prompter. When that fails, the failure is
 * logged and the address is shown in a message instead.
 */
#include "gui/core/AddressOpener.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "ui/Language.h"

#include <QUrl>

void CallBrowserOrShow(Prompter &prompter, const Language &language, const QString &address)
{
    const QUrl url = QUrl::fromUserInput(address);
    if (url.isValid() && prompter.openAddress(url))
        return;
    ErrorLog(QStringLiteral("CallBrowser"));
    prompter.message(language.Translate(NoBrowserTextId) + QStringLiteral("\n\n") + address);
}
