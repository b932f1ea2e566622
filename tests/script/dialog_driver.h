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
// name (or a full path) and presses the dialog's button. (selectFile() leaves
// the name field alone while it has the focus.)
// The dialog returns the files selected in its list over the typed name, and
// it drops an offered name's selection for a typed one only while the name
// field has the focus. Its folder is read in the background, so the offered
// file may be selected, or the name field filled, after the test typed. The
// name is therefore typed again until, for a few event-loop turns in a row,
// the field holds it and the dialog would return it; the button is pressed
// right after that check, with no event in between.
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 5000)) << "the name field never had the focus";
    const QString typed = QFileInfo(name).fileName();
    auto returnsTyped = [&] {
        const QStringList files = dialog->selectedFiles();
        if (files.size() != 1)
            return false;
        const QString got = QFileInfo(files.front()).fileName();
        return got == typed || got == typed + u'.' + dialog->defaultSuffix();
    };
    QElapsedTimer waited;
    waited.start();
    for (int steady = 0; waited.elapsed() < 5000; QTest::qWait(10)) {
        if (edit->text() == name && returnsTyped()) {
            if (++steady == 5)
                break;
            continue;
        }
        steady = 0;
        // The same text again would change nothing: the dialog reacts to edits.
        edit->clear();
        edit->setText(name);
    }
    if (edit->text() != name || !returnsTyped()) {
        ADD_FAILURE() << "typed " << name.toStdString() << ", the dialog would return "
                      << dialog->selectedFiles().join(u',').toStdString();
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
