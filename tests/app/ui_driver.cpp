// Loaded into the built program (LD_PRELOAD) by the process-level tests. The
// program runs its own main() and event loop; this works its window as a user
// does, through the controls, found by their objectName:
//   1. "Add device..." with the path in TARVEL_DRIVE_PORT, and OK;
//   2. a double-click on the new entry, and OK in the settings dialog;
//   3. once the row view holds more lines than it shows, it ends the program
//      as TARVEL_DRIVE_END says: "exit" clicks File, then "Exit"; "close"
//      closes the window as its close box does (the close request of the
//      window system).
// Each step is printed on a line of its own to standard output.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString& step)
{
    std::printf("%s\n", qPrintable(step));
    std::fflush(stdout);
}

template <class T>
T* part(const QObject* owner, const char* name)
{
    return owner ? owner->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QMainWindow* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FTarvel") && w->isVisible())
            return qobject_cast<QMainWindow*>(w);
    return nullptr;
}

QDialog* modal(const char* name)
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->isVisible() && d->objectName() == QLatin1String(name) ? d : nullptr;
}

void clickOk(QDialog* d)
{
    if (auto* buttons = part<QDialogButtonBox>(d, "buttons"))
        buttons->button(QDialogButtonBox::Ok)->click();
}

// The driver's steps, one at a time, each tried every 10 ms until it is done.
// What opens a modal dialog runs from a timer of its own, so that this one
// goes on inside the dialog's event loop.
class Driver : public QObject {
public:
    explicit Driver(QObject* parent) : QObject(parent), port(qEnvironmentVariable("TARVEL_DRIVE_PORT")), end(qEnvironmentVariable("TARVEL_DRIVE_END"))
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if ((this->*steps[step])())
                ++step;
            if (step == std::size(steps))
                timer.stop();
        });
        timer.start(10);
    }

private:
    bool addDevice()
    {
        w = mainWindow();
        auto* add = part<QAction>(w, "AddDevice1");
        if (!add)
            return false;
        QTimer::singleShot(0, add, &QAction::trigger);
        return true;
    }
    bool typePath()
    {
        QDialog* d = modal("AddDeviceDialog");
        if (!d)
            return false;
        part<QLineEdit>(d, "edPath")->setText(port);
        clickOk(d);
        say(QStringLiteral("added"));
        return true;
    }
    bool doubleClickEntry()
    {
        auto* list = part<QListWidget>(w, "lbPorts");
        if (QApplication::activeModalWidget() || !list)
            return false;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() != port)
                continue;
            const QPoint at = list->visualItemRect(list->item(i)).center();
            QTimer::singleShot(0, list, [list, at] {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            });
            return true;
        }
        return false;
    }
    bool confirmSettings()
    {
        QDialog* d = modal("PortSettingsDialog");
        if (!d)
            return false;
        clickOk(d);
        return true;
    }
    bool waitUntilReceiving()
    {
        auto* disc = part<QPushButton>(w, "btnDisc");
        auto* rows = part<QAbstractScrollArea>(w, "reRowData");
        if (QApplication::activeModalWidget() || !disc || !disc->isEnabled() || !rows ||
            rows->verticalScrollBar()->maximum() == 0)
            return false;
        say(QStringLiteral("receiving"));
        return true;
    }
    bool startEnding()
    {
        say(QStringLiteral("ending by ") + end);
        if (end == QLatin1String("close")) {
            w->windowHandle()->close();
            return true;
        }
        auto* file = part<QMenu>(w, "File1");
        QMenuBar* bar = w->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
        return true;
    }
    bool clickExit()
    {
        if (end == QLatin1String("close"))
            return true;
        auto* file = part<QMenu>(w, "File1");
        auto* exit = part<QAction>(w, "Exit1");
        if (!file || !exit || !file->isVisible())
            return false;
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(exit).center());
        return true;
    }

    using Step = bool (Driver::*)();
    static constexpr Step steps[] = {&Driver::addDevice,        &Driver::typePath,    &Driver::doubleClickEntry,
                                     &Driver::confirmSettings,  &Driver::waitUntilReceiving, &Driver::startEnding,
                                     &Driver::clickExit};
    std::size_t step = 0;
    QTimer timer;
    QMainWindow* w = nullptr;
    const QString port;
    const QString end;
};

void startDriver()
{
    // Once the program's event loop runs; the driver lives as long as the application.
    QTimer::singleShot(0, qApp, [] { new Driver(qApp); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
