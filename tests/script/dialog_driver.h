#pragma once
// Drives modal dialogs in widget tests: the test arranges an action, then calls
// the command that opens the dialog; the action runs inside the dialog's exec().
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarvel::test {

// Runs `act` on the first modal dialog of type T that opens within 5 s. A
// dialog that never opens fails the test instead of blocking it.
template <typename T>
void whenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->deleteLater();
            act(d);
        } else if (started->elapsed() > 5000) {
            timer->deleteLater();
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " opened";
        }
    });
    timer->start(10);
}

// As a user does: puts the focus into the file dialog's name field, types the
// name (or a full path) and presses the dialog's button.
// The dialog returns the files selected in its list over the typed name. It
// selects the offered file when it is shown, and it drops that selection for
// a typed name only while the name field has the focus; without the focus it
// also writes the selected file's name back into the field. A dialog just
// shown becomes the active window only when the window system's activation
// has been handled, which under load can come after the first turns of the
// event loop; so the name is typed once the field has the focus, and the
// button is pressed only if the dialog would return the typed name.
inline void acceptWithName(QFileDialog* dialog, const QString& name)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        ADD_FAILURE() << "the file dialog has no name field";
        dialog->reject();
        return;
    }
    dialog->activateWindow();
    edit->setFocus();
    if (!QTest::qWaitFor([&] { return edit->hasFocus(); }, 5000)) {
        ADD_FAILURE() << "the file dialog's name field never had the focus";
        dialog->reject();
        return;
    }
    // The same text again would change nothing: the dialog reacts to edits.
    edit->clear();
    edit->setText(name);
    const QStringList files = dialog->selectedFiles();
    const QString typed = QFileInfo(name).fileName();
    const QString got = files.size() == 1 ? QFileInfo(files.front()).fileName() : QString();
    if (got != typed && got != typed + u'.' + dialog->defaultSuffix()) {
        ADD_FAILURE() << "typed " << name.toStdString() << ", the dialog would return "
                      << files.join(u',').toStdString();
        dialog->reject();
        return;
    }
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept() is protected
}

inline QString offeredName(QFileDialog* dialog)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? edit->text() : QStringLiteral("<no name field>");
}

} // namespace tarvel::test
