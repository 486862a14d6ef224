#include "ui/VersionCheck.h"

#include "core/DesktopActions.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/Prompter.h"
#include "core/Registry.h"
#include "core/ReplyBody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

namespace {
const QString VersionValue = QStringLiteral("Version");
const QLatin1Char Tab('\t');
const QLatin1Char Forced('*');

// The text before the first tab, removed from `rest` with its tab; empty (and `rest` unchanged)
// when there is no tab.
QString takeField(QString &rest)
{
    const qsizetype tab = rest.indexOf(Tab);
    if (tab < 0)
        return {};
    const QString field = rest.left(tab);
    rest.remove(0, tab + 1);
    return field;
}

QString withoutForcedMark(const QString &name) { return name.startsWith(Forced) ? name.mid(1) : name; }
} // namespace

VersionCheck::VersionCheck(const IniSettings &settings, Registry &registry, Prompter &prompter, QObject *parent)
    : QObject(parent), settings_(settings), registry_(registry), prompter_(prompter),
      network_(new QNetworkAccessManager(this))
{
}

QString VersionCheck::registryKey(const QString &programName)
{
    return QStringLiteral("Software\\Velms\\") + programName;
}

void VersionCheck::CheckNewVersions()
{
    guarded("unitVersionCheck/CheckNewVersions", [&] {
        QNetworkRequest request(QUrl(HomeSite::address(settings_, QStringLiteral("/progver.txt"))));
        QNetworkReply *reply = network_->get(request);
        const ReplyBody *body = ReplyBody::attach(reply, MaxVersionFileBytes);
        connect(reply, &QNetworkReply::finished, this, [this, reply, body] { GetPageRequestDone(reply, body); });
    });
}

void VersionCheck::GetPageRequestDone(QNetworkReply *reply, const ReplyBody *body)
{
    reply->deleteLater();
    guarded("unitVersionCheck/GetPageRequestDone", [&] {
        // A version file that did not arrive (no connection, an error page) says nothing about
        // versions: nothing is announced and nothing recorded. One cut at the size limit is
        // read up to its last whole line.
        if (reply->error() != QNetworkReply::NoError && !body->cut())
            return;
        QString text = QString::fromUtf8(body->bytes());
        if (body->cut())
            text.truncate(std::max<qsizetype>(0, text.lastIndexOf(QRegularExpression(QStringLiteral("[\r\n]")))));
        const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        int entries = 0;
        for (const QString &line : lines) {
            const ProgramInfo info = ExtactProgramInfo(line);
            // A line that names no program (an empty line, stray text) is no entry.
            if (withoutForcedMark(info.ProgramName).isEmpty())
                continue;
            if (++entries > MaxEntries)
                break;
            CheckRegForNewVersions(info);
        }
    });
    Q_EMIT checked();
}

ProgramInfo VersionCheck::ExtactProgramInfo(const QString &line)
{
    return guarded("unitVersionCheck/ExtactProgramInfo", [&] {
        ProgramInfo info;
        QString rest = line;
        info.ProgramName = takeField(rest);
        info.ProgramVersion = takeField(rest);
        info.ProgramDescription = takeField(rest);
        info.DownloadAddress = rest;
        return info;
    });
}

void VersionCheck::CheckRegForNewVersions(const ProgramInfo &info)
{
    guarded("unitVersionCheck/CheckRegForNewVersions", [&] {
        const bool forced = info.ProgramName.startsWith(Forced);
        const QString key = registryKey(withoutForcedMark(info.ProgramName));
        const QString recorded = registry_.readText(key, VersionValue);
        if (recorded == info.ProgramVersion && !forced)
            return;
        if (!recorded.isEmpty())
            AlertNewVersion(info);
        registry_.writeText(key, VersionValue, info.ProgramVersion);
    });
}

void VersionCheck::AlertNewVersion(const ProgramInfo &info)
{
    guarded("unitVersionCheck/AlertNewVersion", [&] {
        const QString text = QStringLiteral("A new version (") + info.ProgramVersion + QStringLiteral(") of ")
            + withoutForcedMark(info.ProgramName) + QStringLiteral(" has been released. \n\n") + info.ProgramDescription
            + QStringLiteral("\n\nDownload it Now?");
        if (!prompter_.askYesNo(QString(), text))
            return;
        // The address comes from the network: only a web page is handed to the desktop, never
        // a local file or a program.
        const QUrl address(info.DownloadAddress.trimmed(), QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw Failure(QStringLiteral("not a web address: ") + info.DownloadAddress);
        CallBrowser(prompter_, address.toString());
    });
}
