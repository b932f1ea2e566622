#include "port_connection.h"

#include "serial/baud_rates.h"

#include <utility>

namespace tarvel {

namespace {
const QString cNotConnected = QStringLiteral(" not connected ");
}

PortConnection::PortConnection(MonitorState& state, PortConfigStore& configStore, DeviceFactory factory,
                               ConnectionHooks h, QObject* parent)
    : QObject(parent), st(state), store(configStore), makeDevice(std::move(factory)), hooks(std::move(h))
{
    handOn = [this](const ByteText& chunk) { hooks.addALine(chunk, true); };
}

PortConnection::~PortConnection()
{
    if (dev) {
        dev->disconnect(this);
        dev->close();
    }
}

QString PortConnection::connectedText() const
{
    return connectedStatusText(st.sPort, st.myDCB.baudRate, applied ? applied->baudRate : 0);
}

void PortConnection::closeDevice()
{
    if (dev) {
        dev->disconnect(this);
        dev->close();
        // The device may be in the middle of emitting a signal; let it finish.
        dev.release()->deleteLater();
    }
    connState = State::Closed;
    st.myFile = 0;
    st.bClose = true;
}

void PortConnection::applySettings(const PortSettings& s)
{
    applied = s;
    dev->applySettings(s);
}

void PortConnection::failOpen(const QString& reason)
{
    closeDevice();
    hooks.setStatusText(cNotConnected + st.sPort + QStringLiteral(": ") + reason);
    hooks.setPortButtonsEnabled(false);
}

void PortConnection::selectPort(const QString& devicePath)
{
    if (devicePath.isEmpty() || connState == State::Opening)
        return;
    emit released();
    st.sPort = devicePath;
    if (connState != State::Closed) {
        closeDevice();
        hooks.setPortButtonsEnabled(false);
    }

    // The views are emptied before the device opens, so that what arrives
    // while the settings dialog is up stays in them.
    hooks.clearViews();
    st.resetCounters();

    applied.reset();
    dev = makeDevice();
    connect(dev.get(), &SerialDevice::readyRead, this, &PortConnection::receiveData);
    connect(dev.get(), &SerialDevice::lost, this, &PortConnection::onLost);
    if (!dev->open(st.sPort)) {
        failOpen(dev->errorText());
        return;
    }
    connState = State::Opening;
    st.myFile = dev->handle();
    st.bClose = false;
    dev->readSettings(st.myDCB);

    if (const auto stored = store.read(st.sPort)) {
        st.myCC = *stored;
    } else {
        st.myCC = st.myDCB;
        st.myCC.baudRate = cDefaultPortSettings.baudRate;
        st.myCC.dataBits = cDefaultPortSettings.dataBits;
        st.myCC.parity = cDefaultPortSettings.parity;
        st.myCC.stopBits = cDefaultPortSettings.stopBits;
        applySettings(st.myCC);
        store.write(st.sPort, st.myCC);
    }

    const std::optional<PortSettingsChoice> given = std::exchange(withoutDialog, std::nullopt);
    const std::optional<PortSettings> chosen =
        given ? std::optional<PortSettings>(given->over(st.myCC)) : hooks.editSettings(st.sPort, st.myCC);
    if (connState != State::Opening)
        return; // lost while the dialog was up; that has been reported
    if (chosen) {
        st.myCC = *chosen;
        applySettings(st.myCC);
        // Only the dialog's answer is stored: a choice made on the command
        // line is for this connection alone.
        if (!given) {
            if (const int code = store.write(st.sPort, st.myCC))
                hooks.showMessage(QStringLiteral("In ") + QString::number(code));
        }
        if (connState != State::Opening)
            return;
    }

    if (!dev->readSettings(st.myDCB)) {
        failOpen(QStringLiteral("the port's settings can't be read"));
        return;
    }
    connState = State::Open;
    hooks.setStatusText(connectedText());
    hooks.setPortButtonsEnabled(true);
    emit opened();
}

bool PortConnection::reopen(const QString& path, const PortSettings& settings, QString* why)
{
    if (path.isEmpty() || connState != State::Closed)
        return false;
    st.sPort = path;
    applied.reset();
    dev = makeDevice();
    connect(dev.get(), &SerialDevice::readyRead, this, &PortConnection::receiveData);
    connect(dev.get(), &SerialDevice::lost, this, &PortConnection::onLost);
    QString reason;
    if (!dev->open(st.sPort)) {
        reason = dev->errorText();
    } else {
        connState = State::Opening;
        st.myFile = dev->handle();
        st.bClose = false;
        applySettings(settings);
        if (!dev->readSettings(st.myDCB))
            reason = QStringLiteral("the port's settings can't be read");
    }
    if (!reason.isEmpty()) {
        failOpen(reason);
        if (why)
            *why = reason;
        return false;
    }
    connState = State::Open;
    hooks.setStatusText(connectedText());
    hooks.setPortButtonsEnabled(true);
    emit opened();
    return true;
}

void PortConnection::selectPortWith(const QString& devicePath, const PortSettingsChoice& choice)
{
    withoutDialog = choice;
    selectPort(devicePath);
    withoutDialog.reset();
}

void PortConnection::disconnectPort()
{
    emit released();
    closeDevice();
    hooks.setPortButtonsEnabled(false);
    hooks.setStatusText(cNotConnected);
}

void PortConnection::closePort()
{
    emit released();
    closeDevice();
}

void PortConnection::receiveData()
{
    char aRBuf[cReadSize];
    while (dev && dev->isOpen()) {
        const qint64 n = dev->read(aRBuf, qint64(cReadSize));
        if (n <= 0)
            break;
        takeRead(st, aRBuf, std::size_t(n), handOn);
    }
}

bool PortConnection::writeData(const ByteText& s)
{
    if (connState != State::Open || !dev) {
        hooks.setStatusText(QStringLiteral("Nothing sent: no port is open"));
        return false;
    }
    const QByteArray bytes = textToBytes(s);
    if (!dev->write(bytes)) {
        hooks.setStatusText(QStringLiteral("Nothing sent to ") + st.sPort + QStringLiteral(": ") + dev->errorText());
        return false;
    }
    st.iWritten = std::uint32_t(bytes.size());
    hooks.addALine(s, false);
    return true;
}

void PortConnection::onLost(const QString& reason)
{
    if (connState == State::Closed)
        return;
    receiveData(); // what arrived before the loss is shown too
    closeDevice();
    hooks.setPortButtonsEnabled(false);
    hooks.setStatusText(cNotConnected + st.sPort + QStringLiteral(": connection lost, ") + reason);
    emit deviceLost(reason);
}

} // namespace tarvel
