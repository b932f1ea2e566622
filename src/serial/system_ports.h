#pragma once
// The serial ports the system lists (QSerialPortInfo), with what it knows of
// each device.
#include "serial/device_identity.h"
#include "serial/port_discovery.h"

namespace tarvel {

// The ports in the order the system enumerates them.
QList<DiscoveredPort> discoverPorts();

// `details` with every field that udev left empty taken from what the
// system's port list knows of the same port.
DeviceDetails withPortInfo(DeviceDetails details, const DiscoveredPort& port);

} // namespace tarvel
