// The QSerialPort device on its own thread, against real pseudo-terminals:
// how received bytes reach the window thread, what stops at close, the
// release that follows it, the order of queued writes and what a close drops,
// and the flock that holds the device.
#include "serial/qt_serial_device.h"

#include "pty_pair.h"

#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <thread>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// Bytes whose value depends on their position, so that a lost, doubled or
// reordered piece shows.
char patternByte(qsizetype i) { return char((i * 7 + i / 251) & 0xFF); }

QByteArray pattern(qsizetype from, qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = patternByte(from + i);
    return b;
}

// Everything the device has for the window thread now, in reads of 256.
QByteArray drain(SerialDevice& dev)
{
    QByteArray got;
    char buf[256];
    qint64 n;
    while ((n = dev.read(buf, sizeof buf)) > 0)
        got.append(buf, qsizetype(n));
    return got;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits, without running the window thread's events, until the port thread
// has taken `count` bytes from the device since it was opened.
bool portThreadTook(const QtSerialDevice& dev, std::uint64_t count, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (dev.bytesReceived() < count) {
        if (t.elapsed() > timeoutMs)
            return false;
        sleepMs(1);
    }
    return true;
}

// Waits, without running the window thread's events, until the device's
// descriptor shows the hang-up of the far end, and the port thread has run
// its events at least once since.
bool portThreadSawHangUp(const QtSerialDevice& dev, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        struct pollfd p = {dev.handle(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
            break;
        if (t.elapsed() > timeoutMs)
            return false;
        sleepMs(1);
    }
    // Each call waits for the port thread; the second one runs after the
    // events that the hang-up woke the first time round.
    PortSettings unused;
    dev.readSettings(unused);
    dev.readSettings(unused);
    return true;
}

bool canOpen(const QString& path)
{
    QSerialPort other;
    other.setPortName(path);
    const bool ok = other.open(QIODevice::ReadWrite);
    other.close();
    return ok;
}

} // namespace

TEST(QtSerialDeviceTest, BytesArrivingBeforeTheWindowThreadLooksCostOneNotification)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    QSignalSpy ready(&dev, &SerialDevice::readyRead);

    // The window thread runs no events meanwhile; the port thread takes each
    // piece on its own.
    std::uint64_t sent = 0;
    for (const char* piece : {"one", "two", "three"}) {
        pty.send(piece);
        sent += std::strlen(piece);
        ASSERT_TRUE(portThreadTook(dev, sent));
    }
    // Delivers everything the port thread has posted meanwhile.
    QCoreApplication::processEvents();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(drain(dev), QByteArray("onetwothree"));

    // Once taken, the next bytes notify again.
    pty.send("four");
    ASSERT_TRUE(waitFor([&] { return ready.count() == 2; }));
    EXPECT_EQ(drain(dev), QByteArray("four"));
}

TEST(QtSerialDeviceTest, AnUnreadFastLineHoldsTheSenderBackAndLosesNothing)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));

    // The far end is fed without reading: the port thread takes what comes
    // until it holds a megabyte for the window thread.
    const qsizetype cap = 64 * 1024 * 1024;
    qsizetype sent = 0;
    auto feed = [&](qsizetype upTo) {
        while (sent < upTo) {
            const QByteArray piece = pattern(sent, std::min<qsizetype>(65536, upTo - sent));
            const ssize_t n = ::write(pty.master(), piece.constData(), std::size_t(piece.size()));
            if (n <= 0)
                return;
            sent += n;
        }
    };
    ASSERT_TRUE(waitFor(
        [&] {
            feed(cap);
            return dev.bytesReceived() >= 1024 * 1024;
        },
        20000))
        << "the far end took " << sent << " bytes, the port thread " << dev.bytesReceived();
    // From then on it takes no more: however long the far end is fed, the
    // device buffers a bounded amount (a little over a megabyte beside the
    // kernel's own queue), not all that is offered.
    QElapsedTimer fedFor;
    fedFor.start();
    while (fedFor.elapsed() < 200) {
        feed(cap);
        spin(5);
    }
    EXPECT_LT(sent, 4 * 1024 * 1024);

    // Reading lets it go on; every byte comes, in order.
    const qsizetype total = sent + 3 * 1024 * 1024;
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < total && t.elapsed() < 20000) {
        feed(total);
        const QByteArray more = drain(dev);
        if (more.isEmpty())
            spin(1);
        got += more;
    }
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == pattern(0, total)) << "received bytes differ from those sent";
}

TEST(QtSerialDeviceTest, NothingIsHandedOnOrReportedAfterClose)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    QSignalSpy ready(&dev, &SerialDevice::readyRead);
    QSignalSpy lost(&dev, &SerialDevice::lost);
    QSignalSpy closed(&dev, &SerialDevice::closed);

    // Received, notified, but not yet seen by the window thread.
    pty.send("stale");
    ASSERT_TRUE(portThreadTook(dev, 5));
    EXPECT_EQ(dev.close(), 0);
    EXPECT_FALSE(dev.isOpen());
    EXPECT_TRUE(dev.isClosing());
    EXPECT_EQ(closed.count(), 0) << "the release is reported later, never from inside close()";
    char buf[16];
    EXPECT_EQ(dev.read(buf, sizeof buf), -1);
    EXPECT_EQ(dev.handle(), -1);
    EXPECT_FALSE(dev.open(pty.path())) << "not while it is being released";
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_FALSE(dev.isClosing());
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(canOpen(pty.path()));
    // Closing what is closed does nothing.
    EXPECT_EQ(dev.close(), 0);
    spin(50);
    EXPECT_EQ(closed.count(), 1);

    // Opened again: only what comes now.
    ASSERT_TRUE(dev.open(pty.path()));
    pty.send("fresh");
    ASSERT_TRUE(waitFor([&] { return ready.count() > 0; }));
    EXPECT_EQ(drain(dev), QByteArray("fresh"));

    // A loss noticed by the port thread while the window thread is busy, and
    // the device closed before it gets to it: no report.
    pty.closeSlave();
    pty.closeMaster();
    ASSERT_TRUE(portThreadSawHangUp(dev));
    dev.close();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 2; }));
    EXPECT_EQ(lost.count(), 0);
}

TEST(QtSerialDeviceTest, ALossIsReportedOnceAfterTheBytesBeforeIt)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    QByteArray got;
    int lostCount = 0;
    QByteArray gotWhenLost;
    QObject::connect(&dev, &SerialDevice::readyRead, [&] { got += drain(dev); });
    QObject::connect(&dev, &SerialDevice::lost, [&](const QString& reason) {
        ++lostCount;
        gotWhenLost = got + drain(dev);
        EXPECT_EQ(reason, dev.errorText());
        EXPECT_TRUE(dev.isOpen());
    });
    // Taken by the port thread before the hang-up, while the window thread
    // runs no events: a hang-up discards what the line itself still holds.
    pty.send("last words");
    ASSERT_TRUE(portThreadTook(dev, 10));
    pty.closeSlave();
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return lostCount > 0; }));
    spin(200); // a second report would come meanwhile
    EXPECT_EQ(lostCount, 1);
    EXPECT_EQ(gotWhenLost, QByteArray("last words"));
    dev.close();
}

TEST(QtSerialDeviceTest, QueuedWritesKeepTheirOrderAndTheCountFallsToZero)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    QByteArray want;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray piece = QByteArray::number(i) + ',';
        ASSERT_TRUE(dev.write(piece));
        want += piece;
    }
    EXPECT_EQ(pty.receive(want.size()), want);
    EXPECT_TRUE(waitFor([&] { return dev.bytesToWrite() == 0; }));
}

TEST(QtSerialDeviceTest, DestroyedWhileTheLineStreamsItReleasesTheDevice)
{
    PtyPair pty;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const QByteArray chunk(4096, 'x');
        while (!stop.load()) {
            if (::write(pty.master(), chunk.constData(), std::size_t(chunk.size())) <= 0)
                sleepMs(1);
        }
    });
    for (int round = 0; round < 5; ++round) {
        auto dev = std::make_unique<QtSerialDevice>();
        ASSERT_TRUE(dev->open(pty.path()));
        int seen = 0;
        QObject::connect(dev.get(), &SerialDevice::readyRead, [&] { seen += int(drain(*dev).size()); });
        EXPECT_TRUE(waitFor([&] { return seen > 0; }));
        dev.reset();
        EXPECT_TRUE(canOpen(pty.path())) << "round " << round;
    }
    stop = true;
    feeder.join();
}

// The far end reads nothing: close() drops the queue that the kernel has not
// taken, and its count is exact: with what did go out it makes up all that
// was accepted.
TEST(QtSerialDeviceTest, CloseCountsExactlyWhatNeverReachedTheKernel)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    const QByteArray data = pattern(0, 4 * 1024 * 1024);
    ASSERT_TRUE(dev.write(data));
    EXPECT_GT(dev.bytesToWrite(), 0);
    // Let the port thread hand over what the kernel takes.
    ASSERT_TRUE(waitFor([&] { return dev.bytesToWrite() < data.size(); }));
    QSignalSpy closed(&dev, &SerialDevice::closed);
    const qint64 dropped = dev.close();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(dev.bytesToWrite(), 0);
    const QByteArray went = pty.receive(data.size() - dropped);
    EXPECT_EQ(went.size(), data.size() - dropped);
    EXPECT_TRUE(went == data.left(went.size())) << "what went out is the start of what was written";
    EXPECT_TRUE(pty.receiveFor(100).isEmpty());
    EXPECT_TRUE(waitFor([&] { return closed.count() == 1; }));
}

// Dropping what is queued while the port stays open (a cancelled file): the
// queue and the kernel's output buffer are emptied, the count is of the
// queue, what went out before is the start of what was written, and the port
// takes bytes again. Written bytes are told as they go on.
TEST(QtSerialDeviceTest, DiscardOutputDropsTheQueueAndWrittenTellsOfProgress)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    QSignalSpy written(&dev, &SerialDevice::written);
    const QByteArray data = pattern(0, 4 * 1024 * 1024);
    ASSERT_TRUE(dev.write(data));
    ASSERT_TRUE(waitFor([&] { return dev.bytesToWrite() < data.size(); }));
    EXPECT_TRUE(waitFor([&] { return written.count() > 0; })) << "the kernel took bytes";
    const qint64 queued = dev.bytesToWrite();
    ASSERT_GT(queued, 0) << "the far end reads nothing";
    EXPECT_EQ(dev.discardOutput(), queued);
    EXPECT_EQ(dev.bytesToWrite(), 0);
    const QByteArray went = pty.receiveFor(100);
    EXPECT_LE(went.size(), data.size() - queued) << "nothing of the dropped queue goes out";
    EXPECT_TRUE(went == data.left(went.size()));

    ASSERT_TRUE(dev.write("after"));
    EXPECT_EQ(pty.receive(5), QByteArray("after"));
    EXPECT_TRUE(dev.isOpen());
}

// As other terminal programs do, the open device is held with an exclusive
// flock, until it is released.
TEST(QtSerialDeviceTest, TheOpenDeviceIsHeldWithAnExclusiveFlock)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    const int other = ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0 && errno == EBUSY)
        GTEST_SKIP() << "exclusive tty mode already refuses a second opening to users other than root";
    ASSERT_GE(other, 0) << std::strerror(errno);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    QSignalSpy closed(&dev, &SerialDevice::closed);
    dev.close();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(other);
}

TEST(QtSerialDeviceTest, EachBatchKeepsTheTimeThePortThreadTookItAt)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path()));
    // Two batches taken while the window thread looks away; it reads them
    // only afterwards.
    pty.send("one");
    ASSERT_TRUE(portThreadTook(dev, 3));
    const TransferTime betweenBatches = transferTimeNow();
    pty.send("two");
    ASSERT_TRUE(portThreadTook(dev, 6));
    const TransferTime afterBoth = transferTimeNow();
    QCoreApplication::processEvents();

    QByteArray got;
    char buf[256];
    for (qint64 n; got.size() < 6 && (n = dev.read(buf, sizeof buf)) > 0;) {
        const TransferTime at = dev.readTime();
        const bool first = got.size() < 3;
        got.append(buf, qsizetype(n));
        // One read never mixes the batches.
        EXPECT_TRUE(first ? got.size() <= 3 : got.size() > 3) << got.constData();
        if (first) {
            EXPECT_LE(at.steadyUs, betweenBatches.steadyUs);
        } else {
            EXPECT_GT(at.steadyUs, betweenBatches.steadyUs);
            EXPECT_LE(at.steadyUs, afterBoth.steadyUs);
        }
        // The two clocks are read together.
        EXPECT_NEAR(double(at.wallUs - afterBoth.wallUs), double(at.steadyUs - afterBoth.steadyUs), 1000.0);
    }
    EXPECT_EQ(got, QByteArray("onetwo"));
}
