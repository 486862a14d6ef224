/*
 * Reads the file server's port settings from section "Options", falling back to the port drawn for
 * this run and the default passive range.
 */
#include "library/FileServerPorts.h"

#include "core/IniSettings.h"

namespace {
const QString Options = QStringLiteral("Options");
} // namespace

FileServerPorts FileServerPorts::read(const IniSettings &settings, quint16 drawnPort)
{
    FileServerPorts ports;
    // Any stored value other than the false text, including a missing key, turns mapping on.
    ports.mapPorts = settings.readString(Options, QStringLiteral("MapPorts"), IniSettings::trueFalse(true))
                     != IniSettings::trueFalse(false);
    const int fixed = settings.readInteger(Options, QStringLiteral("SharePort"), 0);
    // A value outside 1..65535, such as 0, a missing key or 70000, gives drawnPort.
    ports.sharePort = fixed > 0 && fixed <= 65535 ? quint16(fixed) : drawnPort;
    // When the range is missing or cannot be parsed, the passive range is the DefaultPassiveCount
    // ports above the share port.
    ports.passivePorts = PortRange::parse(settings.readString(Options, QStringLiteral("PassivePorts")))
                             .value_or(PortRange::above(ports.sharePort, DefaultPassiveCount));
    return ports;
}
