#pragma once
// Answers modal dialogs in widget tests: while a ModalResponder lives, every
// modal widget of type T that comes up is handed to its action, which is to
// close it (accept, reject or a button click).
#include <QApplication>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tarvel::test {

template <typename T>
class ModalResponder {
public:
    explicit ModalResponder(std::function<void(T*)> action) : act(std::move(action))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible())
                return;
            ++answered;
            act(w);
        });
        timer.start();
    }
    // How many dialogs were answered.
    int count() const { return answered; }

private:
    std::function<void(T*)> act;
    QTimer timer;
    int answered = 0;
};

// Closes every message box with OK and keeps its text.
class MessageBoxCatcher {
public:
    MessageBoxCatcher()
        : responder([this](QMessageBox* box) {
              texts << box->text();
              if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                  ok->click();
              else
                  box->reject();
          })
    {
    }
    QStringList texts;

private:
    ModalResponder<QMessageBox> responder;
};

} // namespace tarvel::test
