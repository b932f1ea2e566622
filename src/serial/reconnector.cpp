#include "reconnector.h"

#include "serial/port_connection.h"

#include <utility>

namespace tarvel {

Reconnector::Reconnector(MonitorState& state, PortConnection& connection, Hooks h, QObject* parent)
    : QObject(parent), st(state), conn(connection), hooks(std::move(h))
{
    connect(&conn, &PortConnection::opened, this, &Reconnector::connectionOpened);
    connect(&conn, &PortConnection::openFailed, this, &Reconnector::connectionFailed);
    connect(&conn, &PortConnection::deviceLost, this, &Reconnector::connectionLost);
    connect(&conn, &PortConnection::released, this, &Reconnector::connectionReleased);
}

void Reconnector::connectionOpened()
{
    // Read while the device is there: once it is gone udev knows nothing of it.
    device = hooks.details(st.sPort);
    device.path = st.sPort;
    settings = conn.settingsInUse();
    known = true;
    waiting = false;
    if (std::exchange(reopening, false)) {
        // The connection has told of itself; say how it came about.
        hooks.setStatusText(conn.connectedText() + QStringLiteral(", reconnected"));
    }
}

void Reconnector::connectionFailed(const QString& reason)
{
    if (!std::exchange(reopening, false))
        return;
    // It came back but can't be opened (permission, busy): that is told as
    // any failed open is, and the waiting goes on.
    hooks.setStatusText(QStringLiteral(" not connected ") + conn.shownName(reopenPath) + QStringLiteral(": ")
                        + reason + QStringLiteral("; waiting for it to come back"));
}

void Reconnector::connectionReleased()
{
    known = false;
    waiting = false;
    reopening = false;
}

void Reconnector::connectionLost(const QString&)
{
    if (!known || !hooks.enabled())
        return;
    waiting = true;
    hooks.setStatusText(conn.lossText() + QStringLiteral("; waiting for it to come back"));
}

void Reconnector::deviceAppeared(const DeviceDetails& appeared)
{
    if (!waiting || reopening)
        return;
    if (!hooks.enabled()) {
        stopWaiting();
        return;
    }
    if (!isSameDevice(identityOf(device), identityOf(appeared)))
        return;
    reopening = true;
    reopenPath = pathToReopen(device, appeared);
    conn.reopen(reopenPath, settings);
}

void Reconnector::stopWaiting()
{
    if (!waiting)
        return;
    waiting = false;
    reopening = false;
    hooks.setStatusText(conn.lossText());
}

} // namespace tarvel
