#pragma once
// The control lines of the connected device as the connection keeps them:
// what the device reports (lines, line-error counts, what it supports), which
// of its lines may be set (with hardware flow control the driver drives RTS),
// the commands (DTR, RTS, break), and which error counts have risen since
// the user last looked. The indicators render this; it knows nothing of
// widgets, and reaches the device only through the device interface.
#include "common/monitor_state.h"
#include "serial/modem_lines.h"
#include "serial/serial_device.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace tarvel {

struct LineOptions {
    OpenLines onOpen = OpenLines::Assert;
    int breakMs = cBreakDefaultMs; // cBreakMinMs to cBreakMaxMs
    friend bool operator==(const LineOptions&, const LineOptions&) = default;
};

class ControlLines : public QObject {
    Q_OBJECT
public:
    explicit ControlLines(QObject* parent = nullptr);

    // Takes effect for the next device opened (onOpen) and the next break.
    // A break length out of range is brought into it.
    void setOptions(const LineOptions& options);
    const LineOptions& options() const { return opts; }

    // Follows `device`, which has just been opened (with `flow`): its lines,
    // counts and support as it reports them, and its break answers.
    void attach(SerialDevice* device, FlowControl flow);
    // The flow control the device now runs with.
    void setFlowControl(FlowControl flow);
    // No device any more: nothing is supported, nothing is asserted.
    void detach();
    bool attached() const { return dev != nullptr; }

    const ModemStatus& status() const { return st; }
    bool linesSupported() const { return attached() && st.linesSupported; }
    bool countsSupported() const { return attached() && st.countsSupported; }
    bool isAsserted(ModemLine line) const { return linesSupported() && (st.lines & line) != 0; }
    // Hardware flow control: RTS is the driver's, the user can't set it.
    bool rtsByDriver() const { return flowControl == FlowControl::RtsCts; }

    // DTR or RTS can be set by the user now.
    bool canSet(ModemLine line) const;
    // Asserts or clears DTR or RTS; false (and the device is not asked) when
    // canSet() says no.
    bool setLine(ModemLine line, bool on);
    bool toggleLine(ModemLine line) { return setLine(line, !isAsserted(line)); }

    // A break can be sent now: the device has lines and no break is under way.
    bool canSendBreak() const { return linesSupported() && !breaking; }
    bool breakUnderWay() const { return breaking; }
    // Sends a break of options().breakMs; breakSent() follows once it has
    // ended. False when canSendBreak() says no or the device refused.
    bool sendBreak();

    // Line errors since the device was opened, and whether a count has risen
    // since acknowledgeCounts() (or the opening).
    LineCounts counts() const { return countsSupported() ? st.counts : LineCounts{}; }
    bool risen(LineError e) const { return counts()[e] > seen[e]; }
    bool anyRisen() const;
    // The user has seen the counts as they are now.
    void acknowledgeCounts();

signals:
    // Anything above may have changed.
    void changed();
    // A break of `ms` milliseconds has been sent.
    void breakSent(int ms);

private:
    void takeStatus();
    void onBreakSent(int ms);

    LineOptions opts;
    QPointer<SerialDevice> dev;
    QMetaObject::Connection statusLink;
    QMetaObject::Connection breakLink;
    FlowControl flowControl = FlowControl::None;
    ModemStatus st;
    LineCounts seen;
    bool breaking = false;
};

} // namespace tarvel
