#pragma once

#include <QObject>
#include <QString>

class IniSettings;
class Prompter;
class QNetworkAccessManager;
class QNetworkReply;
class Registry;
class ReplyBody;

// One line of the maker's version file "/progver.txt": four TAB-separated fields.
struct ProgramInfo
{
    QString ProgramName; // a leading "*" repeats the alert on every check
    QString ProgramVersion;
    QString ProgramDescription;
    QString DownloadAddress;
};

// The version check (unitVersionCheck): once per start the version file is fetched from the
// home site and every entry is compared with the version recorded in the registry store under
// "Software\Velms\" + the program's name. An entry seen for the first time is recorded
// silently; a changed one is announced once, with an offer to open its download page.
class VersionCheck : public QObject
{
    Q_OBJECT
public:
    // A version file names a handful of programs: only its first MaxVersionFileBytes are read
    // and its first MaxEntries entries looked at, so a site that sends without end or lists
    // thousands of entries neither fills the memory nor keeps the store busy.
    static constexpr qsizetype MaxVersionFileBytes = 64 * 1024;
    static constexpr int MaxEntries = 50;

    VersionCheck(const IniSettings &settings, Registry &registry, Prompter &prompter, QObject *parent = nullptr);

    // Starts fetching the version file and returns at once.
    void CheckNewVersions();

    static ProgramInfo ExtactProgramInfo(const QString &line);
    void CheckRegForNewVersions(const ProgramInfo &info);
    void AlertNewVersion(const ProgramInfo &info);

    // The registry key of an entry's recorded version.
    static QString registryKey(const QString &programName);

Q_SIGNALS:
    // Every line of a fetched version file was handled (or the file did not arrive).
    void checked();

private:
    void GetPageRequestDone(QNetworkReply *reply, const ReplyBody *body);

    const IniSettings &settings_;
    Registry &registry_;
    Prompter &prompter_;
    QNetworkAccessManager *network_;
};
