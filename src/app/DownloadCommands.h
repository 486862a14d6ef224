#pragma once

class ControlCommands;
class TDownloads;
class OnlineUsers;
class TSearchResults;

// The control commands around peer downloads: "download", "get", "downloads" and "abort". They
// call the same operations as the Var Edoziz and Download Progress tabs' buttons.
void addDownloadCommands(ControlCommands &commands, TDownloads &downloads, const TSearchResults &results,
                         const OnlineUsers &users);
