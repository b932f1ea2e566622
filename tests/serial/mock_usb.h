#pragma once
// USB serial adapters that come and go without hardware, through umockdev:
// a testbed of this process with a mock tty per adapter, whose device node is
// a pseudo-terminal underneath. The test holds the far end.
//
// This program must run with umockdev's preload library; a test program that
// links this helper restarts itself with it (see mock_usb.cpp).
//
// What umockdev does and doesn't do here, as measured with 0.17.16:
// - udev monitors see the testbed's add and remove events only when they are
//   made after the testbed;
// - without any tty in the testbed, the system's port list falls back to the
//   real /dev, so the testbed keeps one adapter of its own ("keeper") always;
// - every ioctl() on a mock node, and on any other pseudo-terminal that the
//   program opens by path (the loopback port), fails with ENOTTY unless a
//   handler answers it; this testbed runs each one on the real device;
// - realpath() on a mock node corrupts memory;
// - a removed node can't be made again the way it was first made: the
//   adapter comes back through add_device() and a node of this helper's own
//   that leads to the same pseudo-terminal;
// - link lines (S:) are ignored: the /dev/serial/by-id/ link is made here.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::test {

struct UsbAdapter {
    std::string name;         // "ttyUSB7": the node is /dev/ttyUSB7
    std::string serialNumber; // may be empty
    std::string vendorId = "0403";
    std::string productId = "6001";
    std::string manufacturer = "FTDI";
    std::string model = "FT232R USB UART";
    std::string driver = "ftdi_sio";
    std::string byIdLink() const; // /dev/serial/by-id/usb-<manufacturer>_<model>_<serial>-if00-port0
    std::string devNode() const { return "/dev/" + name; }
};

class MockUsb {
public:
    MockUsb();
    ~MockUsb();
    MockUsb(const MockUsb&) = delete;
    MockUsb& operator=(const MockUsb&) = delete;

    // A name for an adapter that no other test program running now uses
    // (the serial lock files in /run/lock are shared by the whole system).
    static std::string uniqueName(const char* prefix, int index);

    // Plugs `a` in: its USB device and interface, its tty with udev's
    // properties and a node, its by-id link; udev's "add" event follows.
    void plug(const UsbAdapter& a);
    // Pulls it out: every descriptor open on it hangs up (as on a real
    // unplug; this needs root), then its tty goes with udev's "remove" event. The USB device
    // stays; plugAgain() brings the tty back on the same pseudo-terminal.
    void unplug(const UsbAdapter& a);
    // Plugs an adapter in again on the pseudo-terminal of `a`'s earlier
    // plugging: `again` may differ in its serial number and name. Its line
    // starts at 9600 bits per second, 8 data bits, one stop bit, as a new tty
    // does.
    void plugAgain(const UsbAdapter& a, const UsbAdapter& again);

    // Lets the program's ioctl() calls on the device at `path` (one that is
    // no mock adapter, such as the loopback port) reach it.
    void passIoctls(const std::string& path);

    // From now on the control lines of the plugged adapter `a` are the
    // test's, as a USB serial adapter's driver has them: the program's
    // TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCGICOUNT, TIOCSBRK and
    // TIOCCBRK on its node are answered here (the rest still reach the
    // pseudo-terminal). Lines are the kernel's TIOCM_ bits. One adapter at a
    // time.
    //
    // TIOCMIWAIT is answered ENOTTY, as by a driver that can't wait for a
    // change: umockdev's preload library holds one lock of the process
    // while any ioctl waits for its answer, so a wait answered only at the
    // next change would stop every other ioctl of the program (its settings
    // calls on the port thread) until then.
    void playModemLines(const UsbAdapter& a, int initialLines);
    // The far end changes CTS, DSR, CAR and RNG to `inputs`.
    void setModemInputs(int inputs);
    // Sets DTR and RTS as the adapter's driver would (a port opening again).
    void setModemOutputs(int outputs);
    // The lines as they are now (DTR and RTS as the program set them).
    int modemLines() const;
    // The driver's counts: frame, parity, overrun, buf_overrun, brk.
    void setLineCounts(const std::array<int, 5>& counts);
    // How many TIOCMIWAIT calls the program made.
    int modemWaitCalls() const;
    // How many times the program read the lines or the counts.
    int modemReads() const;
    // What the program asked of the lines, one entry a call: "TIOCMBIS DTR",
    // "TIOCMBIC DTR+RTS", "TIOCSBRK", "TIOCCBRK" (reads are not listed).
    std::vector<std::string> modemCalls() const;

    // The far end of `a`'s pseudo-terminal (owned by the testbed).
    int farEnd(const UsbAdapter& a) const;
    // The testbed's root folder (its /dev is below it).
    std::string root() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tarvel::test
