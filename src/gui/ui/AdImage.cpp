/*
 * Loads the banner library from the first listed file that loads, resolves its sixteen exports
 * into calls_ and drives it through context_. start() runs the library's startup, then registers
 * up to three static callbacks that get this control back as a void pointer, turning the library's
 * requests into repaints, opened addresses and signals. Apart from startup, calls into the library
 * happen only while started_ is set. The library draws on picture_, which paintEvent copies onto
 * the widget.
 */
#include "gui/ui/AdImage.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

namespace {
const QString LibraryName = QStringLiteral("libadvert.so");
constexpr int Success = 0xffff;

// Any set bit among the low 16 counts as success: 1 succeeds, while 0 and 0x10000 fail.
bool succeeded(int result) { return (result & Success) != 0; }
} // namespace

TAdImage::TAdImage(Prompter &prompter, std::function<void(const QString &)> openAddress, QStringList libraryFiles,
                   QWidget *parent)
    : QWidget(parent), prompter_(prompter), openAddress_(std::move(openAddress))
{
    setObjectName(QStringLiteral("AdImage1"));
    setFixedSize(468, 60);
    setCursor(Qt::PointingHandCursor);
    loaded_ = load(libraryFiles);
}

TAdImage::~TAdImage()
{
    if (started_)
        calls_.shutdown(&context_);
    // The library stays mapped: another banner may still use it, and its Qt objects' code
    // must outlive anything Qt still holds of them.
}

QStringList TAdImage::defaultLibraryFiles() { return libraryFilesFor(QCoreApplication::applicationDirPath()); }

QStringList TAdImage::libraryFilesFor(const QString &binaryDir, const QString &advertDirFromBinDir)
{
    const QDir dir(QDir::cleanPath(binaryDir));
    // An empty or relative folder yields no files, so load() reports the library missing.
    if (binaryDir.isEmpty() || !dir.isAbsolute())
        return {};
    const auto file = [&dir](const QString &folder) {
        return QDir::cleanPath(dir.absoluteFilePath(folder + QLatin1Char('/') + LibraryName));
    };
    QStringList files;
    // Example: a binary in the build tree's /b/src/gui gets only /b/tools/advert/libadvert.so.
    if (dir.dirName() == QLatin1String(CADENZO_INSTALL_BINDIR_NAME)) {
        if (!advertDirFromBinDir.isEmpty() && QDir::isRelativePath(advertDirFromBinDir))
            files << file(advertDirFromBinDir);
        files << file(QStringLiteral("../lib/cadenzo"));
    } else {
        // Build-tree programs sit two folders below its top (src/gui, src/app, tests/gui).
        files << file(QStringLiteral("../../tools/advert"));
    }
    // Duplicates arise when advertDirFromBinDir itself names ../lib/cadenzo.
    files.removeDuplicates();
    return files;
}

void TAdImage::assertionFailed(const QString &text) { prompter_.message(text, QStringLiteral("Assertion Failed")); }

template <typename Call>
void TAdImage::lookUp(Call &call, const char *exportName, const char *shownName)
{
    // A missing export gives a null call and its own message; the lookups go on, so every missing
    // name is reported.
    call = reinterpret_cast<Call>(library_.resolve(exportName));
    if (!call)
        assertionFailed(QStringLiteral("Couldn't find address of ") + QString::fromLatin1(shownName ? shownName : exportName));
}

bool TAdImage::load(const QStringList &libraryFiles)
{
    for (const QString &file : libraryFiles) {
        // Files that do not exist or fail to load are skipped; the first one that loads ends the
        // search.
        if (!QFileInfo::exists(file))
            continue;
        library_.setFileName(file);
        library_.setLoadHints(QLibrary::PreventUnloadHint);
        if (library_.load())
            break;
    }
    if (!library_.isLoaded()) {
        assertionFailed(QStringLiteral("Couldn't load ") + LibraryName);
        return false;
    }
    // Which copy runs matters when several are installed (a package and a build tree).
    qInfo("Banner library: %s", qPrintable(library_.fileName()));
    lookUp(calls_.startup, "_Startup");
    lookUp(calls_.paint, "_Paint");
    lookUp(calls_.onClick, "_OnClick");
    lookUp(calls_.setCallback, "_SetCallback");
    lookUp(calls_.setNetworkCallback, "_SetNetworkCallback");
    lookUp(calls_.setAdRecordedCallback, "_SetAdRecordedCallback");
    lookUp(calls_.setBandwidthThrottle, "_SetBandwidthThrottle");
    lookUp(calls_.setMinimumAdDisplayTime, "_SetMinimumAdDisplayTime");
    lookUp(calls_.isConnectOkay, "_IsConnectOkay");
    lookUp(calls_.retryConnect, "_RetryConnect");
    lookUp(calls_.setNetworkState, "_SetNetworkState", "_AdSetNetworkState");
    lookUp(calls_.setProxy, "_SetProxy");
    lookUp(calls_.getStatus, "_GetStatus");
    lookUp(calls_.useDefaultAd, "_UseDefaultAd");
    lookUp(calls_.shutdown, "_Shutdown");
    lookUp(calls_.debugTriggerEvent, "_debugTriggerEvent");
    const Calls &c = calls_;
    // True only when all sixteen calls resolved; with any missing, loaded_ stays false and start()
    // never calls the library.
    return c.startup && c.paint && c.onClick && c.setCallback && c.setNetworkCallback && c.setAdRecordedCallback
        && c.setBandwidthThrottle && c.setMinimumAdDisplayTime && c.isConnectOkay && c.retryConnect
        && c.setNetworkState && c.setProxy && c.getStatus && c.useDefaultAd && c.shutdown && c.debugTriggerEvent;
}

void TAdImage::start()
{
    if (!loaded_ || started_)
        return;
    // started_ follows the startup result alone; a failed registration below stops the later steps
    // but leaves the control started.
    started_ = succeeded(calls_.startup(&context_, &library_, 0, ProgramID, ADS468x60, 0));
    // The steps after the start stop at the first that fails.
    (void)(started_ && succeeded(calls_.setCallback(&context_, &TAdImage::repaintControl, this))
           && succeeded(calls_.setNetworkCallback(&context_, &TAdImage::networkRequest, this))
           && succeeded(calls_.setAdRecordedCallback(&context_, &TAdImage::adCounted, this))
           && succeeded(calls_.setBandwidthThrottle(&context_, bandwidthThrottle_))
           && succeeded(calls_.setMinimumAdDisplayTime(&context_, minimumAdDisplayTime_)));
    // Repaints either way; paintEvent draws nothing while not started.
    update();
}

void TAdImage::setProxy(const QString &host, int port)
{
    if (!started_)
        return;
    // hostText keeps the UTF-8 bytes alive for the call; an empty host is passed as null.
    const QByteArray hostText = host.toUtf8();
    calls_.setProxy(&context_, host.isEmpty() ? nullptr : hostText.constData(), port, "");
}

void TAdImage::setMinimumAdDisplayTime(int milliseconds)
{
    // Stored so that a later start() hands it over; once started it goes to the library at once.
    minimumAdDisplayTime_ = milliseconds;
    if (started_)
        calls_.setMinimumAdDisplayTime(&context_, milliseconds);
}

bool TAdImage::NetworkIsUp() const
{
    if (!started_)
        return false;
    int okay = 0;
    // Up only when the call succeeds and it sets okay to non-zero.
    return succeeded(calls_.isConnectOkay(&context_, &okay)) && okay != 0;
}

void TAdImage::setNetworkIsUp(bool up)
{
    if (started_)
        calls_.setNetworkState(&context_, up ? -1 : 0);
}

unsigned TAdImage::Status() const
{
    if (!started_)
        return 0;
    unsigned status = 0;
    // The call's result is not checked; status stays 0 unless the library writes it.
    calls_.getStatus(&context_, &status, 0);
    return status;
}

void TAdImage::paintEvent(QPaintEvent *)
{
    if (!started_)
        return;
    // Reallocated only on a size change, so at the fixed size only on the first paint.
    if (picture_.size() != size())
        picture_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // Cleared each time so nothing of the previous frame remains where the library draws nothing.
    picture_.fill(Qt::transparent);
    {
        // The scope ends this painter before the image is drawn onto the widget.
        QPainter offscreen(&picture_);
        calls_.paint(&context_, &offscreen, 0, 0);
    }
    QPainter(this).drawImage(0, 0, picture_);
}

void TAdImage::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the control is ignored, so dragging off the banner cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (!started_)
        return;
    Q_EMIT OnClick();
    calls_.onClick(&context_);
}

void TAdImage::repaintControl(void *control) { static_cast<TAdImage *>(control)->update(); }

void TAdImage::networkRequest(void *control, const char *address)
{
    auto *self = static_cast<TAdImage *>(control);
    // A failure in the slots or in openAddress_ is logged under this name.
    guarded("AdImage/NetworkRequest", [&] {
        Q_EMIT self->OnNetworkRequest();
        // A null address or an empty openAddress_ skips opening, but OnNetworkRequest is still
        // emitted.
        if (address && self->openAddress_)
            self->openAddress_(QString::fromUtf8(address));
    });
}

void TAdImage::adCounted(void *control) { Q_EMIT static_cast<TAdImage *>(control)->OnAdCounted(); }
