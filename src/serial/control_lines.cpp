/*
 * Mirrors the device's last reported modem status in st and holds in seen the error counts the
 * user has acknowledged; a count above its seen value has risen. attach() takes the first status
 * and the device's signals then bring later ones, while detach() puts everything back to its
 * defaults. Each effective change ends in changed(), so viewers need only re-read the accessors.
 */
#include "control_lines.h"

#include "serial/serial_device.h"

#include <algorithm>

namespace tarvel {

ControlLines::ControlLines(QObject* parent) : QObject(parent) {}

void ControlLines::setOptions(const LineOptions& options)
{
    opts = options;
    opts.breakMs = std::clamp(opts.breakMs, cBreakMinMs, cBreakMaxMs);
}

void ControlLines::attach(SerialDevice* device, FlowControl flow)
{
    detach();
    dev = device;
    flowControl = flow;
    if (dev) {
        statusLink = connect(dev, &SerialDevice::modemChanged, this, &ControlLines::takeStatus);
        breakLink = connect(dev, &SerialDevice::breakSent, this, &ControlLines::onBreakSent);
        st = dev->modemStatus();
        // Errors the driver had counted before this opening become the baseline and don't show as
        // risen.
        seen = st.counts;
    }
    emit changed();
}

void ControlLines::setFlowControl(FlowControl flow)
{
    if (flow == flowControl)
        return;
    flowControl = flow;
    emit changed();
}

void ControlLines::detach()
{
    // Taken before the reset below. A destroyed device leaves dev null by itself, so an unfinished
    // break also counts as something to announce.
    const bool was = dev != nullptr || breaking;
    disconnect(statusLink);
    disconnect(breakLink);
    dev = nullptr;
    st = ModemStatus{};
    seen = LineCounts{};
    breaking = false;
    flowControl = FlowControl::None;
    if (was)
        emit changed();
}

// With 5 seen and a count fallen to 2, seen becomes 2, and an error that makes it 3 shows as
// risen.
void ControlLines::takeStatus()
{
    if (!dev)
        return;
    const ModemStatus now = dev->modemStatus();
    if (now == st)
        return;
    st = now;
    // Counts only grow within an opening; should a driver's fall back, what
    // was seen follows them down.
    for (std::size_t i = 0; i < seen.n.size(); ++i)
        seen.n[i] = std::min(seen.n[i], st.counts.n[i]);
    emit changed();
}

bool ControlLines::canSet(ModemLine line) const
{
    if (!linesSupported())
        return false;
    if (line == lineDtr)
        return true;
    if (line == lineRts)
        return !rtsByDriver();
    return false;
}

bool ControlLines::setLine(ModemLine line, bool on)
{
    if (!canSet(line))
        return false;
    // st stays as it is here; the new state arrives through takeStatus().
    return dev->setOutputLines(line, on);
}

bool ControlLines::sendBreak()
{
    if (!canSendBreak())
        return false;
    if (!dev->sendBreak(opts.breakMs))
        return false;
    breaking = true;
    emit changed();
    return true;
}

void ControlLines::onBreakSent(int ms)
{
    // An answer is dropped when no break begun here is pending.
    if (!breaking)
        return;
    breaking = false;
    emit changed();
    emit breakSent(ms);
}

bool ControlLines::anyRisen() const
{
    for (int i = 0; i < cLineErrorKinds; ++i)
        if (risen(LineError(i)))
            return true;
    return false;
}

void ControlLines::acknowledgeCounts()
{
    if (!anyRisen())
        return;
    seen = counts();
    emit changed();
}

} // namespace tarvel
