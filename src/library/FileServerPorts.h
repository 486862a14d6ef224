#pragma once

#include "core/PortRange.h"

class IniSettings;

// The ports of the file server and whether the router is asked to forward them, from section
// "Options": "MapPorts" ("True"/"False", default on), "SharePort" (0 or missing: the port drawn
// for this run) and "PassivePorts" (a range such as "12001-12008"; missing or unreadable: the 8
// ports above the file server's port). Fixed ports let a user forward them by hand once.
struct FileServerPorts
{
    static constexpr int DefaultPassiveCount = 8;

    bool mapPorts = true;
    quint16 sharePort = 0;
    PortRange passivePorts;

    static FileServerPorts read(const IniSettings &settings, quint16 drawnPort);
};
