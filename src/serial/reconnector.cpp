#include "reconnector.h"

#include "serial/port_connection.h"

namespace tarvel {

Reconnector::Reconnector(MonitorState& state, PortConnection& connection, Hooks h, QObject* parent)
    : QObject(parent), st(state), conn(connection), hooks(std::move(h))
{
    connect(&conn, &PortConnection::opened, this, &Reconnector::connectionOpened);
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
}

void Reconnector::connectionReleased()
{
    known = false;
    waiting = false;
}

QString Reconnector::lostText() const
{
    return QStringLiteral(" not connected ") + device.path + QStringLiteral(": connection lost, ") + lossReason;
}

void Reconnector::connectionLost(const QString& reason)
{
    if (!known || !hooks.enabled())
        return;
    waiting = true;
    lossReason = reason;
    hooks.setStatusText(lostText() + QStringLiteral("; waiting for it to come back"));
}

void Reconnector::deviceAppeared(const DeviceDetails& appeared)
{
    if (!waiting)
        return;
    if (!hooks.enabled()) {
        stopWaiting();
        return;
    }
    if (!isSameDevice(identityOf(device), identityOf(appeared)))
        return;
    const QString path = pathToReopen(device, appeared);
    QString why;
    if (conn.reopen(path, settings, &why)) {
        // reopen() has told of the connection; say how it came about.
        hooks.setStatusText(conn.connectedText() + QStringLiteral(", reconnected"));
        return;
    }
    // It came back but can't be opened (permission, busy): that is told as
    // any failed open is, and the waiting goes on.
    hooks.setStatusText(QStringLiteral(" not connected ") + path + QStringLiteral(": ") + why
                        + QStringLiteral("; waiting for it to come back"));
}

void Reconnector::stopWaiting()
{
    if (!waiting)
        return;
    waiting = false;
    hooks.setStatusText(lostText());
}

} // namespace tarvel
