// glib's headers and Qt's "signals" keyword don't mix: nothing of Qt here.
#include "mock_usb.h"

#include <umockdev.h>

#include <asm/ioctls.h>
#include <asm/termios.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The test program restarts itself with umockdev's preload library before
// anything else runs, so that the testbed reaches every file, socket and
// ioctl of the program under test.
__attribute__((constructor)) void runWithUmockdevPreload(int argc, char** argv, char**)
{
    // After the restart this constructor runs again; finding the library in LD_PRELOAD is what
    // ends the loop.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload"))
        return;
    // Libraries already preloaded are kept behind umockdev's: "libx.so" becomes
    // "libumockdev-preload.so.0:libx.so".
    std::string value = "libumockdev-preload.so.0";
    if (preload && *preload)
        value += std::string(":") + preload;
    ::setenv("LD_PRELOAD", value.c_str(), 1);
    std::vector<char*> args(argv, argv + argc);
    // execv() needs a null pointer after the last argument, and the range copied from argv stops
    // short of it.
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    // execv() returns only when it failed; the program then goes on without the library.
    std::perror("restarting with libumockdev-preload");
}

// Must give the same path that plug() spells out in its records, because unplug() removes the tty
// by it. For ttyUSB0 on port 3 the end is /usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0.
std::string sysPathOfTty(const tarvel::test::UsbAdapter& a, int port)
{
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port) + "/1-" + std::to_string(port)
        + ":1.0/" + a.name + "/tty/" + a.name;
}

// Blanks alone are replaced, so "Always There" becomes "Always_There". The udev properties and the
// by-id link share this form and so agree with each other.
std::string underscored(std::string s)
{
    for (char& c : s)
        if (c == ' ')
            c = '_';
    return s;
}

// Runs every ioctl of the program on the real pseudo-terminal, as the
// kernel's tty layer would.
gboolean passIoctlOn(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    int err = 0;
    GError* error = nullptr;
    const int result = umockdev_ioctl_client_execute(client, &err, &error);
    if (error)
        g_error_free(error);
    // Result and errno go back as the terminal gave them, so the program sees real failures too.
    // Returning TRUE marks the ioctl as answered.
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

// The control lines of one adapter as its driver would have them.
struct ModemLines {
    // TIOCM_ bits of inputs and outputs together. The program's ioctls change DTR and RTS only;
    // the inputs change through setModemInputs().
    int lines = 0;
    serial_icounter_struct counts{};
    // In order of arrival: changes of the outputs, such as "TIOCMBIS DTR+RTS", and the start and
    // end of a break. Reads and waits are just counted.
    std::vector<std::string> calls;
    int waitCalls = 0;
    int reads = 0; // TIOCMGET and TIOCGICOUNT

    static std::string names(int bits)
    {
        // DTR comes before RTS whatever the caller's order. With neither bit the result is empty,
        // so a TIOCMSET that clears both is logged as "TIOCMSET " with its trailing blank.
        std::string s;
        const std::pair<int, const char*> all[] = {{TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}};
        for (const auto& [bit, name] : all)
            if (bits & bit) {
                if (!s.empty())
                    s += '+';
                s += name;
            }
        return s;
    }
};

// Reads and writes the int that an ioctl's argument points to.
bool intArg(UMockdevIoctlClient* client, int& value, bool write)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    // The argument is a pointer in the program; resolving it gives access to the int behind it.
    // When that fails, value stays as it was and the caller has to answer the ioctl itself.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
    if (!data) {
        if (error)
            g_error_free(error);
        return false;
    }
    if (write)
        std::memcpy(data->data, &value, sizeof value);
    else
        std::memcpy(&value, data->data, sizeof value);
    // Resolving handed out a reference, which is dropped once the int is copied.
    g_object_unref(data);
    return true;
}

// Answers the modem-line calls from the adapter's ModemLines; runs every
// other ioctl on the pseudo-terminal.
gboolean modemIoctlOn(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer user)
{
    // The pointer that playModemLines() gave when it connected the signal; it points into Impl,
    // which outlives the handler's use.
    auto* m = static_cast<ModemLines*>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    int value = 0;
    switch (request) {
    case TIOCMGET:
        ++m->reads;
        value = m->lines;
        // intArg() runs while the arguments are evaluated, so the value is in place before
        // complete() answers the caller.
        umockdev_ioctl_client_complete(client, intArg(client, value, true) ? 0 : -1, 0);
        return TRUE;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        if (!intArg(client, value, false)) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // A program can drive DTR and RTS only; input bits in its argument are dropped. With CTS
        // and DTR up, a TIOCMSET of RTS leaves CTS and RTS: the inputs survive.
        const int outputs = value & (TIOCM_DTR | TIOCM_RTS);
        if (request == TIOCMSET)
            m->lines = (m->lines & ~(TIOCM_DTR | TIOCM_RTS)) | outputs;
        else if (request == TIOCMBIS)
            m->lines |= outputs;
        else
            m->lines &= ~outputs;
        m->calls.push_back(std::string(request == TIOCMSET ? "TIOCMSET " : request == TIOCMBIS ? "TIOCMBIS " : "TIOCMBIC ")
                           + ModemLines::names(outputs));
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case TIOCMIWAIT:
        // As a driver that can't wait for a change answers. A wait that
        // answered later would hold umockdev's preload lock, and with it
        // every other ioctl of the program, until then.
        ++m->waitCalls;
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    case TIOCGICOUNT: {
        ++m->reads;
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(serial_icounter_struct), &error);
        if (!data) {
            if (error)
                g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // The whole structure is copied, so counters that setLineCounts() doesn't fill read as
        // zero.
        std::memcpy(data->data, &m->counts, sizeof m->counts);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case TIOCSBRK:
    case TIOCCBRK:
        // A break changes no modem line; it is logged among the other calls so that a test can
        // check its place in their order.
        m->calls.push_back(request == TIOCSBRK ? "TIOCSBRK" : "TIOCCBRK");
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    default:
        // Speed, character format and the rest still act on the pseudo-terminal. The handler there
        // ignores its last argument, hence the null pointer.
        return passIoctlOn(base, client, nullptr);
    }
}

} // namespace

namespace tarvel::test {

std::string UsbAdapter::byIdLink() const
{
    // Manufacturer "Maker", model "Serial Box" and serial number "A1" give
    // usb-Maker_Serial_Box_A1-if00-port0. The path is as the program sees it; code here that
    // touches the link itself puts rootDir in front.
    return "/dev/serial/by-id/usb-" + underscored(manufacturer) + "_" + underscored(model) + "_" + serialNumber
        + "-if00-port0";
}

struct MockUsb::Impl {
    UMockdevTestbed* bed = nullptr;
    UMockdevIoctlBase* ioctls = nullptr;
    UMockdevIoctlBase* modemIoctls = nullptr; // with `modem`, for the adapter that plays its lines
    ModemLines modem;
    std::string rootDir;
    // Port and minor are handed out together and not reused by plug(). The constructor's own
    // adapter takes port 1 and minor 0, so a test's first one gets port 2 and minor 1.
    int nextPort = 1;
    int nextMinor = 0;
    // What must outlast an unplug, so that plugAgain() can bring the adapter back on the same
    // port, minor and pseudo-terminal.
    struct Plugged {
        int port;
        int minor;
        std::string pty; // the pseudo-terminal behind the node
        int farEnd;
    };
    // Keyed by the adapter's name. unplug() leaves the entry in place, since plugAgain() looks it
    // up afterwards.
    std::map<std::string, Plugged> plugged;

    void add(const std::string& record)
    {
        GError* error = nullptr;
        // A record that umockdev refuses fails the test but doesn't stop it: ADD_FAILURE, unlike
        // ASSERT, also works on a path that starts in a constructor.
        if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << (error ? error->message : "add_from_string failed");
            if (error)
                g_error_free(error);
        }
    }
    void attach(const std::string& node)
    {
        GError* error = nullptr;
        // Binds the node to the handler that passes everything on; playModemLines() later swaps it
        // for one adapter.
        if (!umockdev_testbed_attach_ioctl(bed, node.c_str(), ioctls, &error)) {
            ADD_FAILURE() << "umockdev: attach_ioctl " << node << ": " << (error ? error->message : "failed");
            if (error)
                g_error_free(error);
        }
    }
    void link(const UsbAdapter& a)
    {
        const std::string dir = rootDir + "/dev/serial/by-id";
        g_mkdir_with_parents(dir.c_str(), 0755);
        // A link left under the same name has to go first, because symlink() doesn't replace an
        // existing one.
        const std::string path = rootDir + a.byIdLink();
        ::unlink(path.c_str());
        // The target is relative and climbs from /dev/serial/by-id to /dev, so it holds inside the
        // testbed's root as well as in the program's view.
        if (::symlink(("../../" + a.name).c_str(), path.c_str()) != 0)
            ADD_FAILURE() << "by-id link " << path << ": " << std::strerror(errno);
    }
    std::string ttyProperties(const UsbAdapter& a) const
    {
        std::string p = "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + a.name + "\nE: ID_BUS=usb\nE: ID_VENDOR="
            + underscored(a.manufacturer) + "\nE: ID_MODEL=" + underscored(a.model) + "\nE: ID_VENDOR_ID="
            + a.vendorId + "\nE: ID_MODEL_ID=" + a.productId + "\nE: ID_USB_DRIVER=" + a.driver + "\n";
        // Without a serial number there is no DEVLINKS property, just as plug() then makes no
        // link.
        if (!a.serialNumber.empty())
            p += "E: ID_SERIAL_SHORT=" + a.serialNumber + "\nE: DEVLINKS=" + a.byIdLink() + "\n";
        return p;
    }
};

MockUsb::MockUsb() : d(std::make_unique<Impl>())
{
    d->bed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(d->bed);
    // The root comes as a glib string that the caller owns: copied, then freed.
    d->rootDir = root;
    g_free(root);
    d->ioctls = umockdev_ioctl_base_new();
    // Has to be ready before the first plug() below, whose attach() binds this handler to the
    // node.
    g_signal_connect(d->ioctls, "handle-ioctl", G_CALLBACK(passIoctlOn), nullptr);
    // This adapter is known to no test by object, so it stays while theirs come and go. Index 99
    // keeps its name away from low indexes used with the same prefix.
    UsbAdapter keeper;
    keeper.name = uniqueName("ttyACM", 99);
    keeper.manufacturer = "Keeper";
    keeper.model = "Always There";
    keeper.vendorId = "1d6b";
    keeper.productId = "0104";
    keeper.driver = "cdc_acm";
    plug(keeper);
}

MockUsb::~MockUsb()
{
    g_object_unref(d->bed);
    g_object_unref(d->ioctls);
    // Still null unless a test called playModemLines().
    if (d->modemIoctls)
        g_object_unref(d->modemIoctls);
}

void MockUsb::playModemLines(const UsbAdapter& a, int initialLines)
{
    // There is a single ModemLines, so a second adapter would share the lines and the log of the
    // first.
    ASSERT_EQ(d->modemIoctls, nullptr) << "one adapter at a time";
    d->modem.lines = initialLines;
    d->modemIoctls = umockdev_ioctl_base_new();
    g_signal_connect(d->modemIoctls, "handle-ioctl", G_CALLBACK(modemIoctlOn), &d->modem);
    GError* error = nullptr;
    // plug() has already bound the node to the pass-on handler, so that one is taken off before
    // the new one goes on. The adapter must therefore be plugged in by now.
    if (!umockdev_testbed_detach_ioctl(d->bed, a.devNode().c_str(), &error) && error)
        g_error_free(error);
    // glib wants the error pointer null at the start of each call, and the one above may have been
    // set and freed.
    error = nullptr;
    if (!umockdev_testbed_attach_ioctl(d->bed, a.devNode().c_str(), d->modemIoctls, &error)) {
        ADD_FAILURE() << "umockdev: attach_ioctl " << a.devNode() << ": " << (error ? error->message : "failed");
        if (error)
            g_error_free(error);
    }
}

void MockUsb::setModemInputs(int inputs)
{
    const int in = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;
    // Replaces all four inputs at once: with DTR and CTS up, passing DSR leaves DTR and DSR. The
    // program learns of it at its next TIOCMGET, since waiting for a change is refused.
    d->modem.lines = (d->modem.lines & ~in) | (inputs & in);
}

void MockUsb::setModemOutputs(int outputs)
{
    const int out = TIOCM_DTR | TIOCM_RTS;
    // Changes the outputs without an ioctl of the program, so nothing is added to the log of
    // calls.
    d->modem.lines = (d->modem.lines & ~out) | (outputs & out);
}

int MockUsb::modemLines() const { return d->modem.lines; }

void MockUsb::setLineCounts(const std::array<int, 5>& c)
{
    // Each value replaces the running total and isn't added to it; to show two more framing errors
    // after 3, pass 5.
    d->modem.counts.frame = c[0];
    d->modem.counts.parity = c[1];
    d->modem.counts.overrun = c[2];
    d->modem.counts.buf_overrun = c[3];
    d->modem.counts.brk = c[4];
}

int MockUsb::modemWaitCalls() const { return d->modem.waitCalls; }

int MockUsb::modemReads() const { return d->modem.reads; }

std::vector<std::string> MockUsb::modemCalls() const { return d->modem.calls; }

std::string MockUsb::uniqueName(const char* prefix, int index)
{
    // Process 1234 with index 7 gives 123407. Indexes from 0 to 99 keep test programs that run
    // side by side apart; 100 would run into the next process's names.
    return std::string(prefix) + std::to_string(long(::getpid()) * 100 + index);
}

std::string MockUsb::root() const { return d->rootDir; }

void MockUsb::plug(const UsbAdapter& a)
{
    const int port = d->nextPort++;
    const int minor = d->nextMinor++;
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    // Three records follow from parent to child: the USB device, its interface and the tty, each
    // path continuing the one before. Vendor, product and serial number are attributes of the
    // device, the driver belongs to the interface.
    d->add("P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nA: idVendor=" + a.vendorId
           + "\nA: idProduct=" + a.productId + "\nA: manufacturer=" + a.manufacturer + "\nA: product=" + a.model
           + (a.serialNumber.empty() ? "" : "\nA: serial=" + a.serialNumber) + "\n\n");
    d->add("P: " + usb + "/1-" + std::to_string(port) + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER="
           + a.driver + "\nL: driver=../../../../../../bus/usb-serial/drivers/" + a.driver + "\n\n");
    // Made before the tty's record, so the link named in DEVLINKS is there once the tty can be
    // found.
    if (!a.serialNumber.empty())
        d->link(a);
    // The N: line gives the tty its node under /dev, which in the testbed is a link to a
    // pseudo-terminal.
    d->add("P: " + usb + "/1-" + std::to_string(port) + ":1.0/" + a.name + "/tty/" + a.name + "\nN: " + a.name + "\n"
           + d->ttyProperties(a) + "A: dev=188:" + std::to_string(minor) + "\n\n");
    d->attach(a.devNode());
    char target[256] = {};
    const std::string node = d->rootDir + a.devNode();
    // readlink() adds no terminating zero, so the length comes from its result.
    const ssize_t n = ::readlink(node.c_str(), target, sizeof target - 1);
    if (n <= 0)
        ADD_FAILURE() << "no node " << node;
    // A failed readlink() gives -1, which would become a huge size; max() turns it into 0 and the
    // path is stored empty.
    d->plugged[a.name] = {port, minor, std::string(target, std::size_t(std::max<ssize_t>(n, 0))),
                          umockdev_testbed_get_dev_fd(d->bed, a.devNode().c_str())};
}

void MockUsb::unplug(const UsbAdapter& a)
{
    const auto it = d->plugged.find(a.name);
    ASSERT_NE(it, d->plugged.end()) << a.name << " is not plugged in";
    // A hang-up reaches every descriptor open on the pseudo-terminal, as the
    // kernel's does when an adapter goes. Raw system calls: the preload
    // library would take the node for a mock one and answer the ioctl itself.
    // Only root may; without it nothing open on the adapter is told.
    const long fd = ::syscall(SYS_openat, AT_FDCWD, it->second.pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Stops before anything is taken down, so a failure here leaves the adapter plugged in as it
    // was.
    ASSERT_GE(fd, 0) << it->second.pty << ": " << std::strerror(errno);
    if (::syscall(SYS_ioctl, fd, TIOCVHANGUP, 0) != 0 && ::geteuid() == 0)
        ADD_FAILURE() << "TIOCVHANGUP: " << std::strerror(errno);
    ::syscall(SYS_close, fd);
    const std::string sys = sysPathOfTty(a, it->second.port);
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(d->bed, a.devNode().c_str(), &error) && error)
        g_error_free(error);
    // The event goes out while the device is still in the mock /sys; the device is removed right
    // after.
    umockdev_testbed_uevent(d->bed, sys.c_str(), "remove");
    umockdev_testbed_remove_device(d->bed, sys.c_str());
    if (!a.serialNumber.empty())
        ::unlink((d->rootDir + a.byIdLink()).c_str());
}

void MockUsb::plugAgain(const UsbAdapter& a, const UsbAdapter& again)
{
    const auto it = d->plugged.find(a.name);
    ASSERT_NE(it, d->plugged.end()) << a.name << " was never plugged in";
    // A copy, because the entry is erased further down and its values are needed until the end.
    const Impl::Plugged was = it->second;
    // A device plugged in anew gets a new tty, at the kernel's 9600 bits per
    // second, 8 data bits and one stop bit: nothing of its earlier settings
    // is left on the line. (Raw system calls: the preload library would take
    // the pseudo-terminal for a mock node.)
    {
        const long fd = ::syscall(SYS_openat, AT_FDCWD, was.pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << was.pty << ": " << std::strerror(errno);
        struct termios2 t {};
        const bool ok = ::syscall(SYS_ioctl, fd, TCGETS2, &t) == 0;
        // Clears speed, stop bits, character size, parity and hardware flow control, then puts in
        // 9600 and 8 bits. Other flags stay as they were.
        t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | CSTOPB | CSIZE | PARENB | PARODD | CRTSCTS)) | B9600 | CS8;
        t.c_ispeed = t.c_ospeed = 9600;
        // When the read failed, ok keeps the zeroed structure from being written to the line.
        const bool set = ok && ::syscall(SYS_ioctl, fd, TCSETS2, &t) == 0;
        ::syscall(SYS_close, fd);
        ASSERT_TRUE(set) << "resetting the line of " << was.pty << ": " << std::strerror(errno);
    }
    // The node may be left from before, or again may carry the same name. The new link leads to
    // the same pseudo-terminal, so the far end's descriptor goes on working.
    const std::string node = d->rootDir + again.devNode();
    ::unlink(node.c_str());
    ASSERT_EQ(::symlink(was.pty.c_str(), node.c_str()), 0) << node << ": " << std::strerror(errno);
    if (!again.serialNumber.empty())
        d->link(again);
    const std::string sys = sysPathOfTty(again, was.port).substr(4); // without "/sys"
    // Names and values alternate, as add_devicev() expects them; they match what ttyProperties()
    // writes for plug().
    std::vector<std::string> props = {"DEVNAME", again.devNode(), "ID_BUS", "usb", "ID_VENDOR",
                                      underscored(again.manufacturer), "ID_MODEL", underscored(again.model),
                                      "ID_VENDOR_ID", again.vendorId, "ID_MODEL_ID", again.productId,
                                      "ID_USB_DRIVER", again.driver};
    if (!again.serialNumber.empty())
        props.insert(props.end(), {"ID_SERIAL_SHORT", again.serialNumber, "DEVLINKS", again.byIdLink()});
    // These pointers lead into the strings of props, so they are gathered after its last insert,
    // which could have moved them.
    std::vector<const char*> propv;
    for (const std::string& p : props)
        propv.push_back(p.c_str());
    propv.push_back(nullptr);
    // The same minor as before, so the tty comes back under its old device number even when its
    // name is new.
    const std::string dev = "188:" + std::to_string(was.minor);
    const char* attrs[] = {"dev", dev.c_str(), nullptr};
    // add_device() takes the path below /sys/devices; it sends "add" itself.
    gchar* made = umockdev_testbed_add_devicev(d->bed, "tty", sys.substr(std::string("/devices/").size()).c_str(),
                                               nullptr, const_cast<gchar**>(attrs),
                                               const_cast<gchar**>(propv.data()));
    if (!made)
        ADD_FAILURE() << "umockdev: add_device " << sys;
    g_free(made);
    // unplug() took the handler off the old node, so ioctls on the new one need it bound again.
    d->attach(again.devNode());
    // Erase first, then store: if both adapters share a name, the other order would delete the
    // entry just written.
    d->plugged.erase(it);
    d->plugged[again.name] = was;
}

// Gives another path the same handling that plug() gives its nodes.
void MockUsb::passIoctls(const std::string& path) { d->attach(path); }

int MockUsb::farEnd(const UsbAdapter& a) const
{
    const auto it = d->plugged.find(a.name);
    // Gives -1 for a name without an entry; after plugAgain() under a new name that includes the
    // old one.
    return it == d->plugged.end() ? -1 : it->second.farEnd;
}

} // namespace tarvel::test
