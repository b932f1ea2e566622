/*
 * Brings a lost connection back by acting on the connection's signals. An opening records the
 * device and its settings, a loss turns that record into a wait, and the wait leads to a reopen()
 * from the retry timer for a network path or from deviceAppeared() for a local one. `reopening`
 * marks the attempt under way, so that its outcome is told apart from an open started elsewhere
 * and no second attempt starts meanwhile.
 */
#include "reconnector.h"

#include "serial/net_address.h"
#include "serial/port_connection.h"

#include <algorithm>

#include <utility>

namespace tarvel {

Reconnector::Reconnector(MonitorState& state, PortConnection& connection, Hooks h, QObject* parent)
    : QObject(parent), st(state), conn(connection), hooks(std::move(h))
{
    connect(&conn, &PortConnection::opened, this, &Reconnector::connectionOpened);
    connect(&conn, &PortConnection::openFailed, this, &Reconnector::connectionFailed);
    connect(&conn, &PortConnection::deviceLost, this, &Reconnector::connectionLost);
    connect(&conn, &PortConnection::released, this, &Reconnector::connectionReleased);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &Reconnector::retry);
}

void Reconnector::setRetryDelays(int firstMs, int longestMs)
{
    firstDelayMs = std::max(1, firstMs);
    // Raising both bounds keeps 1 <= first <= longest: (500, 200) becomes 500 and 500.
    longestDelayMs = std::max(firstDelayMs, longestMs);
    nextDelayMs = firstDelayMs;
}

void Reconnector::connectionOpened()
{
    // Read while the device is there: once it is gone udev knows nothing of it.
    device = hooks.details(st.sPort);
    // retry() and the network test work from `device.path`, so it must be the path that was
    // opened, whatever the hook filled in.
    device.path = st.sPort;
    settings = conn.settingsInUse();
    known = true;
    waiting = false;
    retryTimer.stop();
    nextDelayMs = firstDelayMs;
    if (std::exchange(reopening, false)) {
        // The connection has told of itself; say how it came about.
        hooks.setStatusText(conn.connectedText() + QStringLiteral(", reconnected"));
    }
}

void Reconnector::connectionFailed(const QString& reason)
{
    if (!std::exchange(reopening, false))
        return;
    const QString failed = QStringLiteral(" not connected ") + conn.shownName(reopenPath) + QStringLiteral(": ") + reason;
    if (isNetworkPath(reopenPath)) {
        // Still not there: the next attempt comes later than this one did.
        nextDelayMs = std::min(longestDelayMs, nextDelayMs * 2);
        // The delay is doubled before this so that the text and the timer agree; with the default
        // limits 16000 ms is followed by 30000, not 32000.
        hooks.setStatusText(failed + retryText());
        scheduleRetry();
        return;
    }
    // It came back but can't be opened (permission, busy): that is told as
    // any failed open is, and the waiting goes on.
    hooks.setStatusText(failed + QStringLiteral("; waiting for it to come back"));
}

void Reconnector::connectionReleased()
{
    // With `known` false, a later loss starts no wait until there has been another opening.
    known = false;
    waiting = false;
    reopening = false;
    retryTimer.stop();
}

void Reconnector::connectionLost(const QString&)
{
    if (!known || !hooks.enabled())
        return;
    waiting = true;
    if (isNetworkPath(device.path)) {
        nextDelayMs = firstDelayMs;
        hooks.setStatusText(conn.lossText() + retryText());
        scheduleRetry();
        return;
    }
    hooks.setStatusText(conn.lossText() + QStringLiteral("; waiting for it to come back"));
}

QString Reconnector::retryText() const
{
    const int ms = nextDelayMs;
    const QString delay = ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
    return QStringLiteral("; trying again in ") + delay + QStringLiteral(" s");
}

void Reconnector::scheduleRetry() { retryTimer.start(nextDelayMs); }

void Reconnector::retry()
{
    if (!waiting || reopening)
        return;
    if (!hooks.enabled()) {
        stopWaiting();
        return;
    }
    reopening = true;
    reopenPath = device.path;
    conn.reopen(reopenPath, settings);
}

void Reconnector::deviceAppeared(const DeviceDetails& appeared)
{
    if (!waiting || reopening || isNetworkPath(device.path))
        return;
    if (!hooks.enabled()) {
        stopWaiting();
        return;
    }
    if (!isSameDevice(identityOf(device), identityOf(appeared)))
        return;
    reopening = true;
    // The device may come back under another path, so the path to try is kept apart from `device`,
    // which changes only once an opening succeeds.
    reopenPath = pathToReopen(device, appeared);
    conn.reopen(reopenPath, settings);
}

void Reconnector::stopWaiting()
{
    if (!waiting)
        return;
    // Clearing `reopening` as well makes the result of an attempt still under way count as that of
    // an ordinary open.
    waiting = false;
    reopening = false;
    retryTimer.stop();
    hooks.setStatusText(conn.lossText());
}

} // namespace tarvel
