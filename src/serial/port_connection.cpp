/*
 * Takes one serial device at a time from selection to release, driven by device signals, two
 * timers and calls from the window. A selection runs select, openPending, offerSettings and
 * finishOpening in turn, and may pause until the same device is released, until it has opened in
 * the background, or for the dialog. connState tells late signals and nested calls whether their
 * step still applies. Received bytes go from receiveData through takeRead to handOn. Outside the
 * destructor an open device is closed by beginClose, which moves it from dev to closing, so
 * another can be opened while older ones are still being released.
 */
#include "port_connection.h"

#include "serial/baud_rates.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace tarvel {

namespace {

// The outer spaces let it stand alone or go before a name, as in " not connected /dev/ttyS0:
// reason".
const QString cNotConnected = QStringLiteral(" not connected ");

// The number of the character device at `path`, or 0: two paths (a link and
// its target) name the same device when their numbers agree.
quint64 deviceNumber(const QString& path)
{
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) == 0 && S_ISCHR(sb.st_mode))
        return quint64(sb.st_rdev);
    // Callers must treat 0 as no match, since a missing path and a regular file both give it.
    return 0;
}

} // namespace

PortConnection::PortConnection(MonitorState& state, PortConfigStore& configStore, DeviceFactory factory,
                               ConnectionHooks h, QObject* parent)
    : QObject(parent), st(state), store(configStore), makeDevice(std::move(factory)), hooks(std::move(h))
{
    // A transfer is as old as the read that completed it.
    handOn = [this](const ByteText& chunk) { hooks.addALine(chunk, true, readTime); };
    roomTimer.setInterval(100);
    // With a zero interval it fires on the next pass of the event loop; being single-shot, it is
    // started again for each further slice.
    receiveTimer.setSingleShot(true);
    receiveTimer.setInterval(0);
    connect(&receiveTimer, &QTimer::timeout, this, &PortConnection::receiveData);
    connect(&roomTimer, &QTimer::timeout, this, &PortConnection::checkRoom);
    connect(&lines, &ControlLines::breakSent, this, &PortConnection::onBreakSent);
}

// Disconnecting first keeps signals raised during the close from calling into a half-destroyed
// object.
PortConnection::~PortConnection()
{
    if (dev) {
        dev->disconnect(this);
        dev->close();
        dev.reset();
    }
    for (ClosingDevice& c : closing)
        c.dev->disconnect(this);
    closing.clear(); // each waits until its device is released
}

void PortConnection::setPortAlias(const QString& path, const QString& name, const QString& key)
{
    if (path.isEmpty())
        return;
    aliases[path] = {name, key};
}

QString PortConnection::shownName(const QString& path) const
{
    const auto it = aliases.find(path);
    return it != aliases.end() ? it->second.name : path;
}

QString PortConnection::storeKey(const QString& path) const
{
    const auto it = aliases.find(path);
    return it != aliases.end() ? it->second.storeKey : path;
}

QString PortConnection::connectedText() const
{
    if (dev) {
        const QString note = dev->settingsNote();
        if (!note.isEmpty())
            return shownName(st.sPort) + QStringLiteral(" (") + note + u')';
    }
    // The 0 is passed when no settings were applied on this opening, so no speed was asked for.
    return connectedStatusText(shownName(st.sPort), st.myDCB.baudRate, applied ? applied->baudRate : 0);
}

QString PortConnection::unsentText(qint64 bytes)
{
    return bytes == 1 ? QStringLiteral("1 byte was never sent")
                      : QString::number(bytes) + QStringLiteral(" bytes were never sent");
}

// Leaves connState, the buttons and the status bar to the caller, because they differ between
// Disconnect, a new selection, a loss and a failed opening. Afterwards dev is null and, if there
// was a device, its entry is the last in closing.
qint64 PortConnection::beginClose()
{
    roomTimer.stop();
    lossPending.reset();
    lines.detach();
    st.myFile = 0;
    st.bClose = true;
    if (!dev)
        return 0;
    dev->disconnect(this); // nothing more from this opening but its release
    SerialDevice* d = dev.get();
    // Connected after the blanket disconnect, which would remove it, and before close(), which
    // starts the release. The lambda holds the raw pointer because dev is emptied below.
    connect(d, &SerialDevice::closed, this, [this, d] { onDeviceClosed(d); });
    const qint64 dropped = d->close();
    closing.push_back({std::move(dev), st.sPort, devNumber, QString()});
    lastClosing = d;
    return dropped;
}

// A link and its target differ as paths but share a number, so choosing one waits for the other.
// The path comparison covers devices without a number; 0 must not equal 0, or two such devices
// would seem the same.
bool PortConnection::isBeingClosed(const QString& path) const
{
    const quint64 number = deviceNumber(path);
    return std::any_of(closing.begin(), closing.end(), [&](const ClosingDevice& c) {
        return c.path == path || (number != 0 && c.rdev == number);
    });
}

// Releases may come in any order. A waiting selection goes before any status text and opens once
// no entry in closing matches it. Without one, only the device closed last may end the Closing
// state; an older one finishing late changes nothing that is shown.
void PortConnection::onDeviceClosed(SerialDevice* released)
{
    const auto it = std::find_if(closing.begin(), closing.end(),
                                 [&](const ClosingDevice& c) { return c.dev.get() == released; });
    if (it == closing.end())
        return;
    // Copied because the erase below destroys the entry.
    const QString doneText = it->doneText;
    // It is in the middle of emitting the signal; let it finish.
    it->dev.release()->deleteLater();
    closing.erase(it);
    if (!pendingPath.isEmpty()) {
        if (!isBeingClosed(pendingPath))
            openPending();
        return;
    }
    if (released != lastClosing)
        return;
    lastClosing = nullptr;
    // After failOpen the state is Closed already, so its reason stays in the status bar when the
    // device is released.
    if (connState == State::Closing && !dev) {
        connState = State::Closed;
        if (!doneText.isEmpty())
            hooks.setStatusText(doneText);
    }
}

// How far the device got decides how it is dropped. An open one moves to closing and is released
// like any other. One that never opened is given up and deleted later from the event loop, since
// this can run inside its own lost signal.
void PortConnection::failOpen(const QString& reason)
{
    lines.detach();
    if (dev && dev->isOpen()) {
        beginClose();
    } else if (dev) {
        dev->disconnect(this);
        dev->close(); // gives up a connection attempt
        dev.release()->deleteLater();
    }
    st.myFile = 0;
    st.bClose = true;
    connState = State::Closed;
    hooks.setStatusText(cNotConnected + shownName(st.sPort) + QStringLiteral(": ") + reason);
    hooks.setPortButtonsEnabled(false);
    emit openFailed(reason);
}

// Remembers what was asked for; finishOpening reads back what the device took.
void PortConnection::applySettings(const PortSettings& s)
{
    applied = s;
    dev->applySettings(s);
}

void PortConnection::selectPort(const QString& devicePath) { select(devicePath, {}); }

void PortConnection::selectPortWith(const QString& devicePath, const PortSettingsChoice& choice)
{
    select(devicePath, {choice, std::nullopt});
}

void PortConnection::reopen(const QString& devicePath, const PortSettings& settings)
{
    if (devicePath.isEmpty() || dev || !pendingPath.isEmpty())
        return;
    // The status bar keeps telling of the loss while this waits, as onDeviceClosed turns to the
    // pending path first.
    pendingPath = devicePath;
    pendingHow = {std::nullopt, settings};
    if (isBeingClosed(devicePath))
        return; // opened once the lost device has been let go of
    openPending();
}

void PortConnection::select(const QString& devicePath, const PendingOpen& how)
{
    // Refused while Opening because the dialog may be up inside offerSettings, which goes on using
    // the current device when it returns.
    if (devicePath.isEmpty() || connState == State::Opening)
        return;
    emit released();
    // The new selection owns the status bar from here on.
    for (ClosingDevice& c : closing)
        c.doneText.clear();
    if (dev) {
        beginClose();
        hooks.setPortButtonsEnabled(false);
    }
    // Overwrites a selection still waiting: when A is chosen, then B before A is released, only B
    // opens.
    pendingPath = devicePath;
    pendingHow = how;
    if (isBeingClosed(devicePath)) {
        // Opened again only once the kernel has let go of it.
        connState = State::Closing;
        hooks.setPortButtonsEnabled(false);
        hooks.setStatusText(QStringLiteral(" closing ") + shownName(devicePath) + QStringLiteral("... "));
        return;
    }
    openPending();
}

void PortConnection::openPending()
{
    // Emptied before anything else runs, so that an older device released during this opening, for
    // instance while the dialog is up, doesn't start it again.
    st.sPort = std::exchange(pendingPath, QString());
    openingHow = std::exchange(pendingHow, PendingOpen{});

    // The views are emptied before the device opens, so that what arrives
    // while the settings dialog is up stays in them. A device opened again
    // after a loss goes on in the same views.
    if (!openingHow.again) {
        hooks.clearViews();
        st.resetCounters();
    }

    applied.reset();
    dev = makeDevice(st.sPort);
    // Taken at opening because the device node may be gone by the time the device is closed.
    devNumber = deviceNumber(st.sPort);
    connect(dev.get(), &SerialDevice::readyRead, this, &PortConnection::receiveData);
    connect(dev.get(), &SerialDevice::lost, this, &PortConnection::onLost);
    connect(dev.get(), &SerialDevice::settingsChanged, this, &PortConnection::onSettingsChanged);
    // Queued: the dialog that follows must not run inside the device's own
    // notification.
    connect(dev.get(), &SerialDevice::opened, this, &PortConnection::continueOpening, Qt::QueuedConnection);
    dev->setOpenLines(lines.options().onOpen);
    // False is a failure known at once. True with isOpen() still false means the attempt goes on
    // in the background, and continueOpening takes over.
    if (!dev->open(st.sPort)) {
        failOpen(dev->errorText());
        return;
    }
    if (!dev->isOpen()) {
        connState = State::Connecting;
        hooks.setStatusText(QStringLiteral("Connecting to ") + st.sPort + QStringLiteral("..."));
        return;
    }
    offerSettings();
}

void PortConnection::continueOpening()
{
    if (connState != State::Connecting || !dev || !dev->isOpen())
        return; // an attempt given up meanwhile
    offerSettings();
}

void PortConnection::offerSettings()
{
    const PendingOpen how = std::exchange(openingHow, PendingOpen{});
    connState = State::Opening;
    st.myFile = dev->handle();
    st.bClose = false;
    // Read before the control lines are attached, because they need the flow control in force.
    dev->readSettings(st.myDCB);
    lines.attach(dev.get(), st.myDCB.flowControl);

    // A reopening leaves st.myCC and the store as they are.
    if (how.again) {
        applySettings(*how.again);
        finishOpening();
        return;
    }

    const QString key = storeKey(st.sPort);
    if (const auto stored = store.read(key)) {
        st.myCC = *stored;
    } else {
        // Only speed, data bits, parity and stop bits get default values; the rest, such as flow
        // control, stays as read from the device.
        st.myCC = st.myDCB;
        st.myCC.baudRate = cDefaultPortSettings.baudRate;
        st.myCC.dataBits = cDefaultPortSettings.dataBits;
        st.myCC.parity = cDefaultPortSettings.parity;
        st.myCC.stopBits = cDefaultPortSettings.stopBits;
        applySettings(st.myCC);
        store.write(key, st.myCC);
    }

    // Nothing chosen means the dialog was cancelled. The port still connects, with the settings
    // the device already has; stored values that were only offered are not applied.
    const std::optional<PortSettings> chosen = how.choice
        ? std::optional<PortSettings>(how.choice->over(st.myCC))
        : hooks.editSettings(shownName(st.sPort), st.myCC);
    if (connState != State::Opening)
        return; // lost while the dialog was up; that is being reported
    if (chosen) {
        st.myCC = *chosen;
        applySettings(st.myCC);
        // Only the dialog's answer is stored: a choice made on the command
        // line is for this connection alone.
        if (!how.choice) {
            if (const int code = store.write(key, st.myCC))
                hooks.showMessage(QStringLiteral("In ") + QString::number(code));
        }
        // A loss may have come in while the settings were applied or the message box was up; it
        // has set Closing then.
        if (connState != State::Opening)
            return;
    }
    finishOpening();
}

// The settings are read back because the device may not take them as asked. The state becomes Open
// before the hooks and opened() run, so a listener can write at once.
void PortConnection::finishOpening()
{
    if (!dev->readSettings(st.myDCB)) {
        failOpen(QStringLiteral("the port's settings can't be read"));
        return;
    }
    connState = State::Open;
    lines.setFlowControl(st.myDCB.flowControl);
    hooks.setStatusText(connectedText());
    hooks.setPortButtonsEnabled(true);
    emit opened();
}

void PortConnection::onBreakSent(int ms)
{
    if (connState == State::Open)
        hooks.setStatusText(QStringLiteral("Break sent (") + QString::number(ms) + QStringLiteral(" ms)"));
}

void PortConnection::disconnectPort()
{
    emit released();
    pendingPath.clear();
    pendingHow = {};
    hooks.setPortButtonsEnabled(false);
    if (!dev) {
        // A device is still being released. A final text it already has, such as a count of unsent
        // bytes, is kept; an entry without one, as after a loss, gets the plain text.
        if (connState == State::Closing && lastClosing) {
            // Its release ends in " not connected ".
            for (ClosingDevice& c : closing)
                if (c.dev.get() == lastClosing && c.doneText.isEmpty())
                    c.doneText = cNotConnected;
            return;
        }
        if (connState == State::Closing)
            connState = State::Closed;
        hooks.setStatusText(cNotConnected);
        return;
    }
    const QString name = shownName(st.sPort);
    const qint64 dropped = beginClose();
    connState = State::Closing;
    if (dropped > 0) {
        // The last entry is the one beginClose just added. With 12 bytes dropped, the final text
        // ends in "12 bytes were never sent".
        closing.back().doneText = cNotConnected + name + QStringLiteral(": ") + unsentText(dropped);
        hooks.setStatusText(QStringLiteral(" closing ") + name + QStringLiteral(": ") + unsentText(dropped));
    } else {
        closing.back().doneText = cNotConnected;
        hooks.setStatusText(QStringLiteral(" closing ") + name + QStringLiteral("... "));
    }
}

qint64 PortConnection::closePort()
{
    emit released();
    pendingPath.clear();
    pendingHow = {};
    if (!dev)
        return 0;
    // The entry's doneText stays empty, so the later release writes nothing to the status bar.
    const qint64 dropped = beginClose();
    connState = State::Closing;
    return dropped;
}

void PortConnection::scheduleReceive()
{
    if (!receiveTimer.isActive())
        receiveTimer.start();
}

void PortConnection::receiveData()
{
    // This call does the work of a run still waiting on the timer; if the slice runs out, the
    // timer is started again.
    receiveTimer.stop();
    if (!dev || !dev->isOpen())
        return;
    QElapsedTimer slice;
    slice.start();
    char aRBuf[cReadSize];
    for (;;) {
        const qint64 n = dev->read(aRBuf, qint64(cReadSize));
        if (n <= 0)
            break;
        // Set before takeRead, because handOn takes the time from this member.
        readTime = dev->readTime();
        takeRead(st, aRBuf, std::size_t(n), handOn);
        // A hook reached through takeRead may have closed the connection, which leaves dev null.
        if (!dev || !dev->isOpen())
            return;
        if (slice.elapsed() >= cReceiveSliceMs) {
            // The rest is taken once the window has had its turn. A zero
            // timer, not a posted call: a chain of posted calls keeps the
            // event loop from its timers.
            scheduleReceive();
            return;
        }
    }
    // Reached only when a read gave nothing more, so a lost device is closed after its last bytes
    // were shown, even if they took several slices.
    if (lossPending)
        finishLoss();
}

bool PortConnection::holdBackSend()
{
    if (!dev || connState != State::Open)
        return false;
    const qint64 waiting = dev->bytesToWrite();
    // Only bytes already waiting count, not the size of the new send: at 1048575 it goes ahead, at
    // 1048576 it is held back.
    if (waiting < cWriteQueueLimit)
        return false;
    hooks.setStatusText(QStringLiteral("Held back: ") + QString::number(waiting)
                        + QStringLiteral(" bytes still wait to go out to ") + shownName(st.sPort));
    roomTimer.start();
    return true;
}

void PortConnection::checkRoom()
{
    if (!dev || connState != State::Open) {
        roomTimer.stop();
        return;
    }
    // Checked every 100 ms; once there is room, the connected text replaces the held-back notice.
    if (dev->bytesToWrite() < cWriteQueueLimit) {
        roomTimer.stop();
        hooks.setStatusText(connectedText());
    }
}

bool PortConnection::writeData(const ByteText& s)
{
    if (connState != State::Open || !dev) {
        hooks.setStatusText(QStringLiteral("Nothing sent: no port is open"));
        return false;
    }
    if (holdBackSend())
        return false;
    const QByteArray bytes = textToBytes(s);
    if (!dev->write(bytes)) {
        hooks.setStatusText(QStringLiteral("Nothing sent to ") + shownName(st.sPort) + QStringLiteral(": ")
                            + dev->errorText());
        return false;
    }
    st.iWritten = std::uint32_t(bytes.size());
    hooks.addALine(s, false, transferTimeNow());
    return true;
}

// A further report is ignored while the first is pending. Setting Closing also makes offerSettings
// stop when the dialog returns.
void PortConnection::onLost(const QString& reason)
{
    if (!dev || lossPending)
        return;
    if (connState == State::Connecting) {
        failOpen(reason);
        return;
    }
    // Send and Disconnect go off now; the device is closed once what arrived
    // before the loss has been shown.
    lossPending = reason;
    connState = State::Closing;
    hooks.setPortButtonsEnabled(false);
    scheduleReceive();
}

void PortConnection::finishLoss()
{
    // Copied because beginClose empties lossPending.
    const QString reason = *lossPending;
    const QString name = shownName(st.sPort);
    const qint64 dropped = beginClose();
    connState = State::Closing;
    QString text = cNotConnected + name + QStringLiteral(": connection lost, ") + reason;
    if (dropped > 0)
        text += QStringLiteral("; ") + unsentText(dropped);
    // The closing entry gets no doneText here, so this text outlasts the release.
    lastLossText = text;
    hooks.setStatusText(text);
    // Emitted last, when dev is null, because reopen() does nothing while a device is held.
    emit deviceLost(reason);
}

void PortConnection::onSettingsChanged()
{
    if (!dev || (connState != State::Opening && connState != State::Open))
        return;
    dev->readSettings(st.myDCB);
    lines.setFlowControl(st.myDCB.flowControl);
    // While Opening, the text is left to finishOpening.
    if (connState == State::Open)
        hooks.setStatusText(connectedText());
}

} // namespace tarvel
