#pragma once
// Line settings chosen one by one (on the command line): each field given or
// left to the device's stored default.
#include "common/monitor_state.h"

#include <optional>

namespace tarvel {

struct PortSettingsChoice {
    std::optional<std::uint32_t> baudRate;
    std::optional<std::uint8_t> dataBits;
    std::optional<Parity> parity;
    std::optional<StopBits> stopBits;
    std::optional<FlowControl> flowControl;

    bool isEmpty() const { return !baudRate && !dataBits && !parity && !stopBits && !flowControl; }

    // `base` with every chosen field replaced.
    PortSettings over(PortSettings base) const
    {
        if (baudRate)
            base.baudRate = *baudRate;
        if (dataBits)
            base.dataBits = *dataBits;
        if (parity)
            base.parity = *parity;
        if (stopBits)
            base.stopBits = *stopBits;
        if (flowControl)
            base.flowControl = *flowControl;
        return base;
    }

    friend bool operator==(const PortSettingsChoice&, const PortSettingsChoice&) = default;
};

} // namespace tarvel
