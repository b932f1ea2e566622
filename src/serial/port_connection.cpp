#include "port_connection.h"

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
    if (dev) {
        const QString note = dev->settingsNote();
        if (!note.isEmpty())
            return st.sPort + QStringLiteral(" (") + note + u')';
    }
    return st.sPort + QStringLiteral(" @ ") + QString::number(st.myDCB.baudRate) + QStringLiteral(" bps");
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

void PortConnection::failOpen(const QString& reason)
{
    closeDevice();
    hooks.setStatusText(cNotConnected + st.sPort + QStringLiteral(": ") + reason);
    hooks.setPortButtonsEnabled(false);
    emit openFailed(reason);
}

void PortConnection::selectPort(const QString& devicePath)
{
    if (devicePath.isEmpty() || connState == State::Opening)
        return;
    st.sPort = devicePath;
    if (connState != State::Closed) {
        closeDevice();
        hooks.setPortButtonsEnabled(false);
    }

    // The views are emptied before the device opens, so that what arrives
    // while the settings dialog is up stays in them.
    hooks.clearViews();
    st.resetCounters();

    dev = makeDevice(st.sPort);
    connect(dev.get(), &SerialDevice::readyRead, this, &PortConnection::receiveData);
    connect(dev.get(), &SerialDevice::lost, this, &PortConnection::onLost);
    connect(dev.get(), &SerialDevice::settingsChanged, this, &PortConnection::onSettingsChanged);
    // Queued: the dialog that follows must not run inside the device's own
    // notification.
    connect(dev.get(), &SerialDevice::opened, this, &PortConnection::continueOpening, Qt::QueuedConnection);
    if (!dev->open(st.sPort)) {
        failOpen(dev->errorText());
        return;
    }
    if (!dev->isOpen()) {
        connState = State::Connecting;
        hooks.setStatusText(QStringLiteral("Connecting to ") + st.sPort + QStringLiteral("..."));
        return;
    }
    continueOpening();
}

void PortConnection::continueOpening()
{
    if (connState == State::Opening || connState == State::Open || !dev || !dev->isOpen())
        return; // an opening given up meanwhile, or already under way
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
        dev->applySettings(st.myCC);
        store.write(st.sPort, st.myCC);
    }

    const std::optional<PortSettings> chosen = hooks.editSettings(st.sPort, st.myCC);
    if (connState != State::Opening)
        return; // lost while the dialog was up; that has been reported
    if (chosen) {
        st.myCC = *chosen;
        dev->applySettings(st.myCC);
        if (const int code = store.write(st.sPort, st.myCC))
            hooks.showMessage(QStringLiteral("In ") + QString::number(code));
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
}

void PortConnection::disconnectPort()
{
    closeDevice();
    hooks.setPortButtonsEnabled(false);
    hooks.setStatusText(cNotConnected);
}

void PortConnection::closePort() { closeDevice(); }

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

void PortConnection::onSettingsChanged()
{
    if (!dev || (connState != State::Opening && connState != State::Open))
        return;
    dev->readSettings(st.myDCB);
    if (connState == State::Open)
        hooks.setStatusText(connectedText());
}

void PortConnection::onLost(const QString& reason)
{
    if (connState == State::Closed)
        return;
    if (connState == State::Connecting) {
        failOpen(reason);
        return;
    }
    receiveData(); // what arrived before the loss is shown too
    closeDevice();
    hooks.setPortButtonsEnabled(false);
    hooks.setStatusText(cNotConnected + st.sPort + QStringLiteral(": connection lost, ") + reason);
    emit deviceLost(reason);
}

} // namespace tarvel
