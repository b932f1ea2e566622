#pragma once
// The serial device over QSerialPort. The port lives in a thread of its own,
// so that the kernel's reads and polls of a fast line don't take the window
// thread's time: what it receives waits in a buffer that read() takes from,
// and one queued notification covers every batch that arrives before the
// window thread gets to it. The control calls wait for the port thread;
// writes are queued to it in order and don't wait.
#include "serial/serial_device.h"

#include <QByteArray>
#include <QMutex>
#include <QSerialPort>
#include <QThread>

#include <atomic>
#include <cstdint>

namespace tarvel {

class QtSerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit QtSerialDevice(QObject* parent = nullptr);
    // Closes the port and ends its thread.
    ~QtSerialDevice() override;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override { return opened; }
    int handle() const override;
    QString errorText() const override { return lastError; }

    // Data bits, parity, flow control and speed go through QSerialPort. One
    // and a half stop bits exist only with 5 data bits (as the two-stop-bit
    // setting of the line); with more data bits they are refused.
    bool applySettings(const PortSettings& settings) override;
    bool readSettings(PortSettings& settings) const override;

    qint64 read(char* data, qint64 maxSize) override;
    bool write(const QByteArray& data) override;
    qint64 bytesToWrite() const override { return pendingOut.load(); }
    // Drops QSerialPort's queue and flushes the kernel's output buffer.
    qint64 discardOutput() override;

private:
    // Runs `f` in the port thread and waits for it.
    template <typename F> void inPortThread(F&& f) const;

    // The rest runs in the port thread.
    void takeReceived(bool all);
    void onError(QSerialPort::SerialPortError error);
    QString lossReason(QSerialPort::SerialPortError error) const;

    QThread ioThread;

    // Port thread only.
    QSerialPort* port;
    QString devicePath;
    bool lossReported = false;
    std::uint64_t portSession = 0;

    // Window thread only.
    bool opened = false;
    int fd = -1;
    QString lastError;
    std::uint64_t session = 0;
    QByteArray taken; // the batch read() takes from, up to takenPos
    qsizetype takenPos = 0;

    // Shared by both.
    QMutex inMutex;
    QByteArray received;         // guarded by inMutex
    bool receiveStopped = false; // guarded by inMutex: `received` is full, the port waits
    std::atomic<bool> notifyPending{false};
    std::atomic<bool> writtenPending{false};
    std::atomic<qint64> pendingOut{0};
};

} // namespace tarvel
