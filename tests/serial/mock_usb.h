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
#include <memory>
#include <string>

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

    // The far end of `a`'s pseudo-terminal (owned by the testbed).
    int farEnd(const UsbAdapter& a) const;
    // The testbed's root folder (its /dev is below it).
    std::string root() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tarvel::test
