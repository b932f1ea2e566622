#pragma once
// Reconnecting: when the connected device goes away, wait for a device of
// the same identity to come back, and reopen it with the settings it had.
// Nothing runs while waiting: the wait ends on a device event, or when the
// user chooses otherwise (another selection, Disconnect, the window closing).
//
// A port on another machine sends no device events: it is tried again after
// a delay instead, which doubles after each attempt that fails (1 s, 2 s,
// 4 s, ... up to 30 s). Between attempts only a timer waits.
#include "common/monitor_state.h"
#include "serial/device_identity.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace tarvel {

class PortConnection;

class Reconnector : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Whether to reconnect ("Reconnect automatically").
        std::function<bool()> enabled;
        std::function<void(const QString& text)> setStatusText;
        // The details of the device at a path, read when it is connected.
        std::function<DeviceDetails(const QString& path)> details;
    };

    Reconnector(MonitorState& state, PortConnection& connection, Hooks hooks, QObject* parent = nullptr);

    bool isWaiting() const { return waiting; }
    // The path of the device waited for.
    const QString& waitedPath() const { return device.path; }

    static constexpr int cFirstRetryMs = 1000;
    static constexpr int cLongestRetryMs = 30000;
    // The delays for a port on another machine (shorter ones for tests).
    void setRetryDelays(int firstMs, int longestMs);
    // The delay before the next attempt on a port on another machine, while
    // one is waited for.
    int retryDelay() const { return nextDelayMs; }

    // A device appeared (udev's add or change event, once udev has finished
    // with it): when it is the one waited for, it is opened again at once.
    void deviceAppeared(const DeviceDetails& appeared);

    // Stops waiting; the status bar says the device is not connected any more
    // (and why it went) rather than that it is waited for.
    void stopWaiting();

private:
    void connectionOpened();
    void connectionFailed(const QString& reason);
    void connectionLost(const QString& reason);
    void connectionReleased();
    // A port on another machine: the next attempt after the current delay.
    void scheduleRetry();
    void retry();
    QString retryText() const;

    MonitorState& st;
    PortConnection& conn;
    Hooks hooks;
    DeviceDetails device;   // the device as it was while connected
    PortSettings settings;  // what it was connected with
    bool known = false;     // `device` and `settings` belong to the current connection
    bool waiting = false;
    bool reopening = false; // reopen() asked for; opened() or openFailed() follows
    QString reopenPath;
    QTimer retryTimer;
    int firstDelayMs = cFirstRetryMs;
    int longestDelayMs = cLongestRetryMs;
    int nextDelayMs = cFirstRetryMs;
};

} // namespace tarvel
