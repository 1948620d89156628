#pragma once
// Answers the modal dialogs and message boxes that a tested code path opens, so that
// no exec() blocks a test. Answers are used in order, one per modal widget that
// becomes active; a modal widget without an answer left is rejected and counted.
//
//   velmar::test::ModalAnswers answers;
//   answers.then(ModalAnswers::press(QMessageBox::Yes));
//   window.close();
//   EXPECT_EQ(answers.seen().at(0).text, "...");

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace velmar::test {

class ModalAnswers : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    struct Seen {
        QString class_name;
        QString title;
        QString text;                                  // message boxes only
        QMessageBox::Icon icon = QMessageBox::NoIcon;  // message boxes only
        QMessageBox::StandardButtons buttons;          // message boxes only
        Qt::TextFormat text_format = Qt::AutoText;     // message boxes only
    };

    ModalAnswers();

    ModalAnswers& then(Answer answer);
    // Clicks the message box's standard button.
    static Answer press(QMessageBox::StandardButton button);
    static Answer accept();
    static Answer reject();

    const std::vector<Seen>& seen() const { return seen_; }
    int unanswered() const { return unanswered_; }
    int pending() const { return static_cast<int>(answers_.size()); }

private:
    void poll();

    QTimer timer_;
    QPointer<QWidget> last_;
    std::deque<Answer> answers_;
    std::vector<Seen> seen_;
    int unanswered_ = 0;
};

}  // namespace velmar::test
