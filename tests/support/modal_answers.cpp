#include "support/modal_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace velmar::test {

ModalAnswers::ModalAnswers() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswers::poll);
    timer_.start();
}

ModalAnswers& ModalAnswers::then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
}

ModalAnswers::Answer ModalAnswers::press(QMessageBox::StandardButton button) {
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->button(button)) {
            box->button(button)->click();
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            d->reject();
        }
    };
}

ModalAnswers::Answer ModalAnswers::accept() {
    return [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
    };
}

ModalAnswers::Answer ModalAnswers::reject() {
    return [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    };
}

void ModalAnswers::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == last_ || !modal->isVisible()) return;
    last_ = modal;
    Seen s;
    s.class_name = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        s.text = box->text();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        s.text_format = box->textFormat();
    }
    seen_.push_back(s);
    if (answers_.empty()) {
        ++unanswered_;
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        return;
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(modal);
}

}  // namespace velmar::test
