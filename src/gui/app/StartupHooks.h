#pragma once

#include "core/HostAndPort.h"
#include "core/UserProfile.h"

#include <functional>
#include <optional>

struct SearchChoices;

// The places where later subsystems join the program's life cycle. Each member is empty until
// the subsystem that owns it sets it (in Program's constructor); an empty hook is skipped. The
// step numbers are those of StartupSequence::run().
struct StartupHooks
{
    // Step 3: the version check and the chat word filter.
    std::function<void()> checkNewVersions;
    std::function<void()> loadUglyWords;
    // Step 7: the banner, through the HTTP proxy when one is in use.
    std::function<void(const std::optional<HostAndPort> &proxy)> startBanner;
    // Step 10: fill the profile dialog's fields from the stored profile.
    std::function<void(const UserProfile &stored)> fillProfileDialog;
    // Step 11: set the Var Edoziz choices from the stored indices.
    std::function<void(const SearchChoices &choices)> applySearchChoices;
    // Step 13: the ping request and result queues.
    std::function<void()> createPingQueues;
    // Steps 16-19: user-server session, datagram listener, file server, peer datagram sender.
    std::function<void()> createUserServerSession;
    std::function<void()> createListener;
    std::function<void(quint16 sharePort)> startFileServer;
    std::function<void()> createPeerSender;
    // Step 20: the web search.
    std::function<void()> initWebSearch;
    // Step 21, complete profile: sign-on watchdog, chat, shared-folder scan, sign-on (Login
    // with the database's counts, then KeepAlive).
    std::function<void()> startLoginWatchdog;
    std::function<void()> startChat;
    std::function<void(const QString &sharedFolder)> scanSharedFolder;
    std::function<void(const UserProfile &profile, quint16 sharePort)> signOn;
    // Step 21, incomplete profile; also the first-run sequence clears the connection type text.
    std::function<void()> clearProfileConnectionType;
    // Shows the profile dialog modally; its "&Apply" signs on itself. Also the Options tab's
    // "&Change" button of the group "User Settings (login info):".
    std::function<void()> showProfileDialog;

    // Exit, step 2: sign off from the user server.
    std::function<void()> signOff;
    // Timer4: the number of clients connected to the own file server.
    std::function<int()> fileServerClientCount;
};

// Calls `hook` when it is set.
template <typename Hook, typename... Args>
void callHook(const Hook &hook, Args &&...args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}
