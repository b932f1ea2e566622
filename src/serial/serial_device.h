#pragma once
// The serial device as the connection, receiving and sending use it. One
// implementation drives a real tty through QSerialPort (qt_serial_device.h);
// the loopback port and pseudo-terminals go through that same implementation.
#include "common/monitor_state.h"
#include "serial/modem_lines.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tarvel {

class SerialDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialDevice() override = default;

    // Opens `path` for reading and writing, exclusively. On failure the device
    // stays closed and errorText() tells why.
    virtual bool open(const QString& path) = 0;
    // Closes the device; does nothing when it is not open. Queued writes that
    // have not reached the device are dropped.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The open device's file descriptor, or -1.
    virtual int handle() const = 0;
    // The last failure (opening, writing, losing the device) in words for the
    // status bar.
    virtual QString errorText() const = 0;

    // Applies every field of `settings`; false when the device refused some of
    // them (the rest may still have been applied).
    virtual bool applySettings(const PortSettings& settings) = 0;
    // Reads the settings that the open device actually runs with.
    virtual bool readSettings(PortSettings& settings) const = 0;

    // Takes at most `maxSize` received bytes; returns how many (0 when none
    // are waiting, -1 on error).
    virtual qint64 read(char* data, qint64 maxSize) = 0;
    // Queues `data` for writing without waiting for the device. True when the
    // whole of it was accepted.
    virtual bool write(const QByteArray& data) = 0;
    // Bytes accepted by write() that have not reached the device yet.
    virtual qint64 bytesToWrite() const = 0;

    // Control lines. A device without them (the default here) supports
    // nothing and ignores every call.
    // What DTR and RTS do at the next open().
    virtual void setOpenLines(OpenLines how) { (void)how; }
    // The lines, counts and what of them the open device supports.
    virtual ModemStatus modemStatus() const { return {}; }
    // Asserts (`on`) or clears the output lines among `lines` (cOutputLines
    // bits), without waiting for the device; modemChanged() follows. False
    // when the device has no lines or isn't open.
    virtual bool setOutputLines(unsigned lines, bool on)
    {
        (void)lines;
        (void)on;
        return false;
    }
    // Starts a break of `ms` milliseconds that follows whatever was written
    // before it, without waiting; breakSent() follows once it has ended. False
    // when the device can't send one.
    virtual bool sendBreak(int ms)
    {
        (void)ms;
        return false;
    }

signals:
    // New bytes can be read.
    void readyRead();
    // The device went away or failed for good (hang-up, unplug, read or
    // write error). Emitted once per opening, after the failing operation has
    // returned; the device is still open and the receiver is expected to
    // close it. `reason` is in words for the status bar.
    void lost(const QString& reason);
    // modemStatus() has changed.
    void modemChanged();
    // A break that sendBreak() started, `ms` milliseconds long, has ended.
    void breakSent(int ms);
};

} // namespace tarvel
