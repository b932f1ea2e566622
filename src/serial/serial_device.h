#pragma once
// The serial device as the connection, receiving and sending use it. One
// implementation drives a real tty through QSerialPort (qt_serial_device.h);
// the loopback port and pseudo-terminals go through that same implementation.
#include "common/monitor_state.h"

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
    // Drops every byte accepted by write() that has not gone out, also what
    // the device's own output buffer holds. Returns how many of the bytes
    // accepted by write() were dropped. A device that can't do it drops none.
    virtual qint64 discardOutput() { return 0; }

signals:
    // New bytes can be read.
    void readyRead();
    // Bytes accepted by write() have reached the device: bytesToWrite() is
    // less than it was. One notification may stand for many writes.
    void written();
    // The device went away or failed for good (hang-up, unplug, read or
    // write error). Emitted once per opening, after the failing operation has
    // returned; the device is still open and the receiver is expected to
    // close it. `reason` is in words for the status bar.
    void lost(const QString& reason);
};

} // namespace tarvel
