#pragma once
// The connection to one serial device at a time: choosing a port, its
// settings and default configuration, receiving, writing and disconnecting.
// It knows nothing of the window: what it shows goes through ConnectionHooks.
#include "common/monitor_state.h"
#include "serial/port_config_store.h"
#include "serial/receive_rules.h"
#include "serial/serial_device.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace tarvel {

struct ConnectionHooks {
    // Hands a transfer to the traffic views (AddALine).
    std::function<void(const ByteText& s, bool bIn)> addALine;
    // Empties both traffic views and resets the five counters.
    std::function<void()> clearViews;
    std::function<void(const QString& text)> setStatusText;
    // Enables or disables Send and Disconnect together.
    std::function<void(bool enabled)> setPortButtonsEnabled;
    // A plain message box with one text and OK.
    std::function<void(const QString& text)> showMessage;
    // The settings dialog for `path`, opened on `settings`: the confirmed
    // values, or nothing when it was cancelled.
    std::function<std::optional<PortSettings>(const QString& path, const PortSettings& settings)> editSettings;
};

// Makes the device that opens `path` (a tty, or a network address).
using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(const QString& path)>;

class PortConnection : public QObject {
    Q_OBJECT
public:
    // Closed: no device. Connecting: the device is opening and has not said
    // yet whether it can (a network port); the status bar says so. Opening:
    // the device is open and its settings dialog is up; bytes are received
    // already. Open: connected.
    enum class State { Closed, Connecting, Opening, Open };

    PortConnection(MonitorState& state, PortConfigStore& store, DeviceFactory makeDevice, ConnectionHooks hooks,
                   QObject* parent = nullptr);
    ~PortConnection() override;

    // Connects the device `path` (SelectAPort). Whatever was open is closed
    // first and the views are cleared. A device that can't be opened shows no
    // dialog: the status bar gets " not connected ", the path and the reason.
    // Otherwise the stored default (9600 8N1 applied and stored when there is
    // none) is offered in the dialog; OK applies all of its settings and
    // stores them, Cancel changes nothing. An empty path does nothing.
    // A device that opens in the background (see SerialDevice::open) leaves
    // the connection Connecting; the rest follows once it has opened, from
    // the event loop, or its failure is reported as for a device that can't
    // be opened. A new selection or Disconnect meanwhile gives up on it.
    void selectPort(const QString& path);

    // Closes the open device, if any (btnDiscClick): Send and Disconnect off,
    // " not connected " in the status bar. `sRec` keeps pending bytes.
    void disconnectPort();

    // Closes the device without touching the window (the window is closing).
    void closePort();

    // Takes everything received in reads of at most cReadSize bytes, each
    // through the receive rules (ReceiveData). Runs on every data-ready
    // notification of the device.
    void receiveData();

    // Queues the low 8 bits of every character of `s` for the device
    // (WriteData). Once the device has accepted the whole line it goes to the
    // views as outgoing; otherwise the status bar tells why and nothing is
    // shown. Returns whether it was accepted.
    bool writeData(const ByteText& s);

    State state() const { return connState; }
    SerialDevice* device() const { return dev.get(); }

signals:
    // The device went away while connected; it has been closed.
    void deviceLost(const QString& reason);
    // A selected device could not be opened (for a network port, also later,
    // when its connection attempt failed); the status bar says why.
    void openFailed(const QString& reason);

private:
    void continueOpening();
    void onSettingsChanged();
    void onLost(const QString& reason);
    void closeDevice();
    void failOpen(const QString& reason);
    QString connectedText() const;

    MonitorState& st;
    PortConfigStore& store;
    DeviceFactory makeDevice;
    ConnectionHooks hooks;
    ChunkSink handOn;
    std::unique_ptr<SerialDevice> dev;
    State connState = State::Closed;
};

} // namespace tarvel
