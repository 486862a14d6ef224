#pragma once

// The calls of the banner library (libadvert.so), loaded at run time by the banner control.
// Every call takes the control's context block first; results are "success" when their low
// 16 bits are not 0. A device context is a QPainter* on the control's off-screen picture.
// The library does no network work itself: a click on an advert hands its address back to the
// program through the network callback, which opens it with the program's browser call.

extern "C" {

// The control's context block; the library keeps its own state in it from _Startup on.
struct AdContext
{
    void *library = nullptr;
};

// Repaint and ad-recorded callbacks: the control handed over with the callback.
using AdEventCallback = void (*)(void *control);
// Network callback: the library asks the program to reach `address` for it.
using AdNetworkCallback = void (*)(void *control, const char *address);

// Status word bits of _GetStatus.
enum AdStatusBits : unsigned {
    AdWinsockStarted = 1u << 0,
    AdNetworkIsUp = 1u << 1,
    AdConnectHasFailed = 1u << 4,
    AdConnectHasWorked = 1u << 5,
    AdProxyHasFailed = 1u << 6,
    AdProxyHasWorked = 1u << 7,
    AdClickHasFailed = 1u << 8,
    AdClickHasWorked = 1u << 9,
    AdIdle = 1u << 12,
    AdConnecting = 1u << 13,
    AdWorking = 1u << 14,
};

// _debugTriggerEvent: show the next advert now.
constexpr int AdNextAdvertEvent = 1;

using AdStartup = int (*)(AdContext *, void *module, int reserved, int programId, int sizeCode, int options);
using AdPaint = int (*)(AdContext *, void *deviceContext, int x, int y);
using AdOnClick = int (*)(AdContext *);
using AdSetCallback = int (*)(AdContext *, AdEventCallback, void *control);
using AdSetNetworkCallback = int (*)(AdContext *, AdNetworkCallback, void *control);
using AdSetAdRecordedCallback = int (*)(AdContext *, AdEventCallback, void *control);
using AdSetBandwidthThrottle = int (*)(AdContext *, int bytesPerSecond);
using AdSetMinimumAdDisplayTime = int (*)(AdContext *, int milliseconds);
using AdIsConnectOkay = int (*)(AdContext *, int *okay);
using AdRetryConnect = int (*)(AdContext *);
using AdSetNetworkState = int (*)(AdContext *, int up);
using AdSetProxy = int (*)(AdContext *, const char *host, int port, const char *reserved);
using AdGetStatus = int (*)(AdContext *, unsigned *status, int reserved);
using AdUseDefaultAd = int (*)(AdContext *);
using AdShutdown = int (*)(AdContext *);
using AdDebugTriggerEvent = int (*)(AdContext *, int event);
}
