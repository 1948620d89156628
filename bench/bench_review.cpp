// The review dialog: opening it for 4K steps (the rows in view and their thumbnails;
// goal 10 ms a step), opening and closing a review of many steps (goal: closing takes
// no longer than opening), "Uncheck all" / "Check all" on a long review (goal 100 ms
// for 10,000 rows, painting included), the review of eight of the largest frames
// Velmar reads (goal: within 3 s), many steps naming one of them (goal: decoded once),
// and whole session files opened as the program opens them, worker thread and all
// (goals: 20,000 steps within 3 s and 600 MB; any accepted file under 1 GB, or 1.5 GB
// where it holds hundreds of thousands of steps, and no more than a second of frozen
// window; nothing kept after a session without steps), and a keystroke in each kind of
// editor as its text grows (goal 50 ms at the editor's limit). Peak memory is measured in a
// child process (this program run again). Run it also under an X server
// (QT_QPA_PLATFORM=xcb), where painting costs what it costs on a desktop.
#include "bench_support.h"
#include "velmar/common/memory.h"
#include "velmar/recording/codecs.h"
#include "velmar/recording/session.h"
#include "velmar/ui/review_dialog.h"
#include "velmar/worker/capture_worker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr double STEP_GOAL_MS_4K = 10.0;

void ensure_app() {
    if (QApplication::instance()) return;
    // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb under an X server, say).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_review";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

QString step_name(int i) { return QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0')); }

// The step records of `count` steps whose frames are named by step_name.
velmar::StepRecords step_records(int count) {
    velmar::StepRecords steps;
    for (int i = 1; i <= count; ++i) {
        steps.append(nlohmann::ordered_json{{"index", i},
                                            {"timestamp", "2025-05-06T10:00:00"},
                                            {"image", step_name(i).toStdString()},
                                            {"comment", ""},
                                            {"reason", "change"},
                                            {"window", "Configurator - Setup"},
                                            {"actions", {"1.  10:00:00  Apply"}},
                                            {"included", true},
                                            {"origin", {0, 0}},
                                            {"clicks", nlohmann::ordered_json::array()}});
    }
    return steps;
}

// A session folder with `count` steps whose frames are `frames` written in turn.
struct Folder {
    QTemporaryDir dir;
    velmar::StepRecords steps;

    Folder(int count, const QList<QImage>& frames) : steps(step_records(count)) {
        QList<QByteArray> encoded;
        for (const QImage& f : frames) encoded.append(velmar::encode_png(f));
        for (int i = 1; i <= count; ++i) {
            QFile file(dir.filePath(step_name(i)));
            file.open(QIODevice::WriteOnly);
            file.write(encoded[(i - 1) % encoded.size()]);
        }
    }
};

// Events handled until the rows in view show their thumbnails (at most a minute).
void wait_for_thumbnails(velmar::ReviewDialog& dialog) {
    QElapsedTimer waited;
    waited.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (dialog.thumbnails_pending() > 0 && waited.elapsed() < 60000);
}

// A review of 4K steps opened: the rows in view with their thumbnails.
void BM_review_build_4k(benchmark::State& state) {
    ensure_app();
    const int count = int(state.range(0));
    Folder folder(count, {bench::screen_like_frame(3840, 2160, 0), bench::screen_like_frame(3840, 2160, 1)});
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        auto dialog = std::make_unique<velmar::ReviewDialog>(folder.dir.path(), folder.steps);
        dialog->show();
        wait_for_thumbnails(*dialog);
        total += bench::seconds_since(t0);
        dialog.reset();
    }
    bench::report_goal(state, total / count, STEP_GOAL_MS_4K);
    state.counters["steps"] = count;
}
BENCHMARK(BM_review_build_4k)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A long review opened (built and shown) and closed (rejected and destroyed).
void BM_review_open_close(benchmark::State& state) {
    ensure_app();
    const int count = int(state.range(0));
    Folder folder(count, {bench::screen_like_frame(320, 180, 0)});
    double open_s = 0, close_s = 0, kept_mb = 0, trimmed_mb = 0;
    for (auto _ : state) {
        auto t0 = bench::Clock::now();
        auto dialog = std::make_unique<velmar::ReviewDialog>(folder.dir.path(), folder.steps);
        dialog->show();
        wait_for_thumbnails(*dialog);
        open_s += bench::seconds_since(t0);
        t0 = bench::Clock::now();
        dialog->reject();
        dialog.reset();
        QApplication::processEvents();
        close_s += bench::seconds_since(t0);
        kept_mb = bench::status_mb("VmRSS:");
        // What the main window does once a review is closed.
        velmar::give_back_memory();
        trimmed_mb = bench::status_mb("VmRSS:");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["steps"] = count;
    state.counters["open_s"] = open_s / n;
    state.counters["close_s"] = close_s / n;
    state.counters["close_over_open"] = close_s / open_s;
    state.counters["close_over_open_goal"] = 1.0;
    state.counters["rss_after_close_MB"] = kept_mb;
    state.counters["rss_after_trim_MB"] = trimmed_mb;
}
BENCHMARK(BM_review_open_close)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);

constexpr double CHECK_ALL_GOAL_MS_10K = 100.0;

QPushButton* button(QWidget& dialog, const char* text) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QLatin1String(text)) return b;
    }
    return nullptr;
}

// "Uncheck all" then "Check all" on a shown review, each with the events it leaves
// (summary, repaint) handled; the time is one click's average.
void BM_review_check_all(benchmark::State& state) {
    ensure_app();
    const int count = int(state.range(0));
    Folder folder(count, {bench::screen_like_frame(320, 180, 0)});
    velmar::ReviewDialog dialog(folder.dir.path(), folder.steps);
    dialog.show();
    wait_for_thumbnails(dialog);
    QPushButton* uncheck = button(dialog, "Uncheck all");
    QPushButton* check = button(dialog, "Check all");
    if (!uncheck || !check) {
        state.SkipWithError("no Check all / Uncheck all buttons");
        return;
    }
    double total = 0, click_s = 0;
    for (auto _ : state) {
        for (QPushButton* b : {uncheck, check}) {
            const auto t0 = bench::Clock::now();
            b->click();
            click_s += bench::seconds_since(t0);
            QApplication::processEvents();
            total += bench::seconds_since(t0);
        }
    }
    bench::report_goal(state, total / 2, CHECK_ALL_GOAL_MS_10K * count / 10000.0);
    state.counters["steps"] = count;
    state.counters["click_ms"] = click_s / 2 / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_review_check_all)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {

// Eight steps of the largest frame Velmar reads, as the review decodes them at once.
constexpr int LARGEST_FRAMES = 8;
constexpr double LARGEST_REVIEW_GOAL_S = 3.0;

// The child's part: the review of the folder built once; its peak resident size and
// the build's time go to peak.txt.
int review_child(const QString& dir, int count) {
    ensure_app();
    const auto t0 = bench::Clock::now();
    auto dialog = std::make_unique<velmar::ReviewDialog>(dir, step_records(count));
    dialog->show();
    wait_for_thumbnails(*dialog);
    const double seconds = bench::seconds_since(t0);
    dialog.reset();
    const double peak = bench::status_mb("VmHWM:");
    std::ofstream(QDir(dir).filePath("peak.txt").toStdString()) << peak << ' ' << seconds;
    return peak > 0.0 ? 0 : 1;
}

void BM_review_largest_frames(benchmark::State& state) {
    ensure_app();
    const bool noise = state.range(0) != 0;
    const QSize size(16000, int(velmar::FRAME_PIXEL_LIMIT / 16000));
    QTemporaryDir dir;
    {
        QImage frame(size, QImage::Format_RGB888);
        if (noise) {
            QRandomGenerator rng(7);
            for (int y = 0; y < frame.height(); ++y)
                rng.fillRange(reinterpret_cast<quint32*>(frame.scanLine(y)), frame.bytesPerLine() / 4);
        } else {
            frame = bench::screen_like_frame(size.width(), size.height(), 0);
        }
        velmar::write_png(frame, dir.filePath(step_name(1)));
    }
    // The same file under every step's name: hard links are plain files to the reader.
    for (int i = 2; i <= LARGEST_FRAMES; ++i)
        std::filesystem::create_hard_link(dir.filePath(step_name(1)).toStdString(),
                                          dir.filePath(step_name(i)).toStdString());
    double peak = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        if (!bench::run_child(
                {"bench_review", "--review-child", dir.path().toStdString(), std::to_string(LARGEST_FRAMES)})) {
            state.SkipWithError("the child review failed");
            return;
        }
        std::ifstream(dir.filePath("peak.txt").toStdString()) >> peak >> seconds;
    }
    state.counters["file_MB"] = double(QFileInfo(dir.filePath(step_name(1))).size()) / (1 << 20);
    state.counters["peak_MB"] = peak;
    state.counters["build_s"] = seconds;
    state.counters["goal_s"] = LARGEST_REVIEW_GOAL_S;
    state.counters["of_goal"] = seconds / LARGEST_REVIEW_GOAL_S;
}
BENCHMARK(BM_review_largest_frames)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("noise")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

namespace {

using Figures = std::map<std::string, double>;

void write_figures(const QString& path, const Figures& figures) {
    std::ofstream out(path.toStdString());
    for (const auto& [name, value] : figures) out << name << ' ' << value << '\n';
}

Figures read_figures(const QString& path) {
    Figures figures;
    std::ifstream in(path.toStdString());
    std::string name;
    double value = 0;
    while (in >> name >> value) figures[name] = value;
    return figures;
}

// The child's part: the session folder opened as the main window opens it (the worker
// on a thread of its own loads it and offers it; the review is built from the queued
// offer, shown, its thumbnails made, its selection read), then closed and the session
// dropped; its figures go to `out`. The longest the window went without handling its
// events (opening, reading the selection, closing and what the offer freed after) is
// "frozen_s".
int session_child(const QString& dir, const QString& out) {
    ensure_app();
    Figures figures;
    QThread thread;
    auto* worker = new velmar::CaptureWorker;
    worker->moveToThread(&thread);
    thread.start();
    QObject window;
    QEventLoop loop;
    // The window's heartbeat: a gap between two beats is time it could not answer.
    double frozen = 0;
    auto beat = bench::Clock::now();
    QTimer heart;
    heart.setInterval(5);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        frozen = std::max(frozen, bench::seconds_since(beat));
        beat = bench::Clock::now();
    });
    heart.start();
    const auto t0 = bench::Clock::now();
    QObject::connect(worker, &velmar::CaptureWorker::sessionOpenFailed, &window, [&](const QString&) {
        figures["load_s"] = bench::seconds_since(t0);
        figures["refused"] = 1;
        loop.quit();
    });
    QObject::connect(worker, &velmar::CaptureWorker::reviewReady, &window,
                     [&](const QString& folder, const velmar::StepRecords& steps, const velmar::SessionMeta& meta) {
                         figures["load_s"] = bench::seconds_since(t0);
                         figures["steps"] = double(steps.size());
                         auto t1 = bench::Clock::now();
                         {
                             velmar::ReviewDialog dialog(folder, steps, meta);
                             dialog.show();
                             QApplication::processEvents();
                             figures["open_s"] = bench::seconds_since(t1);
                             wait_for_thumbnails(dialog);
                             figures["open_with_thumbnails_s"] = bench::seconds_since(t1);
                             t1 = bench::Clock::now();
                             const QList<velmar::StepEdit> selection = dialog.selection();
                             figures["selection_s"] = bench::seconds_since(t1);
                             QApplication::processEvents();  // each step of the operator's its own wait
                             t1 = bench::Clock::now();
                             dialog.reject();
                         }
                         velmar::give_back_memory();  // as the window does after a review
                         figures["close_s"] = bench::seconds_since(t1);
                         QApplication::processEvents();
                         loop.quit();
                     });
    QMetaObject::invokeMethod(
        worker, [worker, dir] { worker->open_session(dir); }, Qt::QueuedConnection);
    loop.exec();
    QApplication::processEvents();
    heart.stop();
    figures["frozen_s"] = frozen;
    // Waited for here only: the window sends it and goes on.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->discard_report(); }, Qt::BlockingQueuedConnection);
    figures["peak_MB"] = bench::status_mb("VmHWM:");
    figures["rss_after_MB"] = bench::status_mb("VmRSS:");
    thread.quit();
    thread.wait();
    delete worker;
    write_figures(out, figures);
    return 0;
}

// Session files of every kind the loader accepts, as the program opens them.
enum SessionKind {
    recorded_20k,     // 20,000 recorded steps with their frames
    minimal_at_cap,   // steps of three members only, as many as the reader takes
    nested_meta,      // one step; nested arrays in the header, as many as are read
    nested_no_steps,  // the same without a step: refused after reading
    long_texts,       // the longest title-page values and comments read, up to the cap
};

void write_session(const QString& dir, SessionKind kind) {
    std::string text;
    const std::size_t cap = velmar::SESSION_FILE_LIMIT;
    if (kind == recorded_20k) {
        velmar::Session session;
        session.directory = dir;
        session.meta = velmar::SessionMeta{{"object", "Well 7"}, {"device", "Pump"}, {"operator", "A. Operator"}};
        const QList<QImage> frames = {bench::screen_like_frame(1920, 1080, 0), bench::screen_like_frame(1920, 1080, 1)};
        for (int i = 0; i < 2; ++i)
            velmar::write_png(frames[i], QDir(dir).filePath(QStringLiteral("frame_%1.png").arg(i)));
        for (int i = 1; i <= 20000; ++i) {
            velmar::Step step;
            step.index = i;
            step.timestamp = QStringLiteral("2025-05-06T10:00:00");
            step.image = step_name(i);
            step.reason = QStringLiteral("change");
            step.window = QStringLiteral("Configurator - Setup");
            step.actions = QStringList{QStringLiteral("1.  10:00:00  Apply")};
            step.clicks = {QPoint(412, 230)};
            session.steps.push_back(step);
            std::filesystem::create_hard_link(
                QDir(dir).filePath(QStringLiteral("frame_%1.png").arg(i % 2)).toStdString(),
                QDir(dir).filePath(step.image).toStdString());
        }
        session.save();
        return;
    }
    const std::string step = R"({"index":1,"timestamp":"","image":""})";
    if (kind == long_texts) {
        // Every title-page value, and every step's comment, as long as the reader takes.
        const auto words_of = [](qsizetype length) {
            std::string words;
            while (qsizetype(words.size()) + 40 < length) words += "Configurator setup, page 1 of 3; ";
            return words;
        };
        const std::string value = words_of(velmar::HEADER_TEXT_LIMIT);
        text = R"({"meta":{"object":")" + value + R"(","device":")" + value + R"(","operator":")" + value +
               R"(","note":")" + value + R"("},"steps":[)";
        const std::string comment = words_of(velmar::STEP_TEXT_LIMIT - 16);
        for (int i = 1;; ++i) {
            const std::string one = R"({"index":)" + std::to_string(i) + R"(,"timestamp":"","image":"","comment":")" +
                                    comment + R"("})";
            if (text.size() + one.size() + 3 > cap) break;
            if (i > 1) text += ',';
            text += one;
        }
        text += "]}";
    } else if (kind == minimal_at_cap) {
        // Each such step is seven values: the value limit, not the size, ends the file.
        const std::size_t most = (velmar::SESSION_FILE_ITEMS - 16) / 7;
        text = R"({"steps":[)";
        for (int i = 1;; ++i) {
            const std::string one = R"({"index":)" + std::to_string(i) + R"(,"timestamp":"","image":""})";
            if (text.size() + one.size() + 3 > cap || std::size_t(i) > most) break;
            if (i > 1) text += ',';
            text += one;
        }
        text += "]}";
    } else {
        // The nesting the reader allows, repeated up to the most values it takes: the
        // most memory a byte can make.
        const std::string tail = kind == nested_meta ? R"(]},"steps":[)" + step + "]}" : R"(]},"steps":[]})";
        const int depth = velmar::SESSION_FILE_DEPTH - 3;
        const std::string nest = std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
        text = R"({"meta":{"x":[)";
        std::size_t items = 4 + 8;  // the members and values around the nests
        while (text.size() + nest.size() + 1 + tail.size() <= cap &&
               items + std::size_t(depth) + 1 <= velmar::SESSION_FILE_ITEMS) {
            if (text.back() != '[') text += ',';
            text += nest;
            items += std::size_t(depth) + 1;
        }
        text += tail;
    }
    std::ofstream(QDir(dir).filePath("session.json").toStdString(), std::ios::binary) << text;
}

void BM_review_session_file(benchmark::State& state) {
    ensure_app();
    const auto kind = SessionKind(state.range(0));
    QTemporaryDir dir;
    write_session(dir.path(), kind);
    Figures figures;
    for (auto _ : state) {
        if (!bench::run_child({"bench_review", "--session-child", dir.path().toStdString(),
                               dir.filePath("figures.txt").toStdString()})) {
            state.SkipWithError("the child review failed");
            return;
        }
        figures = read_figures(dir.filePath("figures.txt"));
    }
    state.counters["file_MB"] = double(QFileInfo(dir.filePath("session.json")).size()) / (1 << 20);
    for (const auto& [name, value] : figures) state.counters[name] = value;
    const double goal_mb = kind == recorded_20k ? 600 : kind == minimal_at_cap ? 1536 : 1024;
    state.counters["goal_MB"] = goal_mb;
    state.counters["of_goal"] = figures["peak_MB"] / goal_mb;
}
BENCHMARK(BM_review_session_file)
    ->Arg(recorded_20k)
    ->Arg(minimal_at_cap)
    ->Arg(nested_meta)
    ->Arg(nested_no_steps)
    ->Arg(long_texts)
    ->ArgName("kind")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Many steps naming one frame of the largest size Velmar reads (one colour, so the file
// is small): it is decoded once for the whole review, however far the list is scrolled.
void BM_review_one_frame_many_steps(benchmark::State& state) {
    ensure_app();
    const int count = int(state.range(0));
    QTemporaryDir dir;
    {
        QImage frame(16000, int(velmar::FRAME_PIXEL_LIMIT / 16000), QImage::Format_RGB888);
        frame.fill(QColor(40, 90, 160));
        velmar::write_png(frame, dir.filePath("frame.png"));
    }
    velmar::StepRecords steps = step_records(count);
    for (auto& step : steps) step["image"] = "frame.png";
    double seconds = 0;
    int decoded = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        velmar::ReviewDialog dialog(dir.path(), steps);
        dialog.show();
        for (qsizetype i = 0; i < count; i += 2) {
            dialog.row_widget(i);
            wait_for_thumbnails(dialog);
        }
        seconds += bench::seconds_since(t0);
        decoded = dialog.thumbnails_decoded();
    }
    state.counters["file_KB"] = double(QFileInfo(dir.filePath("frame.png")).size()) / 1024;
    state.counters["steps"] = count;
    state.counters["scrolled_through_s"] = seconds / double(state.iterations());
    state.counters["decoded"] = decoded;
    state.counters["decoded_goal"] = 1;
}
BENCHMARK(BM_review_one_frame_many_steps)->Arg(200)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Two keystrokes (Backspace, then a letter; each with the repaint it causes) at the end
// of an editor holding `length` characters: a step's comment (one paragraph), its action
// lines (lines of 60 characters) or a title-page value. At the editors' limits they edit
// smoothly (goal 50 ms a keystroke); 131,072 is what a step's text may reach in a
// session file, where typing is refused but deleting is not.
void BM_review_keystroke(benchmark::State& state) {
    ensure_app();
    const int editor = int(state.range(0));
    const int length = int(state.range(1));
    QString text;
    const QString words = QStringLiteral("Configurator setup, page 1 of 3; gauge range 0-15000 psi; ");
    while (text.size() < length) {
        text += words;
        if (editor == 1 && text.size() % 61 < words.size()) text += QLatin1Char('\n');
    }
    text.truncate(length);
    velmar::StepRecords steps = step_records(1);
    velmar::SessionMeta meta = velmar::SessionMeta::object();
    if (editor == 0) steps[0]["comment"] = text.toStdString();
    if (editor == 1) {
        steps[0]["actions"] = nlohmann::ordered_json::array();
        for (const QString& line : velmar::detail::action_lines(text))
            steps[0]["actions"].push_back(line.toStdString());
    }
    if (editor == 2) meta["note"] = text.toStdString();
    velmar::ReviewDialog dialog(QStringLiteral("/nonexistent"), steps, meta);
    dialog.show();
    velmar::detail::StepRow* row = dialog.row_widget(0);
    QWidget* target = editor == 0   ? static_cast<QWidget*>(row->comment_edit)
                      : editor == 1 ? static_cast<QWidget*>(row->actions_edit)
                                    : static_cast<QWidget*>(dialog.ed_note);
    if (editor == 0) row->comment_edit->moveCursor(QTextCursor::End);
    if (editor == 1) row->actions_edit->moveCursor(QTextCursor::End);
    if (editor == 2) dialog.ed_note->end(false);
    target->setFocus();
    QApplication::processEvents();
    const auto key = [target](Qt::Key k, const QString& typed) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, typed);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        target->repaint();
        QApplication::processEvents();
    };
    for (auto _ : state) {
        key(Qt::Key_Backspace, QStringLiteral("\b"));
        key(Qt::Key_X, QStringLiteral("x"));
    }
    state.counters["goal_ms"] = 2 * 50;
}
BENCHMARK(BM_review_keystroke)
    ->Args({0, int(velmar::detail::COMMENT_LIMIT)})
    ->Args({1, int(velmar::detail::ACTION_LINES_LIMIT)})
    ->Args({2, int(velmar::detail::TITLE_VALUE_LIMIT)})
    ->Args({0, int(velmar::STEP_TEXT_LIMIT)})
    ->Args({1, int(velmar::STEP_TEXT_LIMIT)})
    ->Args({2, int(velmar::HEADER_TEXT_LIMIT)})
    ->ArgNames({"editor", "length"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--session-child")
        return session_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--review-child")
        return review_child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
