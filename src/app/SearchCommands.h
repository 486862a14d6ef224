#pragma once

class ControlCommands;
class OnlineUsers;
class PeerSearch;
struct RunState;

// The control commands around the peer search: "search" (with the floors the Var Edoziz tab
// offers as options), "results" and "stop". They call the same operations as the tab's buttons.
void addSearchCommands(ControlCommands &commands, PeerSearch &search, const RunState &state, const OnlineUsers &users);
