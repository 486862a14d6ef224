/*
 * Builds the shared user record and maps connection-type codes to their display texts. The name
 * list is built on the first call and reused by every later lookup, so a text's index in the list
 * is its code.
 */
#include "peer/FtpSite.h"

TFtpSite::TFtpSite(const QString &nick, const QString &address, int sharedFiles, int sharedMb,
                   int connectionType)
    : Nick(nick), SharedFiles(sharedFiles), SharedMb(sharedMb), Address(address),
      ConnectionType(connectionType)
{
}

const QStringList &ConnectionTypeNames()
{
    static const QStringList names{
        QStringLiteral("Don't Know"), QStringLiteral("14.4k"),     QStringLiteral("28.8k"),
        QStringLiteral("56.6k"),      QStringLiteral("ISDN 56k"),  QStringLiteral("ISDN 128k"),
        QStringLiteral("Cable"),      QStringLiteral("DSL"),       QStringLiteral("T1"),
        QStringLiteral("T3"),
    };
    return names;
}

QString connectionTypeName(int code)
{
    // The range check comes before at(), so code 3 gives "56.6k" while code 10 or -1 gives an
    // empty string instead of reading outside the list.
    return code >= 0 && code < ConnectionTypeNames().size() ? ConnectionTypeNames().at(code)
                                                            : QString();
}
