#pragma once

#include "core/HostAndPort.h"
#include "core/UserProfile.h"

#include <functional>
#include <optional>

struct SearchChoices;

// What the desktop program adds to the start-up around the share node's own start: its windows,
// dialogs and the chat. Each member is empty until the part that owns it sets it (in Program's
// constructor); an empty hook is skipped. The step numbers are those of StartupSequence::run().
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
    // Step 21, complete profile: the chat signs on before the shared folder is scanned.
    std::function<void()> startChat;
    // Step 21, incomplete profile; also the first-run sequence clears the connection type text.
    std::function<void()> clearProfileConnectionType;
    // Step 21, incomplete profile: runs `then` once the first-run dialogs (language, disclaimer,
    // proxy) have closed, or at once when none are due; so that the profile dialog never opens
    // behind them. Unset: `then` runs at once.
    std::function<void(std::function<void()> then)> afterFirstRunDialogs;
    // Shows the profile dialog modally; its "&Apply" signs on itself. Also the Options tab's
    // "&Change" button of the group "User Settings (login info):".
    std::function<void()> showProfileDialog;
};

// Calls `hook` when it is set.
template <typename Hook, typename... Args>
void callHook(const Hook &hook, Args &&...args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}
