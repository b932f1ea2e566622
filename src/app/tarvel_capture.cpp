// Capturing the traffic to a file while it comes.
#include "tarvel_window.h"

#include "common/file_dialog_memory.h"
#include "common/program_options.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_pane.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

namespace tarvel {

namespace {

// The size of a file as the status bar shows it.
QString sizeText(std::uint64_t bytes)
{
    // Below 1 KiB the exact count is shown, above it one decimal: 1536 gives "1.5 KiB", and
    // 1048576 starts as 1024.0 KiB, is divided once more and gives "1.0 MiB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" bytes");
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes) / 1024.0;
    std::size_t u = 0;
    // The bound on u keeps the index inside the table; from 1024 TiB on the number just grows,
    // with TiB as its unit.
    while (v >= 1024.0 && u + 1 < std::size(units)) {
        v /= 1024.0;
        ++u;
    }
    return QString::number(v, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[u]);
}

} // namespace

// Needs serialCtl and options in place, since it connects to their signals. The capture, its
// indicator and the timer made here are used unchecked by the methods below.
void TFTarvel::setUpCapture()
{
    capture = new TrafficCapture(this);
    capture->setObjectName(QStringLiteral("capture"));
    captureIndicator = new QLabel(this);
    captureIndicator->setObjectName(QStringLiteral("captureIndicator"));
    captureIndicator->setFrameShape(QFrame::Panel);
    captureIndicator->setFrameShadow(QFrame::Sunken);
    captureIndicator->hide();
    addStatusIndicator(captureIndicator);
    captureTimer = new QTimer(this);
    captureTimer->setObjectName(QStringLiteral("captureTimer"));
    captureTimer->setInterval(500);
    connect(captureTimer, &QTimer::timeout, this, [this] { showCaptureSize(); });
    connect(capture, &TrafficCapture::failed, this, [this](const QString& reason) { captureFailed(reason); });

    connect(CaptureToFile1, &QAction::triggered, this, [this] { CaptureToFile1Click(); });
    connect(StopCapture1, &QAction::triggered, this, [this] { StopCapture1Click(); });

    // The end of the connection's life ends the capture: the user choosing
    // otherwise, or a loss that no reconnect waits on.
    PortConnection& conn = serialCtl->connection();
    // A capture started with no connection is bound to the first one that opens while it runs, and
    // from then on ends with it.
    connect(&conn, &PortConnection::opened, this, [this] { captureBound = capture->running(); });
    connect(&conn, &PortConnection::released, this, [this] {
        if (captureBound)
            endCapture();
    });
    // Connected after the reconnecting part, which has decided by now
    // whether to wait.
    connect(&conn, &PortConnection::deviceLost, this, [this] {
        if (captureBound && !serialCtl->reconnecting().isWaiting())
            endCapture();
    });
    // Switching off reconnecting in Preferences can end a wait, and a bound capture then has
    // nothing left to come. Qt calls slots in the order they were connected, so this sees the wait
    // ended only if setUpSerial(), whose own handler stops it, ran before.
    connect(options, &OptionsStore::changed, this, [this] {
        if (captureBound && serialCtl->connection().state() != PortConnection::State::Open
            && !serialCtl->reconnecting().isWaiting())
            endCapture();
    });
}

void TFTarvel::CaptureToFile1Click()
{
    CaptureDialog1->setDefaultSuffix(QStringLiteral("log"));
    CaptureDialog1->setNameFilter(
        QStringLiteral("Row view with times (*.log);;Received bytes (*.bin);;All files (*)"));
    const QString file = CaptureDialog1->exec(this);
    if (!file.isEmpty())
        startCapture(file);
}

QString TFTarvel::startCapture(const QString& path)
{
    // The earlier capture ends before the new file is tried, so when that start fails, no capture
    // is left running.
    endCapture();
    const QString error = capture->start(path, TrafficCapture::formatFor(path));
    if (!error.isEmpty()) {
        setStatusText(error);
        return error;
    }
    const PortConnection::State s = serialCtl->connection().state();
    // A port still opening and a reconnect being waited for count as a connection too. With none
    // of the three the capture is unbound, and a released or lost port doesn't end it until one
    // has opened.
    captureBound = s == PortConnection::State::Open || s == PortConnection::State::Opening
        || serialCtl->reconnecting().isWaiting();
    StopCapture1->setEnabled(true);
    captureIndicator->setToolTip(QStringLiteral("Capturing to ") + path);
    // The text is set before the label shows, so it doesn't appear with the size of the capture
    // before; the timer then renews it twice a second.
    showCaptureSize();
    captureIndicator->show();
    captureTimer->start();
    return {};
}

void TFTarvel::StopCapture1Click()
{
    endCapture();
}

void TFTarvel::endCapture()
{
    // Cleared even when nothing runs, which lets startCapture() and the connection's handlers call
    // this without asking first.
    captureBound = false;
    if (!capture->running())
        return;
    capture->stop();
    captureTimer->stop();
    captureIndicator->hide();
    StopCapture1->setEnabled(false);
}

void TFTarvel::captureFailed(const QString& reason)
{
    if (!capture->running())
        return;
    // The path is taken before the stop, but the byte count below is read after it, so
    // bytesWritten() has to keep its value through stop().
    const QString path = capture->path();
    endCapture();
    setStatusText(QStringLiteral(" Capture to %1 stopped after %2 bytes: %3 ")
                      .arg(path, QString::number(capture->bytesWritten()), reason));
}

void TFTarvel::showCaptureSize()
{
    captureIndicator->setText(QStringLiteral(" Capture: ") + sizeText(capture->bytesWritten()) + QLatin1Char(' '));
}

} // namespace tarvel
