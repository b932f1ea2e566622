/*
 * Shows a fixed-size, frameless modal box with two labels that closes at the first mouse press.
 * showOver works out the position through placeOver, moves the box there and blocks in exec(). A
 * press on the bare surface arrives in mousePressEvent, one on a label in the event filter the
 * constructor installs; both end in accept(), which lets exec() return.
 */
#include "about_box.h"

#include "common/program_font.h"

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace tarvel {

namespace {

QFont aboutFont()
{
    QFont f = programFont(10);
    f.setItalic(true);
    return f;
}

} // namespace

TfAbout::TfAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fAbout"));
    setFixedSize(219, 62);
    setModal(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The colour of an active window's caption: the highlight colour of the
    // style. The labels keep the window-text colour.
    pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Highlight));
    setPalette(pal);

    const QFont f = aboutFont();
    Label1 = new QLabel(QStringLiteral("Tarvel - "), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 10, 203, 16);
    Label2 = new QLabel(QStringLiteral("Tarvel team"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(64, 38, 97, 16);
    for (QLabel* l : {Label1, Label2}) {
        l->setFont(f);
        l->installEventFilter(this);
    }
}

void TfAbout::setVersionText(const QString& version)
{
    Label1->setText(QStringLiteral("Tarvel - ") + version);
}

// A client area at x 100 and 800 wide gives a 219-wide box the left edge 100 + 581 / 2 = 390; a
// window top of 50 gives y 90.
QPoint TfAbout::placeOver(const QRect& mainClient, int mainTop, const QSize& boxSize)
{
    // Integer division truncates toward zero, also for a negative difference.
    const int left = mainClient.left() + (mainClient.width() - boxSize.width()) / 2;
    return {left, mainTop + 40};
}

void TfAbout::showOver(const QWidget* mainWindow)
{
    // geometry() leaves out the window frame and frameGeometry() includes it.
    move(placeOver(mainWindow->geometry(), mainWindow->frameGeometry().top(), size()));
    exec();
}

void TfAbout::FormClick() { accept(); }
void TfAbout::Label1Click() { accept(); }
void TfAbout::Label2Click() { accept(); }

void TfAbout::mousePressEvent(QMouseEvent* e)
{
    FormClick();
    e->accept();
}

bool TfAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Label1)
            Label1Click();
        else if (watched == Label2)
            Label2Click();
        // Consumes the press, which would otherwise travel on to the box and run mousePressEvent
        // as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tarvel
