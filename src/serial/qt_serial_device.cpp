#include "qt_serial_device.h"

#include "serial/device_access.h"
#include "serial/tty_settings.h"

#include <QFile>
#include <QTimer>

#include <climits>
#include <poll.h>
#include <sys/stat.h>

namespace tarvel {

QtSerialDevice::QtSerialDevice(QObject* parent) : SerialDevice(parent)
{
    connect(&port, &QSerialPort::readyRead, this, &SerialDevice::readyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onError);
}

QtSerialDevice::~QtSerialDevice()
{
    port.disconnect(this);
    if (port.isOpen())
        port.close();
}

bool QtSerialDevice::open(const QString& path)
{
    close();
    devicePath = path;
    lastError.clear();
    lossReported = false;
    port.setPortName(path);
    if (port.open(QIODevice::ReadWrite))
        return true;
    // QSerialPort reports a lock file held by another program, and a device
    // opened exclusively elsewhere, as a permission error too; the file's own
    // permissions tell those apart from a real one.
    const QSerialPort::SerialPortError e = port.error();
    const bool busy = e == QSerialPort::PermissionError || e == QSerialPort::OpenError;
    lastError = openFailureReason(path, busy, port.errorString());
    port.clearError();
    return false;
}

void QtSerialDevice::close()
{
    if (port.isOpen())
        port.close();
}

int QtSerialDevice::handle() const
{
    return port.isOpen() ? int(port.handle()) : -1;
}

bool QtSerialDevice::applySettings(const PortSettings& s)
{
    if (!port.isOpen())
        return false;
    bool ok = true;
    if (s.baudRate == 0 || s.baudRate > std::uint32_t(INT_MAX))
        ok = false;
    else
        ok &= port.setBaudRate(qint32(s.baudRate));
    if (s.dataBits >= 5 && s.dataBits <= 8)
        ok &= port.setDataBits(QSerialPort::DataBits(s.dataBits));
    else
        ok = false;
    switch (s.parity) {
    case Parity::None: ok &= port.setParity(QSerialPort::NoParity); break;
    case Parity::Odd: ok &= port.setParity(QSerialPort::OddParity); break;
    case Parity::Even: ok &= port.setParity(QSerialPort::EvenParity); break;
    case Parity::Mark: ok &= port.setParity(QSerialPort::MarkParity); break;
    case Parity::Space: ok &= port.setParity(QSerialPort::SpaceParity); break;
    }
    switch (s.stopBits) {
    case StopBits::One: ok &= port.setStopBits(QSerialPort::OneStop); break;
    case StopBits::Two: ok &= port.setStopBits(QSerialPort::TwoStop); break;
    case StopBits::OneAndHalf:
        if (s.dataBits == 5)
            ok &= port.setStopBits(QSerialPort::TwoStop);
        else
            ok = false;
        break;
    }
    switch (s.flowControl) {
    case FlowControl::None: ok &= port.setFlowControl(QSerialPort::NoFlowControl); break;
    case FlowControl::RtsCts: ok &= port.setFlowControl(QSerialPort::HardwareControl); break;
    case FlowControl::XonXoff: ok &= port.setFlowControl(QSerialPort::SoftwareControl); break;
    }
    // A refused setting is not an error of the connection.
    port.clearError();
    return ok;
}

bool QtSerialDevice::readSettings(PortSettings& settings) const
{
    return port.isOpen() && readTtySettings(int(port.handle()), settings);
}

bool QtSerialDevice::write(const QByteArray& data)
{
    if (!port.isOpen()) {
        lastError = QStringLiteral("the port is not open");
        return false;
    }
    if (data.isEmpty())
        return true;
    const qint64 n = port.write(data);
    if (n == data.size())
        return true;
    lastError = port.errorString();
    return false;
}

QString QtSerialDevice::lossReason(QSerialPort::SerialPortError error) const
{
    struct stat sb {};
    if (::stat(QFile::encodeName(devicePath).constData(), &sb) != 0)
        return QStringLiteral("the device was removed");
    // A hung-up tty reads as end of file; QSerialPort then reports a read
    // error with whatever errno held before.
    struct pollfd p = {int(port.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP))
        return QStringLiteral("the device hung up");
    if (error == QSerialPort::WriteError)
        return QStringLiteral("writing failed: ") + port.errorString();
    return port.errorString();
}

void QtSerialDevice::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return;
    if (lossReported || !port.isOpen())
        return;
    lossReported = true;
    lastError = lossReason(error);
    // Reported once control is back in the event loop, not from inside
    // QSerialPort's own notification handler.
    QTimer::singleShot(0, this, [this] {
        if (port.isOpen())
            emit lost(lastError);
    });
}

} // namespace tarvel
