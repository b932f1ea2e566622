#pragma once
// The connection to one serial device at a time: choosing a port, its
// settings and default configuration, receiving, writing and disconnecting.
// It knows nothing of the window: what it shows goes through ConnectionHooks.
#include "common/monitor_state.h"
#include "serial/control_lines.h"
#include "common/port_settings_choice.h"
#include "serial/port_config_store.h"
#include "serial/receive_rules.h"
#include "serial/serial_device.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarvel {

struct ConnectionHooks {
    // Hands a transfer to the traffic views (AddALine), with when it was
    // taken from the device or written to it.
    std::function<void(const ByteText& s, bool bIn, const TransferTime& taken)> addALine;
    // Empties both traffic views and resets the five counters.
    std::function<void()> clearViews;
    std::function<void(const QString& text)> setStatusText;
    // Enables or disables Send and Disconnect together.
    std::function<void(bool enabled)> setPortButtonsEnabled;
    // A plain message box with one text and OK.
    std::function<void(const QString& text)> showMessage;
    // The settings dialog for the device shown as `name`, opened on
    // `settings`: the confirmed values, or nothing when it was cancelled.
    std::function<std::optional<PortSettings>(const QString& name, const PortSettings& settings)> editSettings;
};

// Makes the device that opens `path` (a tty, or a network address).
using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(const QString& path)>;

class PortConnection : public QObject {
    Q_OBJECT
public:
    // Closed: no device. Connecting: the device is opening and has not said
    // yet whether it can (a network port); the status bar says so. Opening:
    // the device is open and its settings dialog is up; bytes are received
    // already. Open: connected. Closing: the device is being released (Send
    // and Disconnect are off), or a new selection waits for the same device
    // to be released.
    enum class State { Closed, Connecting, Opening, Open, Closing };

    // At most this many bytes wait to go out; a send beyond it is held back.
    static constexpr qint64 cWriteQueueLimit = 1 << 20;
    // One data-ready notification takes received bytes for at most this long
    // before the event loop gets its turn; the rest follows right after.
    static constexpr int cReceiveSliceMs = 8;

    PortConnection(MonitorState& state, PortConfigStore& store, DeviceFactory makeDevice, ConnectionHooks hooks,
                   QObject* parent = nullptr);
    // Closes the device and waits until every device it closed is released.
    ~PortConnection() override;

    // The device `path` is shown as `name` (status bar, settings dialog) and
    // keeps its default configuration under `storeKey` instead of its path
    // (for a port whose path changes from run to run).
    void setPortAlias(const QString& path, const QString& name, const QString& storeKey);
    // How the device `path` is shown: its alias, else the path.
    QString shownName(const QString& path) const;

    // Connects the device `path` (SelectAPort). Whatever was open is closed
    // first (without waiting) and the views are cleared. When `path` is the
    // device still being closed, the connection waits until it is released,
    // with "closing" in the status bar. A device that can't be opened shows no
    // dialog: the status bar gets " not connected ", the name and the reason.
    // Otherwise the stored default (9600 8N1 applied and stored when there is
    // none) is offered in the dialog; OK applies all of its settings and
    // stores them, Cancel changes nothing. An empty path does nothing.
    // A device that opens in the background (see SerialDevice::open) leaves
    // the connection Connecting; the rest follows once it has opened, from
    // the event loop, or its failure is reported as for a device that can't
    // be opened. A new selection or Disconnect meanwhile gives up on it.
    void selectPort(const QString& path);

    // Connects `path` like selectPort() without the settings dialog: the
    // stored default (9600 8N1 applied and stored when there is none) with
    // `choice` on top is applied. What `choice` sets is not stored.
    void selectPortWith(const QString& path, const PortSettingsChoice& choice);

    // Opens `path` again after the device was lost (once the lost device is
    // released, when it is that one), with `settings` and without the dialog;
    // the views go on as they are and nothing is stored. Ends in opened(), or
    // in openFailed() with the status bar saying why, as any open that fails.
    // Does nothing while a device is open or being opened.
    void reopen(const QString& path, const PortSettings& settings);

    // The settings the open device was given last on this opening, or, when
    // none were applied, those it runs with.
    PortSettings settingsInUse() const { return applied.value_or(st.myDCB); }

    // The status bar's text when the device was lost last (also telling the
    // bytes that were never sent).
    const QString& lossText() const { return lastLossText; }

    // Closes the open device, if any (btnDiscClick): Send and Disconnect off
    // at once, the status bar says it is closing and, once it is released,
    // " not connected " (with the count of queued bytes that were never sent,
    // if any). A selection waiting for a device to be released is dropped.
    // `sRec` keeps pending bytes.
    void disconnectPort();

    // Closes the device without touching the window (the window is closing).
    // Returns how many queued bytes were never sent.
    qint64 closePort();

    // Takes what has been received, in reads of at most cReadSize bytes,
    // each through the receive rules (ReceiveData), for at most
    // cReceiveSliceMs; what is left is taken from the event loop right after.
    // Runs on every data-ready notification of the device.
    void receiveData();

    // Queues the low 8 bits of every character of `s` for the device
    // (WriteData). Once the device has accepted the whole line it goes to the
    // views as outgoing, with the time it was accepted; otherwise the status bar tells why and nothing is
    // shown. Returns whether it was accepted.
    bool writeData(const ByteText& s);

    // True when a send now would be held back because cWriteQueueLimit bytes
    // or more still wait to go out; the status bar then says so (and shows
    // the connection again once there is room).
    bool holdBackSend();

    State state() const { return connState; }
    SerialDevice* device() const { return dev.get(); }

    // The open device's control lines and their commands; they follow the
    // device from its opening to its close. A break that has been sent is
    // told in the status bar.
    ControlLines& controlLines() { return lines; }
    const ControlLines& controlLines() const { return lines; }
    // What DTR and RTS do at the next opening, and how long a break is.
    void setLineOptions(const LineOptions& options) { lines.setOptions(options); }
    // The status bar's text while connected: the name, the speed read back,
    // and the speed asked for when the device didn't take it.
    QString connectedText() const;

signals:
    // The device went away while connected; it is being closed.
    void deviceLost(const QString& reason);
    // A device is connected (by a selection or by reopen()).
    void opened();
    // A device could not be opened (or its settings not read); for a network
    // port also later, when its connection attempt failed. The status bar
    // says why.
    void openFailed(const QString& reason);
    // The user chose otherwise: another selection, Disconnect, or the window
    // closing. Emitted before the connection changes.
    void released();

private:
    struct ClosingDevice {
        std::unique_ptr<SerialDevice> dev;
        QString path;
        quint64 rdev = 0; // device number, 0 when unknown
        QString doneText; // status once released; empty: leave it
    };

    // How the pending selection opens its device.
    struct PendingOpen {
        std::optional<PortSettingsChoice> choice; // no dialog: the choice on the stored default
        std::optional<PortSettings> again;        // reopened after a loss with these settings
    };
    void select(const QString& path, const PendingOpen& how);
    void openPending();
    // The device has opened in the background.
    void continueOpening();
    // The open device's settings: the stored default, the dialog (or the
    // choice, or the settings it had before a loss), applying.
    void offerSettings();
    // The last step of an opening: the settings read back, connected.
    void finishOpening();
    void applySettings(const PortSettings& s);
    void onSettingsChanged();
    void onLost(const QString& reason);
    void finishLoss();
    // Starts closing the current device, which then waits among `closing`
    // for its release. Returns how many queued bytes were never sent.
    qint64 beginClose();
    void onDeviceClosed(SerialDevice* closed);
    bool isBeingClosed(const QString& path) const;
    void failOpen(const QString& reason);
    void onBreakSent(int ms);
    void scheduleReceive();
    void checkRoom();
    QString storeKey(const QString& path) const;
    static QString unsentText(qint64 bytes);

    MonitorState& st;
    PortConfigStore& store;
    DeviceFactory makeDevice;
    ConnectionHooks hooks;
    ChunkSink handOn;
    ControlLines lines;
    TransferTime readTime; // of the read being taken through the receive rules
    std::unique_ptr<SerialDevice> dev;
    quint64 devNumber = 0; // of `dev`, see ClosingDevice::rdev
    State connState = State::Closed;
    std::vector<ClosingDevice> closing;
    SerialDevice* lastClosing = nullptr; // closed last, by Disconnect, a loss or a new selection
    QString pendingPath;              // a selection waiting for its device to be released
    PendingOpen pendingHow;           // and how it is to be opened
    PendingOpen openingHow;           // how the device being opened is opened
    std::optional<PortSettings> applied; // the settings applied last on this opening
    QString lastLossText;
    std::optional<QString> lossPending; // lost; closed once what came before is shown
    QTimer receiveTimer; // takes the rest of what has been received
    QTimer roomTimer;                 // runs while a send is held back
    struct Alias {
        QString name;
        QString storeKey;
    };
    std::map<QString, Alias> aliases;
};

} // namespace tarvel
