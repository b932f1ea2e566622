#pragma once
// Drives modal dialogs in widget tests: the test arranges an action, then calls
// the command that opens the dialog; the action runs inside the dialog's exec().
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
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

// As a user does: types the name (or a full path) into the file dialog's name
// field, which has the focus, and presses its button. (With the focus there,
// typing drops the selection of a file that the dialog offered, and
// selectFile() leaves the field alone.) The dialog reads its folder in the
// background and may fill the name field once that is done, after the test
// typed; so the name is typed again until the field has kept it for a few
// event-loop turns.
inline void acceptWithName(QFileDialog* dialog, const QString& name)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }));
    QElapsedTimer waited;
    waited.start();
    for (int steady = 0; steady < 5 && waited.elapsed() < 3000;) {
        if (edit->text() != name) {
            edit->setText(name);
            steady = 0;
        } else {
            ++steady;
        }
        QTest::qWait(10);
    }
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept() is protected
}

inline QString offeredName(QFileDialog* dialog)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? edit->text() : QStringLiteral("<no name field>");
}

} // namespace tarvel::test
