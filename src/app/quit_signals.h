#pragma once
// A clean end on SIGTERM (the desktop session's logout), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal went away). The handler only writes the
// signal's number into a socket pair; the event loop reads it and emits
// received(), where the program closes its window (and so the port) and
// leaves the event loop as Exit does. After the first signal of a kind, a
// second one ends the process at once, as if no handler were installed, so
// that a program that no longer answers can still be stopped. A signal that
// was ignored when the program started (nohup, a background job) stays
// ignored.
#include <QObject>
#include <QString>

class QSocketNotifier;
class QWidget;

namespace tarvel {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the previous ones come back with the destructor.
    // Only one instance may exist at a time.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the handlers could not be installed (see error()).
    bool isActive() const { return active; }
    QString error() const { return why; }

    // On received() (also for a signal received before this call): closes
    // `mainWindow` as its close box does, then ends every running event loop
    // with exit code 0 (a modal dialog that is open does not keep the program
    // alive).
    void quitWith(QWidget* mainWindow);

signals:
    void received(int signalNumber);

private:
    void readSignals();

    bool active = false;
    QString why;
    QSocketNotifier* notifier = nullptr;
    int seen = 0; // the last signal received, 0 before the first
};

} // namespace tarvel
