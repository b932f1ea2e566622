#pragma once
// The serial device over QSerialPort. The port lives in a thread of its own,
// so that the kernel's reads, polls and writes of a fast line, and a close
// that waits for unsent output to drain (up to 30 s on a UART whose flow
// control holds the line), never take the window thread's time: what it
// receives waits in a buffer that read() takes from, and one queued
// notification covers every batch that arrives before the window thread gets
// to it. Writes go into a queue that the port thread hands to the kernel as
// fast as it takes them; close() drops what is still queued and counts it.
// Besides QSerialPort's lock file the open device is held with an exclusive
// flock, as other terminal programs hold theirs.
#include "serial/modem_io.h"
#include "serial/modem_watcher.h"
#include "serial/serial_device.h"

#include <QByteArray>
#include <QMutex>
#include <QSerialPort>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace tarvel {

class QtSerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit QtSerialDevice(QObject* parent = nullptr);
    // Closes the port, waits until it is released and ends its thread.
    ~QtSerialDevice() override;

    bool open(const QString& path) override;
    qint64 close() override;
    bool isOpen() const override { return opened; }
    bool isClosing() const override { return closing; }
    int handle() const override;
    QString errorText() const override { return lastError; }

    // Data bits, parity, flow control and speed go through QSerialPort, which
    // sets a speed outside the kernel's table through termios2 (BOTHER); a
    // speed outside 50..12,000,000 is refused. One
    // and a half stop bits exist only with 5 data bits (as the two-stop-bit
    // setting of the line); with more data bits they are refused.
    bool applySettings(const PortSettings& settings) override;
    bool readSettings(PortSettings& settings) const override;

    // Each batch the port thread takes from the port is stamped as it is
    // taken; read() gives the bytes of one batch at most.
    qint64 read(char* data, qint64 maxSize) override;
    TransferTime readTime() const override { return lastReadTime; }
    bool write(const QByteArray& data) override;
    qint64 bytesToWrite() const override { return queuedOut.load(); }
    // Drops the queue and flushes the kernel's output buffer.
    qint64 discardOutput() override;
    // Bytes the port thread has taken from the device since open(), whether
    // or not read() has had them yet; safe to call from any thread.
    std::uint64_t bytesReceived() const { return receivedTotal.load(); }

    // Control lines through the tty's modem-line calls (modem_watcher.h): a
    // device without them (a pseudo-terminal) is asked once at the opening
    // and never again. The error counts and, as a safety net, the lines are
    // read once a second while open, where the device has them.
    void setOpenLines(OpenLines how) override { openLines = how; }
    ModemStatus modemStatus() const override;
    bool setOutputLines(unsigned lines, bool on) override;
    // The break starts once what was written before it has left the queue
    // and the kernel (waiting at most cBreakDrainMs for that).
    bool sendBreak(int ms) override;

    static constexpr int cModemRefreshMs = 1000;
    static constexpr int cBreakDrainMs = 2000;

    // Where the modem-line calls of an opening go; by default TtyModemIo on
    // the port's descriptor. Takes effect at the next open().
    using ModemIoFactory = std::function<std::unique_ptr<ModemIo>(int fd)>;
    void setModemIoFactory(ModemIoFactory factory) { makeModemIo = std::move(factory); }

private:
    // Runs `f` in the port thread and waits for it. Only for an open port,
    // whose thread never waits on the kernel.
    template <typename F> void inPortThread(F&& f) const;

    // The rest runs in the port thread.
    void takeReceived(bool all);
    void writeQueued();
    void onError(QSerialPort::SerialPortError error);
    void reportLoss(const QString& reason);
    // Emits `signal` from the window thread's event loop, while the port is
    // open; once for any number of calls before it comes: whoever gets it
    // takes all there is then.
    void notifyOnce(std::atomic<bool>& pending, void (SerialDevice::*signal)());
    // Forgets the batch the window thread took in (its bytes and their stamps).
    void dropTaken();
    QString lossReason(const QString& otherwise) const;
    void startModem(int portFd);
    void stopModem();
    void publishModem();
    void breakStep();
    void releaseBreakHold();

    QThread ioThread;

    // Port thread only.
    QSerialPort* port;
    QSocketNotifier* writable = nullptr;
    std::unique_ptr<ModemWatcher> modem;
    QTimer* modemTimer = nullptr;
    QTimer* recheckTimer = nullptr; // reads the lines again a little after a change
    QTimer* breakTimer = nullptr;
    enum class BreakPhase { None, Draining, On } breakPhase = BreakPhase::None;
    int breakMs = 0;
    qint64 breakWaited = 0; // ms spent draining
    QString devicePath;
    bool lossReported = false;
    std::uint64_t portSession = 0;

    // Window thread only, and read by the port thread while the window
    // thread waits for it in open().
    OpenLines openLines = OpenLines::Assert;
    ModemIoFactory makeModemIo;

    // Window thread only.
    bool opened = false;
    bool closing = false;
    int fd = -1;
    QString lastError;
    std::uint64_t session = 0;
    // A batch taken from the port: where it ends in the bytes received, and when.
    struct Stamp {
        qsizetype end;
        TransferTime at;
    };
    QByteArray taken; // what read() takes from, up to takenPos
    qsizetype takenPos = 0;
    std::vector<Stamp> takenStamps; // of `taken`, from takenStamp
    std::size_t takenStamp = 0;
    TransferTime lastReadTime;

    // Shared by both.
    QMutex inMutex;
    QByteArray received;         // guarded by inMutex
    std::vector<Stamp> receivedStamps; // guarded by inMutex: the batches of `received`
    bool receiveStopped = false; // guarded by inMutex: `received` is full, the port waits
    bool receiving = false;      // guarded by inMutex: an opening takes bytes in
    std::atomic<bool> notifyPending{false};
    std::atomic<bool> writtenPending{false};
    std::atomic<std::uint64_t> receivedTotal{0};
    QMutex outMutex;
    QByteArray out;              // guarded by outMutex: bytes not handed to the kernel, from outPos
    qsizetype outPos = 0;        // guarded by outMutex
    bool sending = false;        // guarded by outMutex: an opening hands bytes to the kernel
    bool breakHeld = false;      // guarded by outMutex: a break waits or is on; what came after it waits
    qsizetype beforeBreak = 0;   // guarded by outMutex: queued bytes that still go out before the break
    std::atomic<qint64> queuedOut{0};
    mutable QMutex modemMutex;
    ModemStatus modemShown; // guarded by modemMutex: what modemStatus() gives
    bool modemLive = false; // guarded by modemMutex: the watcher belongs to the open device
    std::atomic<bool> modemNotifyPending{false};
};

} // namespace tarvel
