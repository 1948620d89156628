// The main window's menu commands: reopening a session, settings, the sessions
// folder and the about box.
#include "support/file_checks.h"
#include "ui/main_window_support.h"

#include "velmar/ui/about_dialog.h"
#include "velmar/ui/review_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>

using namespace velmar;
using namespace velmar::test;

namespace {

// Answers the folder picker with `folder`, or cancels it when `folder` is empty.
ModalAnswers::Answer pick_folder(const QString& folder) {
    return [folder](QWidget* w) {
        auto* picker = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->windowTitle(), "Open a captured session");
        if (folder.isEmpty()) {
            picker->reject();
            return;
        }
        picker->setDirectory(folder);
        picker->selectFile(folder);
        static_cast<QDialog*>(picker)->accept();
    };
}

class Commands : public AppTest {};

TEST_F(Commands, OpenSessionRefusesAFolderWithoutSessionFile) {
    MainWindow& w = open_window();
    QSignalSpy open(&w, &MainWindow::openSessionRequested);
    ASSERT_TRUE(QDir().mkpath(home("sessions")));
    ModalAnswers answers;
    answers.then(pick_folder(home("sessions"))).then(ModalAnswers::press(QMessageBox::Ok));
    w.act_open->trigger();
    ASSERT_EQ(answers.seen().size(), 2u);
    const QString text = answers.seen()[1].text;
    EXPECT_TRUE(text.endsWith(QString::fromUtf8(
        "\n\nThis folder holds no session.json, so it is not a session. Open one of the session_… folders inside "
        "the sessions directory, rather than the directory itself.")));
    EXPECT_EQ(QDir(text.section('\n', 0, 0)).canonicalPath(), QDir(home("sessions")).canonicalPath());
    EXPECT_EQ(text.section('\n', 0, 0), windows_form(text.section('\n', 0, 0)));  // as the operator writes it
    EXPECT_EQ(open.count(), 0);
    EXPECT_EQ(w.status->currentMessage(), "Ready");

    answers.then(pick_folder({}));  // cancelled: nothing happens
    w.open_existing_session();
    EXPECT_EQ(answers.seen().size(), 3u);
    EXPECT_EQ(open.count(), 0);
}

TEST_F(Commands, OpenSessionGoesThroughTheReviewOrTellsTheFailure) {
    MainWindow& w = open_window();
    QSignalSpy open(&w, &MainWindow::openSessionRequested);
    QSignalSpy discarded(&w, &MainWindow::reportDiscarded);

    // A damaged session file: the worker's message under the window's own line.
    const QString broken = home("session_broken");
    ASSERT_TRUE(QDir().mkpath(broken));
    QFile f(broken + "/session.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    ModalAnswers answers;
    answers.then(pick_folder(broken)).then(ModalAnswers::press(QMessageBox::Ok));
    w.open_existing_session();
    EXPECT_EQ(w.status->currentMessage(), QString::fromUtf8("Opening the saved session…"));
    ASSERT_EQ(open.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.seen().size() == 2; }));
    EXPECT_TRUE(answers.seen()[1].text.startsWith("The session could not be opened.\n\n" + open[0][0].toString() +
                                                  "\n\nIt could not be read as a session: "));
    EXPECT_EQ(w.status->currentMessage(), "Session not opened");

    // A real session: the review opens with its steps; cancelling discards it.
    Session session = Session::create(home("sessions"), SessionMeta{{"object", "Well 9"}});
    QImage frame(64, 48, QImage::Format_RGB888);
    frame.fill(Qt::white);
    session.add_frame(frame, "start");
    session.save();
    int rows = 0;
    QString object;
    answers.then(pick_folder(session.directory)).then([&](QWidget* d) {
        auto* review = qobject_cast<ReviewDialog*>(d);
        ASSERT_NE(review, nullptr);
        rows = static_cast<int>(review->row_count());
        object = review->ed_object->text();
        review->reject();
    });
    w.open_existing_session();
    ASSERT_TRUE(QTest::qWaitFor([&] { return discarded.count() == 1; }));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(object, "Well 9");
}

// The first start of the program reports a reopened session with the page orientation
// of the settings file, before any recording or settings change.
TEST_F(Commands, AReopenedSessionIsReportedWithTheSavedOrientation) {
    for (const PageOrientation orientation : {PageOrientation::portrait, PageOrientation::landscape}) {
        const bool portrait = orientation == PageOrientation::portrait;
        SCOPED_TRACE(portrait ? "portrait" : "landscape");
        Settings saved;
        saved.out_dir = home(portrait ? "portrait" : "landscape");
        saved.page_orientation = orientation;
        write_settings(saved);
        Session session = Session::create(saved.out_dir, SessionMeta{{"object", "Well 9"}});
        QImage frame(64, 48, QImage::Format_RGB888);
        frame.fill(Qt::white);
        session.add_frame(frame, "start");
        session.save();

        window.reset();
        const std::size_t shown = desk->file_manager_selections().size();
        MainWindow& w = open_window();
        ModalAnswers answers;
        answers.then(pick_folder(session.directory))
            .then([](QWidget* d) { static_cast<QDialog*>(d)->accept(); })
            .then(ModalAnswers::press(QMessageBox::No));
        w.act_open->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->file_manager_selections().size() > shown; }, 30000))
            << w.status->currentMessage().toStdString();
        const QString pdf = QString::fromStdString(desk->file_manager_selections().back());
        const QByteArray bytes = read_bytes(QDir::fromNativeSeparators(pdf));
        // The page box (cairo writes one for all pages of one size): A4 upright for
        // portrait, on its side for landscape.
        QRegularExpression box(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
        int boxes = 0;
        for (auto m = box.globalMatch(QString::fromLatin1(bytes)); m.hasNext(); ++boxes) {
            const auto page = m.next();
            EXPECT_EQ(page.captured(1).toDouble() < page.captured(2).toDouble(), portrait)
                << page.captured(0).toStdString();
        }
        EXPECT_GE(boxes, 1) << pdf.toStdString();
        EXPECT_EQ(answers.unanswered(), 0);
    }
}

// Paths and error texts in message boxes are shown as they are, never as markup.
TEST_F(Commands, MessageBoxesShowPathsAndErrorsLiterally) {
    MainWindow& w = open_window();
    if (!velmar::test::POSIX_FILES) GTEST_SKIP() << "Windows folder names cannot hold < and >";
    const QString hostile = home("<img src=probe.png><b>bold");
    ASSERT_TRUE(QDir().mkpath(hostile));
    ModalAnswers answers;
    answers.then(pick_folder(hostile)).then(ModalAnswers::press(QMessageBox::Ok));
    w.open_existing_session();
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_TRUE(answers.seen()[1].text.startsWith(hostile + "\n\n")) << answers.seen()[1].text.toStdString();
    EXPECT_EQ(answers.seen()[1].text_format, Qt::PlainText);

    answers.then(ModalAnswers::press(QMessageBox::Ok));
    Q_EMIT w.worker()->sessionOpenFailed(hostile + "\n\nThis session has no captured steps.");
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    Q_EMIT w.worker()->sessionFinished(hostile, 1, "<b>disk</b> full");
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    Q_EMIT w.worker()->sessionStarted(false, "Could not create session folder:\n<i>" + hostile);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.seen().size() == 5u; }));
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(answers.seen()[i].text_format, Qt::PlainText) << answers.seen()[i].text.toStdString();
        EXPECT_TRUE(answers.seen()[i].text.contains(hostile)) << answers.seen()[i].text.toStdString();
    }
}

TEST_F(Commands, OpenSessionIsRefusedWhileRecording) {
    MainWindow& w = open_window();
    Q_EMIT w.worker()->sessionStarted(true, "");
    ModalAnswers answers;
    w.open_existing_session();
    QTest::qWait(30);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_FALSE(w.act_open->isEnabled());
}

TEST_F(Commands, AcceptedSettingsTakeTheWindowsHideDesktopBox) {
    MainWindow& w = open_window();
    w.chk_hide_desktop->setChecked(false);
    QSignalSpy changed(&w, &MainWindow::settingsChanged);
    ModalAnswers answers;
    answers.then([](QWidget* d) {
        auto* dialog = qobject_cast<SettingsDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        dialog->cmb_orientation->setCurrentIndex(1);
        dialog->accept();
    });
    w.open_settings();
    ASSERT_EQ(changed.count(), 1);
    const Settings sent = changed[0][0].value<Settings>();
    EXPECT_FALSE(sent.hide_desktop);
    EXPECT_EQ(sent.page_orientation, PageOrientation::portrait);
    EXPECT_EQ(Settings::load(), sent);
    EXPECT_EQ(w.status->currentMessage(), "Settings updated");

    // Cancel: no write, no request, no status text.
    QFile::remove(config_path());
    answers.then(ModalAnswers::reject());
    w.open_settings();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(settings_file().isEmpty());
}

TEST_F(Commands, SessionsFolderIsCreatedAndOpenedOrTheFailureShown) {
    MainWindow& w = open_window();
    w.settings.out_dir = home("a/b/sessions");
    ModalAnswers answers;
    w.open_sessions_folder();
    EXPECT_TRUE(QDir(home("a/b/sessions")).exists());
    ASSERT_EQ(desk->opened_paths().size(), 1u);
    // Through the file manager's own call (on Windows explorer by its full path, never
    // a ShellExecute that may start one by its bare name), in Windows form.
    const std::string native = QDir::toNativeSeparators(home("a/b/sessions")).toStdString();
    EXPECT_EQ(desk->opened_paths()[0], native);
    EXPECT_EQ(desk->opened_folders(), std::vector<std::string>{native});

    QFile blocker(home("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.settings.out_dir = home("file/sessions/");
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    w.open_sessions_folder();
    ASSERT_EQ(answers.seen().size(), 1u);
    // The folder in Windows form: backslashes on Windows, no trailing separator.
    const QString shown = QDir::toNativeSeparators(home("file/sessions"));
    EXPECT_TRUE(answers.seen()[0].text.startsWith("Could not open " + shown + ".\n\n"))
        << answers.seen()[0].text.toStdString();
    EXPECT_GT(answers.seen()[0].text.size(), ("Could not open " + shown + ".\n\n").size());
    EXPECT_EQ(w.settings.out_dir, home("file/sessions/"));
    EXPECT_EQ(desk->opened_paths().size(), 1u);
}

TEST_F(Commands, AboutShowsTheApplicationIcon) {
    MainWindow& w = open_window();
    bool picture = false;
    ModalAnswers answers;
    answers.then([&](QWidget* d) {
        EXPECT_NE(qobject_cast<AboutDialog*>(d), nullptr);
        for (auto* label : d->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) picture = true;
        }
        static_cast<QDialog*>(d)->reject();
    });
    w.show_about();
    EXPECT_EQ(answers.seen().size(), 1u);
    EXPECT_TRUE(picture);
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_app_tests(argc, argv); }
