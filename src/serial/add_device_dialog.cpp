/*
 * Lets the user type a device path or a network address and hands it back only after it has passed
 * a check. ask() runs the dialog; OK goes to accept(), which either closes it or shows the reason
 * for the refusal in red below the field, and the accepted text is then read through path().
 * Showing or hiding that reason, and a change of width, go through fitHeight(), so the minimum
 * height follows how the message wraps.
 */
#include "add_device_dialog.h"

#include "serial/device_access.h"
#include "serial/net_address.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvel {

namespace {

// A wrapped label that also breaks a word too long for a line, as a device
// path without a blank often is; a word-wrapping QLabel lets such a word run
// out of sight. Plain text only.
class BreakingLabel : public QLabel {
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    // Measures with the same lay() that paintEvent() draws with, so the height given to the layout
    // matches the lines painted. The margins come off the width before wrapping and go back onto
    // the height.
    int heightForWidth(int width) const override
    {
        const QMargins m = contentsMargins();
        QTextLayout layout(text(), font());
        return lay(layout, width - m.left() - m.right()) + m.top() + m.bottom();
    }
    QSize sizeHint() const override
    {
        // As wide as the text on one line, but at most 60 average characters; longer text is
        // wrapped at that width and gets its height from there.
        const int width = std::min(fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().averageCharWidth() * 60);
        return {width, heightForWidth(width)};
    }
    // Lets the label shrink to about eight characters, so a long path in the message doesn't force
    // the dialog wide.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect r = contentsRect();
        QTextLayout layout(text(), font());
        lay(layout, r.width());
        layout.draw(&painter, r.topLeft());
    }

private:
    // Lays `layout` out in lines of `width` pixels; returns their height.
    static int lay(QTextLayout& layout, int width)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width can reach zero or less once margins are taken off, so a line gets at least
            // one pixel.
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return int(std::ceil(y));
    }
};

} // namespace

AddDeviceDialog::AddDeviceDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddDeviceDialog"));
    setWindowTitle(tr("Add device"));
    setModal(true);

    auto* prompt = new QLabel(tr("Device path (for example /dev/ttyUSB0 or /dev/serial/by-id/...),\n"
                                 "or network address (tcp://host:port for raw TCP, rfc2217://host:port):"),
                              this);
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setPlaceholderText(QStringLiteral("/dev/"));
    lblError = new BreakingLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    QPalette red = lblError->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    lblError->setPalette(red);
    lblError->hide();
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AddDeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An edit makes the shown reason out of date, so it goes and the minimum height is worked out
    // without it.
    connect(edPath, &QLineEdit::textChanged, this, [this] {
        lblError->hide();
        fitHeight();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edPath);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

QString AddDeviceDialog::path() const
{
    const QString text = edPath->text().trimmed();
    // Text that doesn't parse as an address falls through and comes back as typed, so this also
    // works before accept() has passed it.
    if (isNetworkPath(text))
        if (const auto a = parseNetAddress(text))
            return a->toString();
    return text;
}

void AddDeviceDialog::accept()
{
    const QString text = edPath->text().trimmed();
    QString why;
    const bool ok = isNetworkPath(text) ? parseNetAddress(text, &why).has_value() : isCharacterDevice(text, &why);
    if (!ok) {
        lblError->setText(why);
        lblError->show();
        fitHeight();
        edPath->setFocus();
        return;
    }
    QDialog::accept();
}

void AddDeviceDialog::fitHeight()
{
    // A wrapped refusal needs more lines the narrower the dialog is, which a
    // window's minimum size can't express by itself: follow the width.
    QLayout* l = layout();
    // Drops the sizes the layout has cached, which may predate the message or its being shown,
    // before the height is asked for.
    l->invalidate();
    l->activate();
    const int needed = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalMinimumSize().height();
    if (needed != minimumHeight())
        setMinimumHeight(needed);
}

void AddDeviceDialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // Only the width changes the wrapping. Skipping height-only resizes also keeps a resize caused
    // by setMinimumHeight() from coming back into fitHeight().
    if (e->oldSize().width() != e->size().width())
        fitHeight();
}

std::optional<QString> AddDeviceDialog::ask(QWidget* parent)
{
    AddDeviceDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.path();
}

} // namespace tarvel
