// The capture worker on a worker thread of its own, wired as the main window wires it:
// requests and answers cross the threads as queued signals, and the timer ticks there.
#include "velmar/worker/capture_worker.h"

#include "velmar/actions/action_tracker.h"

#include "support/fake_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;

// Readable failures for the signal arguments the spies keep.
void PrintTo(const QVariant& v, std::ostream* os) { *os << '"' << v.toString().toStdString() << '"'; }

// The main window's side: request signals in, answers collected on this thread.
class Window : public QObject {
    Q_OBJECT

public:
    explicit Window(CaptureWorker* w) {
        connect(this, &Window::startRequested, w, &CaptureWorker::start_session);
        connect(this, &Window::stopRequested, w, &CaptureWorker::stop_session);
        connect(this, &Window::reportRequested, w, &CaptureWorker::generate_report);
        connect(this, &Window::reportDiscarded, w, &CaptureWorker::discard_report);
        connect(this, &Window::openSessionRequested, w, &CaptureWorker::open_session);
        connect(this, &Window::snapshotRequested, w, &CaptureWorker::manual_shot);
        connect(this, &Window::pauseRequested, w, &CaptureWorker::set_paused);
        connect(this, &Window::settingsChanged, w, &CaptureWorker::update_settings);
        connect(this, &Window::shutdownRequested, w, &CaptureWorker::shutdown);
        connect(w, &CaptureWorker::statusMessage, this, &Window::statusMessage);
        connect(w, &CaptureWorker::stepsChanged, this, &Window::stepsChanged);
        connect(w, &CaptureWorker::sessionStarted, this, &Window::sessionStarted);
        connect(w, &CaptureWorker::reviewReady, this, &Window::reviewReady);
        connect(w, &CaptureWorker::sessionFinished, this, &Window::sessionFinished);
        connect(w, &CaptureWorker::sessionOpenFailed, this, &Window::sessionOpenFailed);
    }

Q_SIGNALS:
    void startRequested(const velmar::SessionMeta& meta, velmar::SourceKind kind, qint64 id, const velmar::Settings& s);
    void stopRequested();
    void reportRequested(const QList<velmar::StepEdit>& selection, const velmar::SessionMeta& meta, bool compress);
    void reportDiscarded();
    void openSessionRequested(const QString& directory);
    void snapshotRequested();
    void pauseRequested(bool paused);
    void settingsChanged(const velmar::Settings& s);
    void shutdownRequested();

    void statusMessage(const QString& text);
    void stepsChanged(int count, const QString& detail);
    void sessionStarted(bool ok, const QString& error);
    void reviewReady(const QString& folder, const velmar::StepRecords& steps, const velmar::SessionMeta& meta);
    void sessionFinished(const QString& path, int count, const QString& error);
    void sessionOpenFailed(const QString& message);
};

namespace {

constexpr Rect APP_RECT{100, 50, 900, 650};

// A configurator of sorts: a light window with a title band and one button, so that
// a report has a picture to show and a place to mark.
Pixels configurator_picture() {
    Pixels p = solid_pixels(800, 600, 236, 236, 236);
    auto fill = [&](int l, int t, int r, int b, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        for (int y = t; y < b; ++y) {
            for (int x = l; x < r; ++x) {
                std::uint8_t* px = &p.bytes[static_cast<std::size_t>((y * p.width + x) * 4)];
                px[0] = blue;
                px[1] = green;
                px[2] = red;
            }
        }
    };
    fill(0, 0, 800, 40, 40, 70, 120);        // title band
    fill(180, 180, 280, 220, 90, 90, 90);    // the "Apply" button, (280, 230) on screen
    fill(40, 300, 760, 560, 255, 255, 255);  // a panel
    return p;
}

class WorkerThread : public ::testing::Test {
protected:
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    QTemporaryDir tmp;
    QThread thread;
    CaptureWorker* worker = new CaptureWorker;
    Window window{worker};
    QSignalSpy status{&window, &Window::statusMessage};
    QSignalSpy steps{&window, &Window::stepsChanged};
    QSignalSpy started{&window, &Window::sessionStarted};
    QSignalSpy review{&window, &Window::reviewReady};
    QSignalSpy finished{&window, &Window::sessionFinished};
    Hwnd app = 0;

    void SetUp() override {
        app = desk->add_window({.pid = 1000, .title = "Setup", .rect = APP_RECT}).hwnd;
        desk->set_foreground(app);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    void TearDown() override {
        Q_EMIT window.shutdownRequested();
        thread.quit();
        ASSERT_TRUE(thread.wait(5000));
    }

    Settings settings() const {
        Settings s;
        s.out_dir = tmp.filePath("sessions");
        s.tick_seconds = 0.02;
        return s;
    }
    qsizetype seen = 0;
    // Waits for an answer with this detail after the one found last; ticks keep coming.
    bool steps_say(const QString& detail) {
        return QTest::qWaitFor(
            [&] {
                for (; seen < steps.size(); ++seen) {
                    if (steps.at(seen).at(1).toString() == detail) return ++seen, true;
                }
                return false;
            },
            5000);
    }
    // Asked on the worker's own thread.
    int pending_clicks() {
        int n = -1;
        QMetaObject::invokeMethod(
            worker, [&] { n = worker->tracker() ? worker->tracker()->pending() : -1; }, Qt::BlockingQueuedConnection);
        return n;
    }
    int count_of_last_found() const { return steps.at(seen - 1).at(0).toInt(); }
};

TEST_F(WorkerThread, RecordsOnItsTimerAndAnswersEveryRequest) {
    Q_EMIT window.startRequested(SessionMeta{{"object", "Well 7"}, {"device", "Pump"}, {"operator", "Ann"}},
                                 SourceKind::screen, 1, settings());
    ASSERT_TRUE(started.wait(5000));
    EXPECT_EQ(started.last(), (QVariantList{true, QString()}));
    ASSERT_TRUE(steps_say("no change (0 of 120 pixels)"));  // the timer ticks
    EXPECT_EQ(steps.first(), (QVariantList{1, "initial frame saved"}));

    // A new window of the program changes the frame at the next tick.
    desk->add_window({.pid = 1000, .title = "Options", .rect = {300, 200, 500, 400}, .color = {20, 20, 20}});
    ASSERT_TRUE(steps_say("40,000 pixels changed"));
    EXPECT_EQ(count_of_last_found(), 2);

    Q_EMIT window.pauseRequested(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 5000));
    EXPECT_EQ(status.last().at(0), "Paused");
    Q_EMIT window.snapshotRequested();
    ASSERT_TRUE(steps_say("manual snapshot"));
    EXPECT_EQ(count_of_last_found(), 3);

    // A second start is refused while this one runs.
    Q_EMIT window.startRequested(SessionMeta::object(), SourceKind::screen, 1, settings());
    ASSERT_TRUE(started.wait(5000));
    EXPECT_EQ(started.last(), (QVariantList{false, "Stop the running capture first"}));

    Q_EMIT window.stopRequested();
    ASSERT_TRUE(review.wait(5000));
    const QString folder = review.last().at(0).toString();
    const auto records = review.last().at(1).value<StepRecords>();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.at(1)["reason"], "change");
    EXPECT_EQ(records.at(2)["reason"], "manual");
    EXPECT_EQ(review.last().at(2).value<SessionMeta>().dump(),
              R"({"object":"Well 7","device":"Pump","operator":"Ann"})");
    const qsizetype answers = steps.size();

    Q_EMIT window.reportDiscarded();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.last().at(0) != "Paused"; }, 5000));
    EXPECT_EQ(status.last().at(0), "Report cancelled. Frames kept in " + folder);
    EXPECT_EQ(steps.size(), answers);  // the timer rests after a stop
    EXPECT_EQ(QDir(folder).entryList({"*.png"}).size(), 3);
}

TEST_F(WorkerThread, SettingsChangesReachTheRunningRecording) {
    Settings s = settings();
    s.tick_seconds = 3600;
    s.detect_actions = false;
    Q_EMIT window.startRequested(SessionMeta::object(), SourceKind::window, qint64(app), s);
    ASSERT_TRUE(started.wait(5000));
    ASSERT_TRUE(started.last().at(0).toBool());

    // A shorter period restarts the timer at once; detection turned on records clicks.
    s.tick_seconds = 0.02;
    s.detect_actions = true;
    s.capture_trigger = CaptureTrigger::action;
    Q_EMIT window.settingsChanged(s);
    ASSERT_TRUE(steps_say("waiting for an operator action"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->hook_installed(); }, 5000));
    desk->click({300, 250});
    ASSERT_TRUE(steps_say("operator action"));

    Q_EMIT window.stopRequested();
    ASSERT_TRUE(review.wait(5000));
    const auto records = review.last().at(1).value<StepRecords>();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(1)["clicks"].dump(), "[[200,200]]");
    EXPECT_FALSE(desk->hook_installed());
}

// A recording on the fake desktop, stopped, reviewed and turned into a PDF report.
TEST_F(WorkerThread, ARecordingBecomesAReport) {
    Settings s = settings();
    s.page_orientation = PageOrientation::portrait;
    desk->remove_window(app);
    app = desk->add_window({.pid = 1000, .title = "Setup", .rect = APP_RECT, .picture = configurator_picture()}).hwnd;
    desk->set_foreground(app);
    desk->add_element({.bounds = {280, 230, 380, 270}, .name = "Apply"});
    Q_EMIT window.startRequested(SessionMeta{{"object", "Well 7"}, {"device", "Pump"}, {"operator", "Ann"}},
                                 SourceKind::window, qint64(app), s);
    ASSERT_TRUE(started.wait(5000));
    ASSERT_TRUE(started.last().at(0).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->hook_installed(); }, 5000));
    desk->click({300, 250});
    ASSERT_TRUE(desk->wait_input_delivered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending_clicks() == 1; }, 5000));
    desk->add_window({.pid = 1000, .title = "Options", .rect = {300, 200, 500, 400}, .color = {20, 120, 20}});
    ASSERT_TRUE(steps_say("36,800 pixels changed"));  // the dark button stays as dark
    Q_EMIT window.stopRequested();
    ASSERT_TRUE(review.wait(5000));
    const auto records = review.last().at(1).value<StepRecords>();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(0)["clicks"].dump(), "[[200,200]]");
    ASSERT_EQ(records.at(0)["actions"].size(), 1u);
    EXPECT_TRUE(QString::fromStdString(records.at(0)["actions"][0].get<std::string>()).endsWith("  Button \"Apply\""));

    Q_EMIT window.reportRequested(
        {{1, "Opened the options", {"1.  09:41:07  Button \"Apply\""}}, {2, "", {}}},
        SessionMeta{{"object", "Well 7"}, {"device", "Pump"}, {"operator", "Ann"}, {"note", "Commissioning"}}, false);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished.last().at(1), 2);
    EXPECT_EQ(finished.last().at(2), "");
    const QString pdf = finished.last().at(0).toString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pdf.toStdString();
    EXPECT_TRUE(file.read(5) == "%PDF-");
    const QString keep = qEnvironmentVariable("VELMAR_KEEP_REPORT");
    if (!keep.isEmpty()) QFile::copy(pdf, keep);  // for looking at the pages by hand
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_capture_worker_thread.moc"
