// The banner library: a few house adverts of the project, drawn into the banner's picture and
// rotated on a timer. It opens nothing and connects nowhere: a click hands the advert's address
// to the program through the network callback.

#include "ui/AdvertCalls.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>

// Serves a fixed list of three house adverts to a host program through C-exported entry points.
// _Startup allocates a Banner and stores it in the context's library slot, later calls find it
// there, and _Shutdown deletes it and clears the slot. A QTimer in the Banner advances the shown
// advert and asks the host to repaint through the repaint callback; _Paint then draws the current
// advert with the host's QPainter. A click only records success or failure in the status bits and
// passes the shown advert's address to the network callback. Most entry points return 1 on success
// and 0 when the context has no Banner or an argument is out of range.
#define ADVERT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// One advert: the bold title drawn at the top, the smaller line at the bottom, the address a click
// hands on, and the two colours of a left-to-right gradient.
struct Advert
{
    const char *title;
    const char *line;
    const char *address;
    QColor from;
    QColor to;
};

// The order matters: Banner::shown indexes this array, index 0 is what _UseDefaultAd restores, and
// next wraps after the last entry.
const std::array<Advert, 3> HouseAdverts{{
    {"Cadenzo", "Find and swap MP3s with everyone on line - visit our home page", "http://velms.example.com/Cadenzo/",
     QColor(0x1d, 0x3f, 0x8a), QColor(0x4f, 0x8f, 0xe0)},
    {"See it in action", "Watch the Cadenzo demo: search, download, chat", "http://velms.example.com/Cadenzo/demo.html",
     QColor(0x7a, 0x1f, 0x2b), QColor(0xe0, 0x6a, 0x3c)},
    {"Speak another language?", "Help translate Cadenzo into yours", "http://velms.example.com/translate.html",
     QColor(0x1f, 0x6b, 0x3a), QColor(0x8c, 0xcf, 0x5a)},
}};

// Display time used when zero or a negative time is asked for.
constexpr int DefaultDisplayMs = 8000;
// _Startup accepts size codes 0 to 11 only; the code is checked and not kept.
constexpr int SizeCodes = 12;

// State of one started banner, owned through the context's library pointer from _Startup to
// _Shutdown; each callback is kept with the pointer that is handed back to it.
struct Banner
{
    // Index into HouseAdverts, kept below its size by next and _UseDefaultAd.
    int shown = 0;
    // Starts up, so clicks reach the network callback until _SetNetworkState turns it off.
    bool networkUp = true;
    // Outcome of the last click only: each click replaces it rather than adding bits, and
    // _GetStatus reports it.
    unsigned clickBits = 0;
    // The largest int until _SetBandwidthThrottle stores a positive rate.
    int bandwidth = 0x7fffffff;
    QString proxyHost;
    int proxyPort = 0;
    AdEventCallback repaint = nullptr;
    void *repaintControl = nullptr;
    AdNetworkCallback network = nullptr;
    void *networkControl = nullptr;
    AdEventCallback recorded = nullptr;
    void *recordedControl = nullptr;
    // Owned by the Banner, so deleting the Banner stops the rotation and drops the timeout
    // connection with it.
    QTimer rotation;

    void next()
    {
        // With three adverts the index runs 0, 1, 2, 0. Without a repaint callback the index still
        // moves, but the host is not told.
        shown = (shown + 1) % int(HouseAdverts.size());
        if (repaint)
            repaint(repaintControl);
    }
};

// Null for a null context or one never started; every entry point turns that into a failure or an
// empty status.
Banner *bannerOf(AdContext *context) { return context ? static_cast<Banner *>(context->library) : nullptr; }

void setDisplayTime(Banner &banner, int milliseconds)
{
    // QTimer::start restarts a running timer, so setting a new time also restarts the current
    // advert's countdown.
    banner.rotation.start(milliseconds > 0 ? milliseconds : DefaultDisplayMs);
}
} // namespace

ADVERT_EXPORT int _Startup(AdContext *context, void *, int, int, int sizeCode, int)
{
    // A second start on the same context is refused, since library must still be empty.
    if (!context || context->library || sizeCode < 0 || sizeCode >= SizeCodes)
        return 0;
    auto *banner = new Banner;
    // The lambda has no context object; the connection ends when the timer is destroyed with the
    // Banner.
    QObject::connect(&banner->rotation, &QTimer::timeout, [banner] { banner->next(); });
    setDisplayTime(*banner, 0);
    // Stored last, so a refused start leaves the context as it was.
    context->library = banner;
    return 1;
}

ADVERT_EXPORT int _Paint(AdContext *context, void *deviceContext, int x, int y)
{
    Banner *banner = bannerOf(context);
    // The device context must be a QPainter with a paint device, whose size bounds the drawn area.
    auto *painter = static_cast<QPainter *>(deviceContext);
    if (!banner || !painter || !painter->device())
        return 0;
    const Advert &advert = HouseAdverts.at(banner->shown);
    // The area runs from (x, y) to the device's bottom right corner.
    const QRect area(x, y, painter->device()->width() - x, painter->device()->height() - y);
    QLinearGradient background(area.topLeft(), area.topRight());
    background.setColorAt(0, advert.from);
    background.setColorAt(1, advert.to);
    // save and restore leave the host's pen and font as they were.
    painter->save();
    painter->fillRect(area, background);
    painter->setPen(Qt::white);
    QFont font = painter->font();
    font.setBold(true);
    // Title about two fifths and text about a quarter of the area's height: 60 pixels give 24 and
    // 15, while 10 pixels are held at the minimums 8 and 7.
    font.setPixelSize(qMax(8, area.height() * 2 / 5));
    painter->setFont(font);
    // Inset 8 pixels at the sides and 2 at top and bottom; both lines share this box, one at its
    // top and one at its bottom.
    const QRect text = area.adjusted(8, 2, -8, -2);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(advert.title));
    font.setBold(false);
    font.setPixelSize(qMax(7, area.height() / 4));
    painter->setFont(font);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, QString::fromUtf8(advert.line));
    painter->restore();
    return 1;
}

ADVERT_EXPORT int _OnClick(AdContext *context)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    // Opening the page is the program's network work; without a network nothing is asked.
    if (!banner->networkUp || !banner->network) {
        // A refused click returns 0 but leaves the failure in the status bits.
        banner->clickBits = AdClickHasFailed;
        return 0;
    }
    banner->clickBits = AdClickHasWorked;
    // The address of the advert shown at the moment of the click.
    banner->network(banner->networkControl, HouseAdverts.at(banner->shown).address);
    // The recorded callback is told only after the address was handed on.
    if (banner->recorded)
        banner->recorded(banner->recordedControl);
    return 1;
}

ADVERT_EXPORT int _SetCallback(AdContext *context, AdEventCallback callback, void *control)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    // A null callback stops further repaint requests; rotation goes on.
    banner->repaint = callback;
    banner->repaintControl = control;
    return 1;
}

ADVERT_EXPORT int _SetNetworkCallback(AdContext *context, AdNetworkCallback callback, void *control)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    banner->network = callback;
    banner->networkControl = control;
    return 1;
}

ADVERT_EXPORT int _SetAdRecordedCallback(AdContext *context, AdEventCallback callback, void *control)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    banner->recorded = callback;
    banner->recordedControl = control;
    return 1;
}

ADVERT_EXPORT int _SetBandwidthThrottle(AdContext *context, int bytesPerSecond)
{
    Banner *banner = bannerOf(context);
    if (!banner || bytesPerSecond <= 0)
        return 0;
    // A zero or negative rate is refused and the previous value kept.
    banner->bandwidth = bytesPerSecond;
    return 1;
}

ADVERT_EXPORT int _SetMinimumAdDisplayTime(AdContext *context, int milliseconds)
{
    Banner *banner = bannerOf(context);
    if (!banner || milliseconds < 0)
        return 0;
    // Zero is accepted and means the default time; only negative values are refused.
    setDisplayTime(*banner, milliseconds);
    return 1;
}

ADVERT_EXPORT int _IsConnectOkay(AdContext *context, int *okay)
{
    Banner *banner = bannerOf(context);
    if (!banner || !okay)
        return 0;
    *okay = banner->networkUp ? 1 : 0;
    return 1;
}

// Nothing is retried; succeeds for any started banner.
ADVERT_EXPORT int _RetryConnect(AdContext *context) { return bannerOf(context) ? 1 : 0; }

#ifndef ADVERT_WITHOUT_SET_NETWORK_STATE
ADVERT_EXPORT int _SetNetworkState(AdContext *context, int up)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    // Any nonzero value means up.
    banner->networkUp = up != 0;
    return 1;
}
#endif

ADVERT_EXPORT int _SetProxy(AdContext *context, const char *host, int port, const char *)
{
    Banner *banner = bannerOf(context);
    // A port outside 0 to 65535 is refused and the old proxy kept; the last argument is ignored.
    if (!banner || port < 0 || port > 65535)
        return 0;
    // A null host clears the stored host.
    banner->proxyHost = host ? QString::fromUtf8(host) : QString();
    banner->proxyPort = port;
    return 1;
}

ADVERT_EXPORT int _GetStatus(AdContext *context, unsigned *status, int)
{
    Banner *banner = bannerOf(context);
    // Fails only for a null output pointer; a context without a banner gets status 0 and success.
    if (!status)
        return 0;
    *status = 0;
    if (!banner)
        return 1;
    *status = AdWinsockStarted | AdIdle | banner->clickBits | (banner->networkUp ? AdNetworkIsUp : 0u);
    return 1;
}

ADVERT_EXPORT int _UseDefaultAd(AdContext *context)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    // Shows the first advert without restarting the timer or asking for a repaint.
    banner->shown = 0;
    return 1;
}

ADVERT_EXPORT int _Shutdown(AdContext *context)
{
    Banner *banner = bannerOf(context);
    if (!banner)
        return 0;
    // Deleting the Banner destroys its timer as well, and clearing library lets _Startup run again
    // on this context.
    delete banner;
    context->library = nullptr;
    return 1;
}

ADVERT_EXPORT int _debugTriggerEvent(AdContext *context, int event)
{
    Banner *banner = bannerOf(context);
    // Only the next-advert event is known; it advances at once while the timer keeps its own
    // schedule.
    if (!banner || event != AdNextAdvertEvent)
        return 0;
    banner->next();
    return 1;
}
