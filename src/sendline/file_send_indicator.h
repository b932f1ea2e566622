#pragma once
// What the status bar shows while a file is being sent: a progress bar that
// reads the share sent, the rate and the time left ("37% 1.2 MiB/s 0:07"),
// and Cancel. It is narrow enough to leave the status text some room in the
// window's left column.
#include <QElapsedTimer>
#include <QWidget>

class QProgressBar;
class QToolButton;

namespace tarvel {

class FileSendIndicator : public QWidget {
    Q_OBJECT
public:
    explicit FileSendIndicator(QWidget* parent = nullptr);

    // A new file of `total` bytes starts; the indicator shows.
    void start(const QString& name, qint64 total);
    // `bytesOut` of `total` have gone out.
    void setProgress(qint64 bytesOut, qint64 total);
    // The send has ended; the indicator hides.
    void finish();

    // "1.5 MiB/s", "830 bytes/s".
    static QString rateText(double bytesPerSecond);
    // "0:07 left", "1:02:03 left"; empty when unknown.
    static QString timeLeftText(qint64 bytesLeft, double bytesPerSecond);

    QProgressBar* bar = nullptr;      // "fileProgress"; in per mille of the file
    QToolButton* btnCancel = nullptr; // "fileCancel"

signals:
    void cancelClicked();

private:
    QElapsedTimer since;
    QString fileName;
};

} // namespace tarvel
