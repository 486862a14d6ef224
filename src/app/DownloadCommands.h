#pragma once

class ControlCommands;
class DownloadQueue;
class OnlineUsers;
class SearchResultList;

// The control commands around peer downloads: "download", "get", "downloads" and "abort". They
// call the same operations as the Var Edoziz and Download Progress tabs' buttons.
void addDownloadCommands(ControlCommands &commands, DownloadQueue &downloads, const SearchResultList &results,
                         const OnlineUsers &users);
