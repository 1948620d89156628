// The review dialog: building it for 4K steps (every row and thumbnail before it
// shows; goal 10 ms a step), opening and closing a review of many steps (goal:
// closing takes no longer than opening), "Uncheck all" / "Check all" on a long review
// (goal 100 ms for 10,000 rows, painting included), and building the review of eight
// of the largest frames Velmar reads (goal: within 3 s), its peak memory measured in a
// child process (this program run again).
#include "bench_support.h"
#include "velmar/common/memory.h"
#include "velmar/recording/codecs.h"
#include "velmar/ui/review_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Every row and thumbnail of a review of 4K steps, as the dialog's constructor builds them.
void BM_review_build_4k(benchmark::State& state) {
    ensure_app();
    const int count = int(state.range(0));
    Folder folder(count, {bench::screen_like_frame(3840, 2160, 0), bench::screen_like_frame(3840, 2160, 1)});
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        auto dialog = std::make_unique<velmar::ReviewDialog>(folder.dir.path(), folder.steps);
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
        QApplication::processEvents();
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
BENCHMARK(BM_review_open_close)->Arg(1000)->Arg(10000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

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
    QApplication::processEvents();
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

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--review-child")
        return review_child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
