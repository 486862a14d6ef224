#pragma once

#include "ui/AdvertCalls.h"

#include <QImage>
#include <QLibrary>
#include <QStringList>
#include <QWidget>

#include <functional>

class Prompter;

// The banner (AdImage1): a 468 x 60 picture whose adverts come from the banner library
// libadvert.so, loaded at run time. The library draws into the control's off-screen picture
// and hands a clicked advert's address back, which the control opens with the program's
// browser call. A missing library or call is reported once through the prompter; the control
// then draws nothing and ignores clicks.
class TAdImage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ProgramID = 107;
    static constexpr int ADS468x60 = 1;

    // `libraryFiles` are tried in order; defaultLibraryFiles() for the program.
    TAdImage(Prompter &prompter, std::function<void(const QString &address)> openAddress,
             QStringList libraryFiles = defaultLibraryFiles(), QWidget *parent = nullptr);
    ~TAdImage() override;

    // The library files of the running binary: libraryFilesFor(its own folder).
    static QStringList defaultLibraryFiles();
    // Where a binary in `binaryDir` finds its banner library. An installed binary (in a "bin"
    // folder) looks only in the program's own folder under the library folder beside it
    // (`advertDirFromBinDir`, relative to the binary's folder, then ../lib/cadenzo); a binary
    // in the build tree looks only in the build tree's tools/advert. Never a path compiled in,
    // the working directory or the binary's own folder.
    static QStringList libraryFilesFor(const QString &binaryDir,
                                       const QString &advertDirFromBinDir = QStringLiteral(CADENZO_ADVERT_DIR_FROM_BINDIR));

    // Starts the library and hands it the callbacks and settings (AutoLoad).
    void start();
    bool started() const { return started_; }

    // The HTTP proxy for the library, when it has been started; an empty host means none.
    void setProxy(const QString &host, int port);
    void setMinimumAdDisplayTime(int milliseconds);
    bool NetworkIsUp() const;
    void setNetworkIsUp(bool up);
    // The library's status word (AdStatusBits), 0 when it is not started.
    unsigned Status() const;

Q_SIGNALS:
    void OnClick();
    void OnNetworkRequest();
    void OnAdCounted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Calls
    {
        AdStartup startup = nullptr;
        AdPaint paint = nullptr;
        AdOnClick onClick = nullptr;
        AdSetCallback setCallback = nullptr;
        AdSetNetworkCallback setNetworkCallback = nullptr;
        AdSetAdRecordedCallback setAdRecordedCallback = nullptr;
        AdSetBandwidthThrottle setBandwidthThrottle = nullptr;
        AdSetMinimumAdDisplayTime setMinimumAdDisplayTime = nullptr;
        AdIsConnectOkay isConnectOkay = nullptr;
        AdRetryConnect retryConnect = nullptr;
        AdSetNetworkState setNetworkState = nullptr;
        AdSetProxy setProxy = nullptr;
        AdGetStatus getStatus = nullptr;
        AdUseDefaultAd useDefaultAd = nullptr;
        AdShutdown shutdown = nullptr;
        AdDebugTriggerEvent debugTriggerEvent = nullptr;
    };

    // Loads the library and looks up every call; false (after the messages) when any is missing.
    bool load(const QStringList &libraryFiles);
    template <typename Call>
    void lookUp(Call &call, const char *exportName, const char *shownName = nullptr);
    void assertionFailed(const QString &text);

    static void repaintControl(void *control);
    static void networkRequest(void *control, const char *address);
    static void adCounted(void *control);

    Prompter &prompter_;
    std::function<void(const QString &)> openAddress_;
    QLibrary library_;
    Calls calls_;
    bool loaded_ = false;
    bool started_ = false;
    mutable AdContext context_; // the library reads its state through it also in getters
    QImage picture_;
    int bandwidthThrottle_ = 2147483647;
    int minimumAdDisplayTime_ = 0;
};
