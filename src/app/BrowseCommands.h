#pragma once

class ControlCommands;
class RemoteLibraries;

// The control command "browse NICK": the lines of a user's library. The first call starts the
// fetch and answers "fetching"; a caller asks again until the answer is the table (columns path,
// size, kbps, hz, channels: the fields of each line, path with "\" between folders, ready for
// "get"), or an error when the fetch failed. A failed fetch is not tried again, as with a
// click on the user.
void addBrowseCommands(ControlCommands &commands, RemoteLibraries &libraries);
