#pragma once
// How a second start hands its command line to the instance that runs: a
// local socket, TARVEL.socket, in the user's runtime folder beside the
// single-instance lock. Only the user can connect to it.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace tarvel {

// The socket's path in `folder`.
QString instanceSocketPath(const QString& folder);

class InstanceServer : public QObject {
    Q_OBJECT
public:
    // Listens in `folder`; the caller holds the single-instance lock, so a
    // socket left there by an instance that died is removed first.
    explicit InstanceServer(const QString& folder, QObject* parent = nullptr);

    bool isListening() const;
    // Why it doesn't listen, for standard error.
    QString errorText() const { return why; }

signals:
    // A second start's arguments (its program name first), once per start.
    // The second start gets its answer after the receivers have returned.
    void requested(const QStringList& arguments);

private:
    void takeConnection();

    QLocalServer* server = nullptr;
    QString why;
};

// Hands `arguments` to the instance listening in `folder` and waits, at most
// `timeoutMs`, for it to take them. Returns an empty string when it took
// them, otherwise why not.
QString sendToRunningInstance(const QString& folder, const QStringList& arguments, int timeoutMs = 5000);

} // namespace tarvel
