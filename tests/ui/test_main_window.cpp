// Start-up, layout, the worker link and the recording road of the main window,
// with the real worker on its thread and the fake desktop.
#include "ui/main_window_support.h"

#include "velmar/ui/review_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <thread>

using namespace velmar;
using namespace velmar::test;

namespace {

void write_png(const QString& path, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "PNG"));
}

void write_file(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ApplicationIcon, FilesOfTheFolderInTheirOrder) {
    const struct {
        QList<int> pngs;
        bool ico;
        QList<int> sizes;  // expected PNG entries; none: the .ico or nothing
        bool null;
    } cases[] = {
        {{16, 24, 32, 48, 64, 128, 256}, true, {16, 24, 32, 48, 64, 128, 256}, false},
        {{32}, true, {32}, false},
        {{}, true, {}, false},
        {{}, false, {}, true},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        for (int size : c.pngs) write_png(dir.filePath(QStringLiteral("icon-%1.png").arg(size)), size);
        if (c.ico) write_file(dir.filePath("icon.ico"));
        const QIcon icon = application_icon_in(dir.path());
        EXPECT_EQ(icon.isNull(), c.null);
        QList<QSize> expected;
        for (int n : c.sizes) expected << QSize(n, n);
        if (!expected.isEmpty()) {
            EXPECT_EQ(icon.availableSizes(), expected);
        }
    }
}

TEST(ApplicationIcon, OnlyExistenceOfAPngFileIsTested) {
    QTemporaryDir dir;
    write_file(dir.filePath("icon-48.png"), "not a picture");
    QImage ico(16, 16, QImage::Format_ARGB32);
    ico.fill(Qt::red);
    ASSERT_TRUE(ico.save(dir.filePath("icon.ico"), "PNG"));  // a picture under the fallback's name
    // The unreadable PNG still counts, so the fallback is not used: no picture at all.
    EXPECT_FALSE(application_icon_in(dir.path()).isNull());
    EXPECT_TRUE(application_icon_in(dir.path()).pixmap(16, 16).isNull());
}

TEST(ApplicationIcon, FallsBackToTheBuiltInIcons) {
    // The test executable's folder holds no icon files.
    const QIcon icon = application_icon();
    EXPECT_EQ(icon.availableSizes().size(), 7);
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
}

// A Qt without QLibrary (the Windows program's) has no plugin folders to restrict: the
// Windows suite's Velmar.exe check plants plugins and shows that none loads.
#if QT_CONFIG(library)
TEST(QtPlugins, AStaticBuildTakesNoPluginFromAnyFolder) {
    // As Qt sets it up: the program's own folder first, where anyone may drop a plugin.
    const QStringList before = QCoreApplication::libraryPaths();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    velmar::restrict_qt_plugins();
#ifdef QT_STATIC
    EXPECT_EQ(QCoreApplication::libraryPaths(), QStringList{});
#else
    // A shared Qt finds its platform plugin in its own folders: they stay.
    EXPECT_TRUE(QCoreApplication::libraryPaths().contains(QCoreApplication::applicationDirPath()));
#endif
    QCoreApplication::setLibraryPaths(before);
}
#endif

class MainWindowTest : public AppTest {};

TEST_F(MainWindowTest, EnglishLayoutIsFoundByItsLanguage) {
    const struct {
        std::vector<platform::Hkl> installed;
        std::optional<platform::Hkl> expected;
    } cases[] = {
        {{0x04070407, 0xF0020409}, 0xF0020409},  // German first, English (US) second: the whole handle
        {{0x08090809}, std::nullopt},            // English (UK) only
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        desk->set_keyboard_layouts(c.installed);
        EXPECT_EQ(english_keyboard_layout(), c.expected);
    }
}

TEST_F(MainWindowTest, ActivationAsksForTheEnglishLayout) {
    desk->set_keyboard_layouts({0x04070407, 0x04090409});
    MainWindow& w = open_window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desk->posted_lang_requests().empty(); }));
    const auto requests = desk->posted_lang_requests();
    EXPECT_EQ(requests.back().first, static_cast<platform::Hwnd>(w.winId()));
    EXPECT_EQ(requests.back().second, 0x04090409u);

    // Other change events post nothing.
    const auto before = requests.size();
    w.setWindowTitle("other");
    QEvent change(QEvent::FontChange);
    QApplication::sendEvent(&w, &change);
    EXPECT_EQ(desk->posted_lang_requests().size(), before);
}

TEST_F(MainWindowTest, StartsIdleWithItsLayoutAndMenus) {
    Settings s;
    s.hide_desktop = false;
    write_settings(s);
    const QByteArray file = settings_file();
    QSignalSpy changed(&open_window(), &MainWindow::settingsChanged);
    MainWindow& w = *window;

    EXPECT_EQ(w.windowTitle(), "Velmar 0.19.1");
    EXPECT_EQ(w.minimumWidth(), 460);
    EXPECT_TRUE(w.btn_start->isEnabled());
    for (QPushButton* b : {w.btn_pause, w.btn_shot, w.btn_stop}) EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(w.btn_stop->text(), QString::fromUtf8("Stop → Review"));
    EXPECT_EQ(w.status->currentMessage(), "Ready");
    EXPECT_FALSE(w.chk_hide_desktop->isChecked());
    EXPECT_EQ(w.chk_hide_desktop->text(), "Hide desktop (keep application windows only)");
    EXPECT_EQ(settings_file(), file);  // building the window writes nothing
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(w.thread->isRunning());
    EXPECT_EQ(w.worker()->thread(), w.thread);

    QStringList items;
    for (QAction* menu : w.menuBar()->actions()) {
        items << menu->text();
        for (QAction* a : menu->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    }
    EXPECT_EQ(items, (QStringList{"&File", QString::fromUtf8("&Open session…"), "Open sessions &folder", "-",
                                  QString::fromUtf8("&Settings…"), "-", "E&xit", "&Help", "&About Velmar"}));
    EXPECT_EQ(w.act_open->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_TRUE(w.act_open->statusTip().startsWith("Reopen a session captured earlier"));
}

TEST_F(MainWindowTest, GeometryIsSavedAtCloseAndRestoredAtStart) {
    MainWindow& first = open_window();
    first.show();
    first.setGeometry(120, 90, 640, 420);
    QApplication::processEvents();
    const QByteArray geometry = first.saveGeometry();
    const QRect rect = first.geometry();
    first.close();
    const Settings saved = Settings::load();
    ASSERT_FALSE(saved.window_state.isEmpty());
    EXPECT_EQ(saved.window_state, QString::fromLatin1(geometry.toBase64()));
    EXPECT_FALSE(first.thread->isRunning());

    MainWindow& second = open_window();
    second.show();
    QApplication::processEvents();
    EXPECT_EQ(second.geometry(), rect);

    // Unusable texts leave Qt's geometry and the setting alone.
    for (const QString& state : {QStringLiteral("%%% not base64"), QString::fromUtf8("AdnQy\u00e9wADAA")}) {
        Settings s = Settings::load();
        s.window_state = state;
        write_settings(s);
        MainWindow& w = open_window();
        EXPECT_GE(w.width(), 460);
        EXPECT_EQ(Settings::load().window_state, state);
    }
}

// A whole recording: start, pause, snapshot, stop, review, report, open the folder.
TEST_F(MainWindowTest, RecordingRoadThroughReviewToTheReport) {
    desk->add_window({.pid = 77, .title = "Configurator", .rect = {100, 50, 900, 650}});
    MainWindow& w = open_window();
    // On Windows the default sessions folder lies in the profile's Documents, whatever HOME says.
    w.settings.out_dir = home("sessions");
    ASSERT_EQ(w.cmb_source->currentIndex(), 1);
    w.chk_hide_desktop->setChecked(false);
    w.ed_object->setText("  Well 7 ");
    w.ed_device->setText("Gauge");

    QSignalSpy start(&w, &MainWindow::startRequested);
    QSignalSpy pause(&w, &MainWindow::pauseRequested);
    QSignalSpy shot(&w, &MainWindow::snapshotRequested);
    QSignalSpy stop(&w, &MainWindow::stopRequested);
    QSignalSpy report(&w, &MainWindow::reportRequested);

    w.btn_start->click();
    EXPECT_FALSE(w.btn_start->isEnabled());
    EXPECT_FALSE(w.running);
    ASSERT_EQ(start.count(), 1);
    const SessionMeta meta = start[0][0].value<SessionMeta>();
    EXPECT_EQ(meta.dump(), R"({"object":"Well 7","device":"Gauge","operator":""})");
    EXPECT_EQ(start[0][1].value<SourceKind>(), SourceKind::screen);
    EXPECT_EQ(start[0][2].toLongLong(), 1);
    EXPECT_FALSE(start[0][3].value<Settings>().hide_desktop);
    EXPECT_EQ(w.ed_object->text(), "  Well 7 ");

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.running; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.status->currentMessage().startsWith("Steps: "); }));
    EXPECT_EQ(w.status->currentMessage(), QString::fromUtf8("Steps: 1  ·  initial frame saved"));
    for (QWidget* off : std::initializer_list<QWidget*>{w.btn_start, w.cmb_source, w.chk_hide_desktop, w.ed_object})
        EXPECT_FALSE(off->isEnabled());
    EXPECT_FALSE(w.act_open->isEnabled());

    w.btn_pause->click();
    EXPECT_EQ(w.btn_pause->text(), "Resume");
    w.btn_shot->click();  // also while paused
    w.btn_pause->click();
    EXPECT_EQ(w.btn_pause->text(), "Pause");
    w.btn_pause->click();  // the recording ends while paused
    ASSERT_EQ(pause.count(), 3);
    EXPECT_TRUE(pause[0][0].toBool());
    EXPECT_FALSE(pause[1][0].toBool());
    EXPECT_EQ(shot.count(), 1);
    QSignalSpy steps(w.worker(), &CaptureWorker::stepsChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& args : steps) {
            if (args[1].toString() == "manual snapshot") return true;
        }
        return false;
    }));

    // The review: untick the first step, add a note, create the report; then "No"
    // to opening the PDF shows it in the file manager.
    QStringList review_seen;
    ModalAnswers answers;
    answers
        .then([&](QWidget* d) {
            auto* review = qobject_cast<ReviewDialog*>(d);
            ASSERT_NE(review, nullptr);
            EXPECT_FALSE(w.running);
            EXPECT_TRUE(w.btn_start->isEnabled());
            EXPECT_EQ(w.btn_pause->text(), "Pause");
            EXPECT_FALSE(w.btn_pause->isEnabled());
            review->row_widget(0)->set_included(false);
            review->ed_note->setText(" first run ");
            review->ed_device->setText("Gauge II");
            review->accept();
        })
        .then(ModalAnswers::press(QMessageBox::No));
    w.btn_stop->click();
    EXPECT_FALSE(w.btn_stop->isEnabled());
    EXPECT_EQ(w.status->currentMessage(), QString::fromUtf8("Preparing the captured steps…"));
    EXPECT_EQ(stop.count(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return report.count() == 1; }, 10000));
    const auto selection = report[0][0].value<QList<StepEdit>>();
    ASSERT_EQ(selection.size(), 1);
    EXPECT_EQ(selection[0].index, 2);
    EXPECT_EQ(report[0][1].value<SessionMeta>().dump(),
              R"({"object":"Well 7","device":"Gauge II","operator":"","note":"first run"})");
    EXPECT_FALSE(report[0][2].toBool());
    EXPECT_EQ(w.ed_device->text(), "Gauge II");

    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.seen().size() == 2; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desk->file_manager_selections().empty(); }));
    const QString pdf = QString::fromStdString(desk->file_manager_selections().at(0));
    EXPECT_TRUE(pdf.endsWith(".pdf"));
    // Explorer is handed the report in Windows form (it takes no forward slashes), and
    // the report lies in this test's own folder, not in the user's Documents.
    EXPECT_EQ(pdf, QDir::toNativeSeparators(pdf));
    EXPECT_TRUE(pdf.startsWith(QDir::toNativeSeparators(home("sessions")))) << pdf.toStdString();
    EXPECT_EQ(w.status->currentMessage(), "Done: " + pdf);
    const auto& question = answers.seen().at(1);
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.title, "Velmar 0.19.1");
    EXPECT_TRUE(question.text.startsWith("Report ready: 1 steps, ")) << question.text.toStdString();
    EXPECT_TRUE(question.text.endsWith(" MB.\n\n" + pdf + "\n\nOpen the PDF?")) << question.text.toStdString();
    EXPECT_TRUE(desk->opened_paths().empty());
    EXPECT_EQ(answers.unanswered(), 0);
}

TEST_F(MainWindowTest, RefusedStartEnablesStartAgain) {
    auto& app = desk->add_window({.pid = 77, .title = "Configurator", .rect = {100, 50, 900, 650}});
    app.minimized = true;
    Settings s;
    s.last_source = "window:Configurator";
    write_settings(s);
    MainWindow& w = open_window();
    ASSERT_EQ(w.cmb_source->currentText(), "Configurator");
    ModalAnswers answers;
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    w.btn_start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.seen().size() == 1; }));
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.seen()[0].text,
              "Could not capture the selected window.\nMake sure it is not minimized, then press Refresh.");
    EXPECT_TRUE(w.btn_start->isEnabled());
    EXPECT_FALSE(w.running);
    EXPECT_EQ(w.status->currentMessage(), QString::fromUtf8("Starting…"));
}

TEST_F(MainWindowTest, StartWithoutASourceWarnsAndSendsNothing) {
    desk->set_enum_fails(true);
    desk->set_monitors({});
    MainWindow& w = open_window();
    w.cmb_source->setCurrentIndex(-1);
    QSignalSpy start(&w, &MainWindow::startRequested);
    ModalAnswers answers;
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    const Settings before = w.settings;
    w.btn_start->click();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].text, "Select a capture source first.");
    EXPECT_EQ(start.count(), 0);
    EXPECT_TRUE(w.btn_start->isEnabled());
    EXPECT_EQ(w.settings, before);
}

TEST_F(MainWindowTest, ReviewWithoutStepsOrCancelledIsDiscarded) {
    MainWindow& w = open_window();
    QSignalSpy discarded(&w, &MainWindow::reportDiscarded);
    QSignalSpy report(&w, &MainWindow::reportRequested);
    ModalAnswers answers;
    answers.then(ModalAnswers::press(QMessageBox::Ok));
    Q_EMIT w.worker()->reviewReady("/data/session_x", {}, SessionMeta::object());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Information);
    // A reopened session's folder comes as the folder picker gave it: shown in Windows form.
    EXPECT_EQ(answers.seen()[0].text, "No steps were captured, so there is nothing to report.\n\n" +
                                          QDir::toNativeSeparators("/data/session_x"));
    EXPECT_EQ(w.status->currentMessage(), "Nothing captured");
    EXPECT_EQ(discarded.count(), 1);

    answers.then(ModalAnswers::reject());
    nlohmann::ordered_json step = {{"index", 1}, {"timestamp", "2024-05-01T10:00:00"}, {"image", "none.png"}};
    Q_EMIT w.worker()->reviewReady("/data/session_x", {step}, SessionMeta::object());
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].class_name, "velmar::ReviewDialog");
    EXPECT_EQ(w.status->currentMessage(), "Report cancelled; frames kept");
    EXPECT_EQ(discarded.count(), 2);
    EXPECT_EQ(report.count(), 0);
}

TEST_F(MainWindowTest, ReportAnswers) {
    MainWindow& w = open_window();
    ModalAnswers answers;

    answers.then(ModalAnswers::press(QMessageBox::Ok));
    Q_EMIT w.worker()->sessionFinished("/data/session_x", 3, "disk full");
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Critical);
    // Paths in Windows form on Windows.
    EXPECT_EQ(answers.seen()[0].text, "Screenshots were saved to:\n" + QDir::toNativeSeparators("/data/session_x") +
                                          "\n\nBut the PDF could not be generated:\ndisk full");
    EXPECT_EQ(w.status->currentMessage(), "Report failed; screenshots kept");

    const struct {
        qint64 bytes;  // -1: no file
        const char* size;
    } sizes[] = {{3670016, "3.5 MB"}, {1572864, "1.5 MB"}, {52428, "0.0 MB"}, {-1, "unknown size"}};
    for (const auto& c : sizes) {
        const QString pdf = home("report.pdf");
        QFile::remove(pdf);
        if (c.bytes >= 0) {
            QFile f(pdf);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.bytes));
        }
        answers.then(ModalAnswers::press(QMessageBox::Yes));
        Q_EMIT w.worker()->sessionFinished(pdf, 2, "");
        EXPECT_EQ(answers.seen().back().text, QStringLiteral("Report ready: 2 steps, %1.\n\n%2\n\nOpen the PDF?")
                                                  .arg(c.size, QDir::toNativeSeparators(pdf)));
        EXPECT_EQ(answers.seen().back().buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(desk->opened_paths().back(), QDir::toNativeSeparators(pdf).toStdString());
    }
    EXPECT_TRUE(desk->file_manager_selections().empty());
}

TEST_F(MainWindowTest, AReviewOfferedAgainOpensAfterTheFailureIsTold) {
    MainWindow& w = open_window();
    QSignalSpy report(&w, &MainWindow::reportRequested);
    nlohmann::ordered_json step = {{"index", 1},
                                   {"timestamp", "2024-05-01T10:00:00"},
                                   {"image", "none.png"},
                                   {"comment", "typed before the disk filled"},
                                   {"included", true}};
    SessionMeta meta = SessionMeta::object();
    meta["note"] = "kept note";
    QPointer<QWidget> told;
    bool review_over_the_message = true;
    ModalAnswers answers;
    answers
        .then([&](QWidget* box) {
            told = box;
            // The worker's second answer arrives while the first is still shown.
            Q_EMIT w.worker()->reviewReady("/data/session_x", {step}, meta);
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        })
        .then([&](QWidget* d) {
            review_over_the_message = told && told->isVisible();
            auto* review = qobject_cast<ReviewDialog*>(d);
            ASSERT_NE(review, nullptr);
            EXPECT_EQ(review->row_widget(0)->comment(), "typed before the disk filled");
            EXPECT_EQ(review->ed_note->text(), "kept note");
            review->accept();
        });
    Q_EMIT w.worker()->sessionFinished("/data/session_x", 1, "The session file could not be saved");
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.count() == 1; }));
    EXPECT_FALSE(review_over_the_message);
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answers.seen()[1].class_name, "velmar::ReviewDialog");
    EXPECT_EQ(report[0][0].value<QList<StepEdit>>().at(0).comment, "typed before the disk filled");
    EXPECT_EQ(answers.unanswered(), 0);
}

TEST_F(MainWindowTest, StatusMessagesOfTheWorkerStay) {
    MainWindow& w = open_window();
    Q_EMIT w.worker()->statusMessage("Paused");
    EXPECT_EQ(w.status->currentMessage(), "Paused");
    QTest::qWait(50);
    EXPECT_EQ(w.status->currentMessage(), "Paused");
}

// A held message fits the status line of the window at its default size, and the step
// texts of the next ticks do not hide it: a new step, another message or ten seconds do.
TEST_F(MainWindowTest, AHeldMessageFitsAndStaysReadable) {
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // QStatusBar draws its message from 6 px in to 12 px before the right edge, or to the size grip.
    const QSizeGrip* grip = w.status->findChild<QSizeGrip*>();
    const int right = grip && grip->isVisible() ? grip->x() : w.status->width() - 12;
    const QString hook = QString::fromLatin1(HOOK_REINSTALLED);
    EXPECT_LE(QFontMetrics(w.status->font()).horizontalAdvance(hook), right - 6) << "window width " << w.width();

    CaptureWorker* worker = w.worker();
    const auto shown = [&] { return w.status->currentMessage(); };
    Q_EMIT worker->stepsChanged(3, "no change (0 of 120 pixels)");
    Q_EMIT worker->statusMessage(hook, true);
    Q_EMIT worker->stepsChanged(3, "no change (5 of 120 pixels)");
    EXPECT_EQ(shown(), hook);
    ASSERT_TRUE(w.status_hold->isActive());
    EXPECT_GE(w.status_hold->interval(), 10000);
    w.status_hold->start(0);  // the ten seconds are over
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.status_hold->isActive(); }, 5000));
    EXPECT_EQ(shown(), QString::fromUtf8("Steps: 3  ·  no change (5 of 120 pixels)"));

    Q_EMIT worker->statusMessage(hook, true);
    Q_EMIT worker->stepsChanged(4, "manual snapshot");
    EXPECT_EQ(shown(), QString::fromUtf8("Steps: 4  ·  manual snapshot"));
    Q_EMIT worker->stepsChanged(4, "no change (1 of 120 pixels)");
    EXPECT_EQ(shown(), QString::fromUtf8("Steps: 4  ·  no change (1 of 120 pixels)"));

    Q_EMIT worker->statusMessage(hook, true);
    Q_EMIT worker->stepsChanged(4, "no change (2 of 120 pixels)");
    Q_EMIT worker->statusMessage("Paused");
    EXPECT_EQ(shown(), "Paused");
    EXPECT_FALSE(w.status_hold->isActive());  // the old step text does not come back over it
}

TEST_F(MainWindowTest, CloseQuestionDuringARecording) {
    MainWindow& w = open_window();
    w.show();
    QSignalSpy stop(&w, &MainWindow::stopRequested);
    QSignalSpy shutdown(&w, &MainWindow::shutdownRequested);
    Q_EMIT w.worker()->sessionStarted(true, "");  // the window's side of a running recording
    ASSERT_TRUE(w.running);

    ModalAnswers answers;
    answers.then(ModalAnswers::press(QMessageBox::Cancel));
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(stop.count(), 0);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].text,
              QString::fromUtf8("A session is being recorded.\n\nYes — stop it and review the captured steps.\n"
                                "No — close now; the frames stay on disk without a report."));
    EXPECT_EQ(answers.seen()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

    answers.then(ModalAnswers::press(QMessageBox::Yes));
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(stop.count(), 1);
    EXPECT_TRUE(w.btn_stop->isEnabled());
    EXPECT_EQ(shutdown.count(), 0);

    answers.then(ModalAnswers::press(QMessageBox::No));
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(shutdown.count(), 1);
    EXPECT_TRUE(w.thread->isFinished());
    EXPECT_FALSE(Settings::load().window_state.isEmpty());
}

// Closed while a report is being built: the window is gone when the worker finishes
// it, so nothing is asked (no one is left to answer, and the program could not end)
// and nothing is opened.
TEST_F(MainWindowTest, AReportFinishedAfterTheCloseIsNotAnnounced) {
    MainWindow& w = open_window();
    w.show();
    ModalAnswers answers;
    // The worker's answers, sent from another thread as the worker's thread sends them:
    // they reach the window after its close, which waited for that thread.
    const QString pdf = home("report.pdf");
    std::thread([&] {
        Q_EMIT w.worker()->sessionFinished(pdf, 2, "");
        Q_EMIT w.worker()->sessionFinished(pdf, 2, "disk full");
    }).join();
    ASSERT_TRUE(w.close());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(desk->opened_paths().empty());
    EXPECT_TRUE(desk->file_manager_selections().empty());
}

TEST_F(MainWindowTest, ExitClosesIdleWithoutAQuestion) {
    MainWindow& w = open_window();
    w.show();
    QSignalSpy shutdown(&w, &MainWindow::shutdownRequested);
    ModalAnswers answers;
    QAction* exit = nullptr;
    for (QAction* a : w.menuBar()->actions().at(0)->menu()->actions()) {
        if (a->text() == "E&xit") exit = a;
    }
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(shutdown.count(), 1);
    EXPECT_TRUE(answers.seen().empty());
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_app_tests(argc, argv); }
