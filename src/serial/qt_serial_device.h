#pragma once
// The serial device over QSerialPort: non-blocking, driven by its data-ready
// and bytes-written notifications.
#include "serial/serial_device.h"

#include <QSerialPort>

namespace tarvel {

class QtSerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit QtSerialDevice(QObject* parent = nullptr);
    ~QtSerialDevice() override;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override { return port.isOpen(); }
    int handle() const override;
    QString errorText() const override { return lastError; }

    // Data bits, parity, flow control and speed go through QSerialPort. One
    // and a half stop bits exist only with 5 data bits (as the two-stop-bit
    // setting of the line); with more data bits they are refused.
    bool applySettings(const PortSettings& settings) override;
    bool readSettings(PortSettings& settings) const override;

    qint64 read(char* data, qint64 maxSize) override { return port.read(data, maxSize); }
    bool write(const QByteArray& data) override;
    qint64 bytesToWrite() const override { return port.bytesToWrite(); }

private:
    void onError(QSerialPort::SerialPortError error);
    QString lossReason(QSerialPort::SerialPortError error) const;

    QSerialPort port;
    QString devicePath;
    QString lastError;
    bool lossReported = false;
};

} // namespace tarvel
