#include "file_send_indicator.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

namespace tarvel {

FileSendIndicator::FileSendIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fileSendIndicator"));
    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("fileProgress"));
    bar->setRange(0, 1000);
    // As wide as its longest usual text; where the status bar has less room
    // (the left column at its design width) its layout gives it less.
    bar->setMinimumWidth(bar->fontMetrics().horizontalAdvance(QStringLiteral("100%, 00:00 left, 999.9 KiB/s")) + 16);
    bar->setTextVisible(true);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFormat(QStringLiteral("%p%"));
    btnCancel = new QToolButton(this);
    btnCancel->setObjectName(QStringLiteral("fileCancel"));
    btnCancel->setText(QStringLiteral("Cancel"));
    btnCancel->setFocusPolicy(Qt::NoFocus);
    connect(btnCancel, &QToolButton::clicked, this, &FileSendIndicator::cancelClicked);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(bar);
    row->addWidget(btnCancel);
    hide();
}

void FileSendIndicator::start(const QString& name, qint64 total)
{
    fileName = name;
    since.start();
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    setToolTip(QStringLiteral("Sending ") + name);
    setProgress(0, total);
    show();
}

void FileSendIndicator::setProgress(qint64 bytesOut, qint64 total)
{
    const int permille = total > 0 ? int(std::min<qint64>(bytesOut * 1000 / total, 1000)) : 1000;
    bar->setValue(permille);
    const double seconds = double(since.nsecsElapsed()) / 1e9;
    if (bytesOut <= 0 || seconds <= 0) {
        bar->setFormat(QStringLiteral("%p%"));
        return;
    }
    const double rate = double(bytesOut) / seconds;
    const QString left = timeLeftText(total - bytesOut, rate);
    // The share first and then the time left: at the window's design size
    // the bar shares the left column with the status text and may show only
    // its start; the tooltip has it all.
    const QString shown = (left.isEmpty() ? QString() : left + QStringLiteral(", ")) + rateText(rate);
    bar->setFormat(QStringLiteral("%p%, ") + shown);
    setToolTip(QStringLiteral("Sending ") + fileName + QStringLiteral(": ") + QString::number(bytesOut)
               + QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" bytes, ") + shown);
}

void FileSendIndicator::finish()
{
    hide();
}

QString FileSendIndicator::rateText(double r)
{
    if (r >= 1024.0 * 1024.0)
        return QString::number(r / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB/s");
    if (r >= 1024.0)
        return QString::number(r / 1024.0, 'f', 1) + QStringLiteral(" KiB/s");
    return QString::number(qint64(std::lround(r))) + QStringLiteral(" bytes/s");
}

QString FileSendIndicator::timeLeftText(qint64 bytesLeft, double rate)
{
    if (rate <= 0 || bytesLeft < 0)
        return {};
    const auto s = qint64(std::ceil(double(bytesLeft) / rate));
    const QString mm = QString::number(s / 60 % 60).rightJustified(s >= 3600 ? 2 : 1, QLatin1Char('0'));
    const QString ss = QString::number(s % 60).rightJustified(2, QLatin1Char('0'));
    const QString hh = s >= 3600 ? QString::number(s / 3600) + QLatin1Char(':') : QString();
    return hh + mm + QLatin1Char(':') + ss + QStringLiteral(" left");
}

} // namespace tarvel
