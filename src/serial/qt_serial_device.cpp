#include "qt_serial_device.h"

#include "serial/baud_rates.h"
#include "serial/device_access.h"
#include "serial/tty_settings.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace tarvel {

namespace {
// Received bytes the window thread has not taken yet. Beyond this the port
// thread stops taking them from the port, whose own buffer then fills up and
// stops reading the device, so that a line faster than the window holds the
// sender back instead of growing memory.
constexpr qsizetype cReceiveLimit = 1 << 20;
constexpr qint64 cPortReadBuffer = 256 * 1024;
// One write to the kernel takes at most this much; the queue sheds what has
// gone out once that is this much.
constexpr qsizetype cWriteChunk = 64 * 1024;
constexpr qsizetype cShedWritten = 1 << 20;
} // namespace

QtSerialDevice::QtSerialDevice(QObject* parent) : SerialDevice(parent), port(new QSerialPort)
{
    port->setReadBufferSize(cPortReadBuffer);
    port->moveToThread(&ioThread);
    connect(&ioThread, &QThread::finished, port, &QObject::deleteLater);
    connect(port, &QSerialPort::readyRead, port, [this] { takeReceived(false); });
    connect(port, &QSerialPort::errorOccurred, port, [this](QSerialPort::SerialPortError e) { onError(e); });
    ioThread.setObjectName(QStringLiteral("serial port"));
    ioThread.start();
}

QtSerialDevice::~QtSerialDevice()
{
    close();
    // After the close, if one is under way: the port thread takes its events
    // in order.
    QMetaObject::invokeMethod(port, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    ioThread.wait(); // the port is deleted as the thread ends
}

template <typename F> void QtSerialDevice::inPortThread(F&& f) const
{
    QMetaObject::invokeMethod(port, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

bool QtSerialDevice::open(const QString& path)
{
    if (opened || closing) {
        lastError = closing ? QStringLiteral("the port is still closing") : QStringLiteral("the port is open already");
        return false;
    }
    lastError.clear();
    const std::uint64_t s = ++session;
    bool ok = false;
    int h = -1;
    QString why;
    inPortThread([&] {
        devicePath = path;
        lossReported = false;
        receivedTotal = 0;
        portSession = s;
        port->setPortName(path);
        if (!port->open(QIODevice::ReadWrite)) {
            // QSerialPort reports a lock file held by another program, and a
            // device opened exclusively elsewhere, as a permission error too;
            // the file's own permissions tell those apart from a real one.
            const QSerialPort::SerialPortError e = port->error();
            const bool busy = e == QSerialPort::PermissionError || e == QSerialPort::OpenError;
            why = openFailureReason(path, busy, port->errorString());
            port->clearError();
            return;
        }
        const int portFd = int(port->handle());
        // Terminal programs that take no lock file hold the device with an
        // exclusive flock; ours lasts as long as the descriptor.
        if (::flock(portFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            port->close();
            port->clearError();
            why = openFailureReason(path, true, QString());
            return;
        }
        writable = new QSocketNotifier(qintptr(portFd), QSocketNotifier::Write, port);
        writable->setEnabled(false);
        connect(writable, &QSocketNotifier::activated, port, [this] { writeQueued(); });
        {
            QMutexLocker lock(&inMutex);
            received.clear();
            receivedStamps.clear();
            receiveStopped = false;
            receiving = true;
        }
        {
            QMutexLocker lock(&outMutex);
            out.clear();
            outPos = 0;
            sending = true;
            breakHeld = false;
            queuedOut = 0;
        }
        ok = true;
        h = portFd;
        startModem(portFd);
    });
    if (!ok) {
        lastError = why;
        return false;
    }
    opened = true;
    fd = h;
    dropTaken();
    return true;
}

qint64 QtSerialDevice::close()
{
    if (!opened)
        return 0;
    opened = false;
    closing = true;
    fd = -1;
    qint64 dropped = 0;
    {
        QMutexLocker lock(&outMutex);
        dropped = out.size() - outPos;
        out.clear();
        outPos = 0;
        sending = false;
        breakHeld = false;
        queuedOut = 0;
    }
    // Nothing more is taken in, and nothing left is handed on.
    {
        QMutexLocker lock(&inMutex);
        received.clear();
        receivedStamps.clear();
        receiveStopped = false;
        receiving = false;
    }
    dropTaken();
    {
        QMutexLocker lock(&modemMutex);
        modemLive = false;
        modemShown = ModemStatus{};
    }
    QMetaObject::invokeMethod(
        port,
        [this] {
            stopModem();
            delete writable;
            writable = nullptr;
            // The kernel may wait here until the line has sent what it holds.
            if (port->isOpen())
                port->close();
            port->clearError();
            QMetaObject::invokeMethod(
                this,
                [this] {
                    closing = false;
                    emit closed();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return dropped;
}

int QtSerialDevice::handle() const
{
    return opened ? fd : -1;
}

bool QtSerialDevice::applySettings(const PortSettings& s)
{
    if (!opened)
        return false;
    bool ok = true;
    inPortThread([&] {
        if (!baudRateInRange(s.baudRate))
            ok = false;
        else
            ok &= port->setBaudRate(qint32(s.baudRate));
        if (s.dataBits >= 5 && s.dataBits <= 8)
            ok &= port->setDataBits(QSerialPort::DataBits(s.dataBits));
        else
            ok = false;
        switch (s.parity) {
        case Parity::None: ok &= port->setParity(QSerialPort::NoParity); break;
        case Parity::Odd: ok &= port->setParity(QSerialPort::OddParity); break;
        case Parity::Even: ok &= port->setParity(QSerialPort::EvenParity); break;
        case Parity::Mark: ok &= port->setParity(QSerialPort::MarkParity); break;
        case Parity::Space: ok &= port->setParity(QSerialPort::SpaceParity); break;
        }
        switch (s.stopBits) {
        case StopBits::One: ok &= port->setStopBits(QSerialPort::OneStop); break;
        case StopBits::Two: ok &= port->setStopBits(QSerialPort::TwoStop); break;
        case StopBits::OneAndHalf:
            if (s.dataBits == 5)
                ok &= port->setStopBits(QSerialPort::TwoStop);
            else
                ok = false;
            break;
        }
        switch (s.flowControl) {
        case FlowControl::None: ok &= port->setFlowControl(QSerialPort::NoFlowControl); break;
        case FlowControl::RtsCts: ok &= port->setFlowControl(QSerialPort::HardwareControl); break;
        case FlowControl::XonXoff: ok &= port->setFlowControl(QSerialPort::SoftwareControl); break;
        }
        // A refused setting is not an error of the connection.
        port->clearError();
    });
    return ok;
}

bool QtSerialDevice::readSettings(PortSettings& settings) const
{
    if (!opened)
        return false;
    bool ok = false;
    inPortThread([&] { ok = port->isOpen() && readTtySettings(int(port->handle()), settings); });
    return ok;
}

qint64 QtSerialDevice::read(char* data, qint64 maxSize)
{
    if (!opened)
        return -1;
    if (maxSize <= 0)
        return 0;
    if (takenPos == taken.size()) {
        // The batch is used up: take whatever the port thread has gathered
        // since, and let it go on receiving if it had stopped.
        dropTaken();
        bool resume = false;
        {
            QMutexLocker lock(&inMutex);
            taken.swap(received);
            takenStamps.swap(receivedStamps);
            resume = std::exchange(receiveStopped, false);
        }
        if (resume)
            QMetaObject::invokeMethod(port, [this] { takeReceived(false); }, Qt::QueuedConnection);
        if (taken.isEmpty())
            return 0;
    }
    // Up to the end of the batch that the next byte came in.
    const Stamp& batch = takenStamps[takenStamp];
    const qint64 n = std::min(maxSize, qint64(batch.end - takenPos));
    std::memcpy(data, taken.constData() + takenPos, std::size_t(n));
    takenPos += n;
    lastReadTime = batch.at;
    if (takenPos == batch.end)
        ++takenStamp;
    return n;
}

bool QtSerialDevice::write(const QByteArray& data)
{
    if (!opened) {
        lastError = QStringLiteral("the port is not open");
        return false;
    }
    if (data.isEmpty())
        return true;
    bool wasEmpty = false;
    {
        QMutexLocker lock(&outMutex);
        wasEmpty = outPos == out.size();
        out.append(data);
        queuedOut += data.size();
    }
    // A queue that had bytes in it is being worked off already.
    if (wasEmpty)
        QMetaObject::invokeMethod(port, [this] { writeQueued(); }, Qt::QueuedConnection);
    return true;
}

qint64 QtSerialDevice::discardOutput()
{
    if (!opened)
        return 0;
    // Under the queue's lock no write to the kernel is under way.
    QMutexLocker lock(&outMutex);
    const qint64 dropped = out.size() - outPos;
    out.clear();
    outPos = 0;
    queuedOut = 0;
    // A break that waited for these bytes waits for nothing now; what is
    // written after it still waits for it.
    beforeBreak = 0;
    ::tcflush(fd, TCOFLUSH);
    return dropped;
}

void QtSerialDevice::writeQueued()
{
    if (!writable || !port->isOpen())
        return;
    const int portFd = int(port->handle());
    bool full = false;
    int failure = 0;
    bool wrote = false;
    {
        // Held across each write so that close() counts exactly what never
        // reached the kernel; a write to a non-blocking tty doesn't wait.
        QMutexLocker lock(&outMutex);
        if (!sending)
            return;
        while (outPos < out.size()) {
            // While a break is due, only what was queued before it goes out.
            const qsizetype room = breakHeld ? std::min(out.size() - outPos, beforeBreak) : out.size() - outPos;
            if (room == 0)
                break;
            const qsizetype chunk = std::min(room, cWriteChunk);
            const ssize_t n = ::write(portFd, out.constData() + outPos, std::size_t(chunk));
            if (n > 0) {
                outPos += n;
                queuedOut -= n;
                wrote = true;
                if (breakHeld)
                    beforeBreak -= n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n == 0 || errno == EAGAIN) {
                full = true;
                break;
            } else {
                failure = errno;
                break;
            }
        }
        if (outPos == out.size()) {
            out.clear();
            outPos = 0;
        } else if (outPos >= cShedWritten) {
            out.remove(0, outPos);
            outPos = 0;
        }
    }
    // The kernel tells when it takes more.
    writable->setEnabled(full);
    if (wrote)
        notifyOnce(writtenPending, &SerialDevice::written);
    if (failure != 0)
        reportLoss(lossReason(QStringLiteral("writing failed: ") + QString::fromLocal8Bit(std::strerror(failure))));
}

void QtSerialDevice::takeReceived(bool all)
{
    if (!port->isOpen() || port->bytesAvailable() == 0)
        return;
    {
        QMutexLocker lock(&inMutex);
        if (!receiving)
            return;
        if (!all && received.size() >= cReceiveLimit) {
            receiveStopped = true;
            return;
        }
    }
    const QByteArray got = port->readAll();
    if (got.isEmpty())
        return;
    const TransferTime at = transferTimeNow();
    {
        QMutexLocker lock(&inMutex);
        if (!receiving)
            return;
        received.append(got);
        receivedStamps.push_back({received.size(), at});
    }
    receivedTotal += std::uint64_t(got.size());
    notifyOnce(notifyPending, &SerialDevice::readyRead);
}

void QtSerialDevice::startModem(int portFd)
{
    auto io = makeModemIo ? makeModemIo(portFd) : std::make_unique<TtyModemIo>(portFd);
    modem = std::make_unique<ModemWatcher>(std::move(io), [this] { publishModem(); });
    {
        QMutexLocker lock(&modemMutex);
        modemLive = true;
    }
    modem->start(openLines);
    const ModemStatus s = modem->status();
    if (!s.linesSupported && !s.countsSupported)
        return; // nothing to follow: nothing more runs for this opening
    if (!modemTimer) {
        modemTimer = new QTimer(port);
        modemTimer->setInterval(cModemRefreshMs);
        connect(modemTimer, &QTimer::timeout, port, [this] {
            if (modem)
                modem->refresh();
        });
    }
    modemTimer->start();
    if (!recheckTimer) {
        recheckTimer = new QTimer(port);
        recheckTimer->setSingleShot(true);
        recheckTimer->setInterval(ModemWatcher::cPollMs);
        connect(recheckTimer, &QTimer::timeout, port, [this] {
            if (modem)
                modem->recheckLines();
        });
    }
}

void QtSerialDevice::stopModem()
{
    if (modemTimer)
        modemTimer->stop();
    if (recheckTimer)
        recheckTimer->stop();
    if (breakTimer)
        breakTimer->stop();
    if (modem) {
        if (breakPhase == BreakPhase::On)
            modem->setBreak(false);
        modem->stop();
        modem.reset();
    }
    breakPhase = BreakPhase::None;
}

void QtSerialDevice::publishModem()
{
    bool waiting = false;
    {
        // Read under the lock: of two threads that changed the status, the
        // later one here takes the later status.
        QMutexLocker lock(&modemMutex);
        if (!modemLive || !modem)
            return;
        modemShown = modem->status();
        waiting = modemShown.following == LineFollowing::Wait;
    }
    // The kernel's wait wakes only for a change after it began: one that came
    // between the last read and the next wait would be seen at the next
    // refresh only. Reading once more a little after every change sees it.
    if (waiting)
        QMetaObject::invokeMethod(
            port,
            [this] {
                if (modem && recheckTimer && !recheckTimer->isActive())
                    recheckTimer->start();
            },
            Qt::QueuedConnection);
    notifyOnce(modemNotifyPending, &SerialDevice::modemChanged);
}

ModemStatus QtSerialDevice::modemStatus() const
{
    QMutexLocker lock(&modemMutex);
    return modemShown;
}

bool QtSerialDevice::setOutputLines(unsigned lines, bool on)
{
    if (!opened || !modemStatus().linesSupported || (lines & cOutputLines) == 0)
        return false;
    QMetaObject::invokeMethod(
        port,
        [this, lines, on] {
            if (modem)
                modem->setLines(lines, on);
        },
        Qt::QueuedConnection);
    return true;
}

bool QtSerialDevice::sendBreak(int ms)
{
    if (!opened || !modemStatus().linesSupported || ms <= 0)
        return false;
    {
        QMutexLocker lock(&outMutex);
        if (breakHeld)
            return false; // one at a time
        breakHeld = true;
        beforeBreak = out.size() - outPos;
    }
    const std::uint64_t s = session;
    QMetaObject::invokeMethod(
        port,
        [this, ms, s] {
            if (!modem || s != portSession || breakPhase != BreakPhase::None) {
                releaseBreakHold();
                return;
            }
            if (!breakTimer) {
                breakTimer = new QTimer(port);
                breakTimer->setSingleShot(true);
                breakTimer->setTimerType(Qt::PreciseTimer);
                connect(breakTimer, &QTimer::timeout, port, [this] { breakStep(); });
            }
            breakMs = ms;
            breakWaited = 0;
            breakPhase = BreakPhase::Draining;
            breakStep();
        },
        Qt::QueuedConnection);
    return true;
}

void QtSerialDevice::releaseBreakHold()
{
    {
        QMutexLocker lock(&outMutex);
        breakHeld = false;
    }
    writeQueued();
}

void QtSerialDevice::breakStep()
{
    constexpr int cDrainPollMs = 5;
    if (!modem)
        return;
    if (breakPhase == BreakPhase::Draining) {
        bool queued = false;
        {
            QMutexLocker lock(&outMutex);
            queued = beforeBreak > 0;
        }
        if ((queued || modem->pendingOutput() > 0) && breakWaited < cBreakDrainMs) {
            breakWaited += cDrainPollMs;
            breakTimer->start(cDrainPollMs);
            return;
        }
        modem->setBreak(true);
        breakPhase = BreakPhase::On;
        breakTimer->start(breakMs);
        return;
    }
    if (breakPhase == BreakPhase::On) {
        modem->setBreak(false);
        breakPhase = BreakPhase::None;
        releaseBreakHold();
        const int ms = breakMs;
        const std::uint64_t s = portSession;
        QMetaObject::invokeMethod(
            this,
            [this, ms, s] {
                if (opened && s == session)
                    emit breakSent(ms);
            },
            Qt::QueuedConnection);
    }
}

QString QtSerialDevice::lossReason(const QString& otherwise) const
{
    struct stat sb {};
    if (::stat(QFile::encodeName(devicePath).constData(), &sb) != 0)
        return QStringLiteral("the device was removed");
    // A hung-up tty reads as end of file; QSerialPort then reports a read
    // error with whatever errno held before.
    struct pollfd p = {int(port->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
        return QStringLiteral("the device hung up");
    return otherwise;
}

void QtSerialDevice::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return;
    if (lossReported || !port->isOpen())
        return;
    const QString why = error == QSerialPort::WriteError ? QStringLiteral("writing failed: ") + port->errorString()
                                                         : port->errorString();
    reportLoss(lossReason(why));
}

void QtSerialDevice::dropTaken()
{
    taken.clear();
    takenPos = 0;
    takenStamps.clear();
    takenStamp = 0;
}

void QtSerialDevice::notifyOnce(std::atomic<bool>& pending, void (SerialDevice::*signal)())
{
    if (pending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, &pending, signal] {
            pending = false;
            if (opened)
                emit(this->*signal)();
        },
        Qt::QueuedConnection);
}

void QtSerialDevice::reportLoss(const QString& reason)
{
    if (lossReported || !port->isOpen())
        return;
    lossReported = true;
    // What came before the failure is shown too, also past the limit: no
    // more follows.
    takeReceived(true);
    // Reported in the window thread's event loop, after what was received,
    // unless that opening has been closed meanwhile.
    const std::uint64_t s = portSession;
    QMetaObject::invokeMethod(
        this,
        [this, reason, s] {
            if (!opened || s != session)
                return;
            lastError = reason;
            emit lost(reason);
        },
        Qt::QueuedConnection);
}

} // namespace tarvel
