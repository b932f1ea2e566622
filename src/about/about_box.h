#pragma once
// The about box: a small frameless box with the program's name, version and
// credit. Any click on it closes it.
#include <QDialog>

class QLabel;

namespace tarvel {

class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* parent = nullptr);

    // Completes the first label: the program's name, a dash and `version`.
    // Until then the label holds the name and the dash alone.
    void setVersionText(const QString& version);

    // Places the box centred horizontally over the client area of
    // `mainWindow` and 40 pixels below the window's top edge (screen
    // coordinates), then shows it modally.
    void showOver(const QWidget* mainWindow);
    // Where showOver places the box's top-left corner, given the main window's
    // client rectangle and top edge in screen coordinates.
    static QPoint placeOver(const QRect& mainClient, int mainTop, const QSize& boxSize);

    void FormClick();
    void Label1Click();
    void Label2Click();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // objectName = member name
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
};

} // namespace tarvel
