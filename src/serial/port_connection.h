#pragma once
// The connection to one serial device at a time: choosing a port, its
// settings and default configuration, receiving, writing and disconnecting.
// It knows nothing of the window: what it shows goes through ConnectionHooks.
#include "common/monitor_state.h"
#include "common/port_settings_choice.h"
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

using DeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

class PortConnection : public QObject {
    Q_OBJECT
public:
    // Closed: no device. Opening: the device is open and its settings dialog
    // is up; bytes are received already. Open: connected.
    enum class State { Closed, Opening, Open };

    PortConnection(MonitorState& state, PortConfigStore& store, DeviceFactory makeDevice, ConnectionHooks hooks,
                   QObject* parent = nullptr);
    ~PortConnection() override;

    // Connects the device `path` (SelectAPort). Whatever was open is closed
    // first and the views are cleared. A device that can't be opened shows no
    // dialog: the status bar gets " not connected ", the path and the reason.
    // Otherwise the stored default (9600 8N1 applied and stored when there is
    // none) is offered in the dialog; OK applies all of its settings and
    // stores them, Cancel changes nothing. An empty path does nothing.
    void selectPort(const QString& path);

    // Connects `path` like selectPort() without the settings dialog: the
    // stored default (9600 8N1 applied and stored when there is none) with
    // `choice` on top is applied. What `choice` sets is not stored.
    void selectPortWith(const QString& path, const PortSettingsChoice& choice);

    // Closes the open device, if any (btnDiscClick): Send and Disconnect off,
    // " not connected " in the status bar. `sRec` keeps pending bytes.
    void disconnectPort();

    // Closes the device without touching the window (the window is closing).
    void closePort();

    // Opens `path` again after the device was lost, with `settings` and
    // without the dialog; the views go on as they are and nothing is stored.
    // On failure the status bar says why, as for any open that fails, and
    // `why` (when given) gets the reason.
    bool reopen(const QString& path, const PortSettings& settings, QString* why = nullptr);

    // The settings the open device was given last on this opening, or, when
    // none were applied, those it runs with.
    PortSettings settingsInUse() const { return applied.value_or(st.myDCB); }

    // The status bar's text while connected: the path, the speed read back,
    // and the speed asked for when the device didn't take it.
    QString connectedText() const;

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
    // A device is connected (by a selection or by reopen()).
    void opened();
    // The user chose otherwise: another selection, Disconnect, or the window
    // closing. Emitted before the connection changes.
    void released();

private:
    void onLost(const QString& reason);
    void closeDevice();
    void failOpen(const QString& reason);
    void applySettings(const PortSettings& s);

    MonitorState& st;
    PortConfigStore& store;
    DeviceFactory makeDevice;
    ConnectionHooks hooks;
    ChunkSink handOn;
    // Set for the selection that selectPortWith() makes: what stands in for
    // the dialog's answer.
    std::optional<PortSettingsChoice> withoutDialog;
    // The settings applied last on this opening, if any.
    std::optional<PortSettings> applied;
    std::unique_ptr<SerialDevice> dev;
    State connState = State::Closed;
};

} // namespace tarvel
