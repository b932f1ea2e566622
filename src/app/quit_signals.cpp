/*
 * Turns termination signals into Qt signals that are handled in the event loop. The handler writes
 * a byte to one end of a socket pair, the notifier on the other end calls readSignals(), and that
 * emits received(), to which quitWith() ties the closing of the window. The descriptors and saved
 * handlers are global because a signal handler has no object to work with.
 */
#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvel {

namespace {

constexpr int cSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int cSignalCount = int(std::size(cSignals));

// Set before any handler is installed and cleared after the last is removed.
int pairFds[2] = {-1, -1};
struct sigaction previous[cSignalCount];
bool installed[cSignalCount] = {};

// Runs between any two instructions of the program, so it may call only async-signal-safe
// functions such as write(). errno is put back because the interrupted code may be about to read
// it.
extern "C" void onQuitSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a full pair (which 200-odd unread signals would take)
    // only loses signals that are already on their way.
    if (::write(pairFds[1], &b, 1) < 0) {
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (pairFds[0] >= 0) {
        why = QStringLiteral("the signal handlers are installed already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pairFds) != 0) {
        why = QStringLiteral("no socket pair: ") + QString::fromLocal8Bit(std::strerror(errno));
        pairFds[0] = pairFds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(pairFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    for (int i = 0; i < cSignalCount; ++i) {
        struct sigaction now {};
        if (::sigaction(cSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = onQuitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
        if (::sigaction(cSignals[i], &sa, &previous[i]) == 0)
            installed[i] = true;
    }
    active = true;
}

QuitSignals::~QuitSignals()
{
    if (!active)
        return;
    // Handlers go first: one that ran after the close could write into an unrelated file that had
    // been given the same descriptor number.
    for (int i = 0; i < cSignalCount; ++i) {
        if (installed[i])
            ::sigaction(cSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
    delete notifier;
    ::close(pairFds[0]);
    ::close(pairFds[1]);
    pairFds[0] = pairFds[1] = -1;
}

void QuitSignals::readSignals()
{
    unsigned char buf[16];
    ssize_t n;
    // Reads until the non-blocking pair is empty. Bytes 2 and 15 emit received() twice and leave
    // 15 in `seen`.
    while ((n = ::read(pairFds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            seen = buf[i];
            emit received(buf[i]);
        }
}

void QuitSignals::quitWith(QWidget* mainWindow)
{
    auto quit = [mainWindow] {
        mainWindow->close();
        QCoreApplication::exit(0);
    };
    // With mainWindow as context, the connection ends when the window is destroyed. The queued
    // call below waits for the event loop, since exit() does nothing before one runs.
    connect(this, &QuitSignals::received, mainWindow, quit);
    // A signal taken before the window existed is not lost.
    if (seen)
        QMetaObject::invokeMethod(mainWindow, quit, Qt::QueuedConnection);
}

} // namespace tarvel
