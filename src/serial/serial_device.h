#pragma once
// The serial device as the connection, receiving and sending use it. One
// implementation drives a real tty through QSerialPort (qt_serial_device.h);
// the loopback port and pseudo-terminals go through that same implementation.
// Ports on other machines (network_device.h) sit behind the same interface.
//
// Contract for every implementation:
// - All members are called, and all signals are emitted, in the thread the
//   device object lives in (the window thread). Whatever waits for the
//   operating system happens elsewhere; only open() and the settings calls may
//   take a moment, and only while the device is being opened or is open.
// - Life of one opening: open() -> open -> close() -> closing -> closed() ->
//   closed. isOpen() is true from a successful open() until close();
//   isClosing() from close() until closed() is emitted. A closing device can't
//   be opened (open() fails) until closed() has come; after it, open() may be
//   called again.
// - close() returns at once, whatever the device or the kernel still has to
//   do. From then on read() gives -1 and nothing more is emitted for that
//   opening except closed(), which follows exactly once, later (never from
//   inside close()), when the device has been released so that this or another
//   program can open it again.
// - Writes are queued without limit here; the connection bounds what it hands
//   over by looking at bytesToWrite().
// - A device that can't open at once (a port on another machine) returns true
//   from open() with isOpen() still false: it is connecting. It then emits
//   opened() once it is open, or lost() with the reason it could not be
//   opened; never both. close() while connecting gives the attempt up: nothing
//   more is emitted but closed().
#include "common/monitor_state.h"
#include "serial/modem_lines.h"
#include "common/transfer_time.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tarvel {

class SerialDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // A device destroyed while open or closing is closed first; the
    // destructor then waits until it has been released.
    ~SerialDevice() override = default;

    // Opens `path` for reading and writing, exclusively: a device that another
    // program holds (a lock file, an exclusive flock, exclusive tty mode) is
    // refused as busy. On failure the device stays closed and errorText() tells
    // why. Fails while the device is open or closing.
    // A device that can't open at once returns true while still connecting
    // (see above).
    virtual bool open(const QString& path) = 0;
    // Starts closing the open device and returns at once (see above); does
    // nothing and returns 0 when it is not open. Returns how many bytes that
    // write() had accepted had not been handed to the device yet: they are
    // dropped and never sent.
    virtual qint64 close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isClosing() const = 0;
    // The open device's file descriptor, or -1.
    virtual int handle() const = 0;
    // The last failure (opening, writing, losing the device) in words for the
    // status bar.
    virtual QString errorText() const = 0;

    // Applies every field of `settings`; false when the device refused some of
    // them (the rest may still have been applied). Only while open.
    virtual bool applySettings(const PortSettings& settings) = 0;
    // Reads the settings that the open device actually runs with.
    virtual bool readSettings(PortSettings& settings) const = 0;
    // Why the open device's line settings are out of the program's hands,
    // for the status bar (a raw network port, a server that refused to take
    // them); empty when applySettings() reaches the line.
    virtual QString settingsNote() const { return {}; }

    // Takes at most `maxSize` received bytes, in the order they arrived;
    // returns how many (0 when none are waiting, -1 when not open).
    // One read never gives bytes that the device delivered at different
    // times (see readTime()).
    virtual qint64 read(char* data, qint64 maxSize) = 0;
    // When the bytes that read() gave last were taken from the device. A
    // device that takes them in read() itself has them at the call; one that
    // takes them elsewhere stamps them there.
    virtual TransferTime readTime() const { return transferTimeNow(); }
    // Queues `data` for writing after everything queued before, without
    // waiting for the device. True when the whole of it was accepted (false
    // only when the device is not open).
    virtual bool write(const QByteArray& data) = 0;
    // Bytes accepted by write() that have not been handed to the device yet.
    virtual qint64 bytesToWrite() const = 0;
    // Drops every byte accepted by write() that has not been handed to the
    // device, and what the device's own output buffer still holds. Returns how
    // many of the bytes accepted by write() were dropped. A device that can't
    // do it drops none.
    virtual qint64 discardOutput() { return 0; }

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
    // New bytes can be read. One notification may stand for many pieces: the
    // receiver takes what there is (all of it, or some and later the rest);
    // bytes that arrive after it took everything bring a new notification.
    void readyRead();
    // Bytes accepted by write() have been handed to the device: bytesToWrite()
    // is less than it was. One notification may stand for many writes.
    void written();
    // An open() that returned before the device was open has completed.
    void opened();
    // The settings that readSettings() gives have changed: a device whose far
    // end answers settings later than applySettings() returns says so here.
    void settingsChanged();
    // The device went away or failed for good (hang-up, unplug, read or
    // write error), or could not be opened after all (see open()). Emitted
    // once per opening, after the failing operation has returned and after a
    // readyRead() for the bytes that came before it; the device is still open
    // (or connecting) and the receiver is expected to close it. `reason` is in
    // words for the status bar.
    void lost(const QString& reason);
    // The device that close() was called on has been released.
    void closed();
    // modemStatus() has changed.
    void modemChanged();
    // A break that sendBreak() started, `ms` milliseconds long, has ended.
    void breakSent(int ms);
};

} // namespace tarvel
