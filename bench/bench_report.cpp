// Report build speed (pages per second) and peak memory, for full-HD and 4K steps,
// with lossless and with compressed pictures. Peak memory is measured in a child
// process (this program started again) so that each figure is that build's own.

#include "bench_support.h"
#include "platform/platform.h"
#include "velmar/common/lanczos.h"
#include "velmar/recording/codecs.h"
#include "velmar/report/cover.h"
#include "velmar/report/pdf.h"
#include "velmar/report/picture.h"
#include "velmar/report/report.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <png.h>
#include <sys/resource.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using namespace velmar;

namespace {

// A screen-like frame: a desktop colour around an application window full of
// small controls, so trimming, PNG decoding and compression see realistic content.
// Full HD by default; larger sizes scale the layout.
QImage screen_like(quint32 seed, QSize size = QSize(1920, 1080)) {
    QRandomGenerator rng(seed);
    const double k = size.width() / 1920.0;
    QImage img(size, QImage::Format_RGB888);
    img.fill(QColor(0, 90, 140));
    QPainter p(&img);
    const QRect window(int(120 * k), int(60 * k), int(1600 * k), int(940 * k));
    p.fillRect(window, QColor(240, 240, 240));
    p.fillRect(QRect(window.left(), window.top(), window.width(), int(32 * k)), QColor(30, 30, 60));
    for (int i = 0; i < int(900 * k * k); ++i) {
        const int x = window.left() + 10 + int(rng.bounded(window.width() - int(140 * k)));
        const int y = window.top() + int(40 * k) + int(rng.bounded(window.height() - int(60 * k)));
        const int w = 8 + int(rng.bounded(120));
        const int h = 4 + int(rng.bounded(14));
        p.fillRect(QRect(x, y, w, h), QColor::fromRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
    }
    p.end();
    return img;
}

// Frames as Velmar saves them: libpng, deflate level 3, Up filter on every row.
void save_like_velmar(const QImage& frame, const QString& path) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    FILE* fp = std::fopen(path.toLocal8Bit().constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(rgb.width()), png_uint_32(rgb.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_write_info(png, info);
    for (int y = 0; y < rgb.height(); ++y) png_write_row(png, rgb.constScanLine(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

constexpr int DISTINCT_FRAMES = 8;

// The session of `steps` steps over the frames in `dir` (made by write_frames).
Session bench_session(const QString& dir, int steps) {
    Session session;
    session.directory = dir;
    session.meta["device"] = "Bench";
    session.started_at = "2024-03-05T10:00:00";
    session.finished_at = "2024-03-05T11:00:00";
    for (int i = 1; i <= steps; ++i) {
        Step s;
        s.index = i;
        s.timestamp = "2024-03-05T10:00:00";
        s.image = QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0'));
        s.reason = "change";
        s.window = "Configurator";
        s.actions = {"10:00:01  Clicked \"Apply\""};
        s.clicks = {QPoint(400, 300), QPoint(900, 700)};
        session.steps.push_back(s);
    }
    return session;
}

void write_frames(const QString& dir, int steps, QSize size) {
    for (int i = 0; i < DISTINCT_FRAMES; ++i)
        save_like_velmar(screen_like(quint32(i + 1), size), QDir(dir).filePath(QStringLiteral("src_%1.png").arg(i)));
    for (int i = 1; i <= steps; ++i)
        QFile::copy(QDir(dir).filePath(QStringLiteral("src_%1.png").arg(i % DISTINCT_FRAMES)),
                    QDir(dir).filePath(QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0'))));
}

struct Fixture {
    QTemporaryDir dir;
    Session session;
};

std::unique_ptr<Fixture> make_session(int steps, QSize size = QSize(1920, 1080)) {
    auto f = std::make_unique<Fixture>();
    write_frames(f->dir.path(), steps, size);
    f->session = bench_session(f->dir.path(), steps);
    return f;
}

// Minor page faults of this process so far.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

QSize frame_size(std::int64_t height) { return height == 2160 ? QSize(3840, 2160) : QSize(1920, 1080); }

void BM_ReportBuild(benchmark::State& state) {
    platform::install_default_backend();
    const bool compress = state.range(1) != 0;
    const auto f = make_session(int(state.range(0)), frame_size(state.range(2)));
    int n = 0;
    // Page faults tell memory handed back and taken again within a build from the work itself.
    const long faults_before = minor_faults();
    for (auto _ : state) {
        build_pdf(f->session, QDir(f->dir.path()).filePath(QStringLiteral("r%1.pdf").arg(n++)),
                  PageOrientation::landscape, std::nullopt, compress);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));  // pages per second
    state.counters["faults_per_page"] = double(minor_faults() - faults_before) /
                                        double(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_ReportBuild)
    ->ArgsProduct({{100}, {0, 1}, {1080, 2160}})
    ->ArgNames({"steps", "compress", "height"})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

// The child's part of BM_ReportPeakMemory: one build of the session in `dir`, in a
// fresh process, so that its peak resident size is the build's own.
int peak_child(const QString& dir, int steps, bool compress) {
    platform::install_default_backend();
    const Session session = bench_session(dir, steps);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        build_pdf(session, QDir(dir).filePath("peak.pdf"), PageOrientation::landscape, std::nullopt, compress);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    QFile::remove(QDir(dir).filePath("peak.pdf"));
    // Peak and what the process keeps after the build.
    const double peak = bench::status_mb("VmHWM:");
    const double after = bench::status_mb("VmRSS:");
    std::ofstream(QDir(dir).filePath("peak.txt").toStdString()) << peak << ' ' << after << ' ' << seconds;
    return peak > 0.0 ? 0 : 1;
}

// Peak, kept and build time of one report of the session in `dir`, built by a child
// process (this program run again); false when the build failed.
struct ChildFigures {
    double peak_mb = 0.0;
    double after_mb = 0.0;
    double seconds = 0.0;
};
bool build_in_child(const QString& dir, int steps, bool compress, ChildFigures& figures) {
    if (!bench::run_child(
            {"bench_report", "--peak-child", dir.toStdString(), std::to_string(steps), compress ? "1" : "0"}))
        return false;
    std::ifstream(QDir(dir).filePath("peak.txt").toStdString()) >> figures.peak_mb >> figures.after_mb >>
        figures.seconds;
    return true;
}

// Peak memory of one whole build, measured in a child process (this program run
// again) from its start to its end: the peak resident size of its own image.
void BM_ReportPeakMemory(benchmark::State& state) {
    const int steps = int(state.range(0));
    const bool compress = state.range(1) != 0;
    const auto f = make_session(steps, frame_size(state.range(2)));
    ChildFigures figures;
    for (auto _ : state) {
        if (!build_in_child(f->dir.path(), steps, compress, figures)) {
            state.SkipWithError("the child build failed");
            return;
        }
    }
    state.counters["peak_MB"] = figures.peak_mb;
    state.counters["after_MB"] = figures.after_mb;
    state.SetItemsProcessed(state.iterations() * (steps + 1));
}
BENCHMARK(BM_ReportPeakMemory)
    ->Args({100, 0, 2160})
    ->Args({100, 1, 2160})
    ->Args({200, 0, 1080})
    ->Args({500, 0, 1080})
    ->Args({500, 1, 1080})
    ->ArgNames({"steps", "compress", "height"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The largest frame Velmar writes and reads (FRAME_PIXEL_LIMIT pixels, 16000 wide),
// written by Velmar's own writer and reported alone: screen-like, or noise that
// neither trimming nor deflate shrinks (the largest file, the most memory). Goal: the
// build's peak at or below 1.5 GB.
constexpr double LARGEST_FRAME_PEAK_GOAL_MB = 1536.0;

QImage noise_frame(QSize size) {
    QImage img(size, QImage::Format_RGB888);
    QRandomGenerator rng(7);
    for (int y = 0; y < img.height(); ++y)
        rng.fillRange(reinterpret_cast<quint32*>(img.scanLine(y)), img.bytesPerLine() / 4);
    return img;
}

void BM_ReportLargestFrame(benchmark::State& state) {
    const bool noise = state.range(0) != 0;
    const bool compress = state.range(1) != 0;
    const QSize size(16000, int(FRAME_PIXEL_LIMIT / 16000));
    QTemporaryDir dir;
    const QString frame = QDir(dir.path()).filePath("step_0001_10-00-00.png");
    write_png(noise ? noise_frame(size) : screen_like(1, size), frame);
    ChildFigures figures;
    for (auto _ : state) {
        if (!build_in_child(dir.path(), 1, compress, figures)) {
            state.SkipWithError("the child build failed");
            return;
        }
    }
    state.counters["file_MB"] = double(QFileInfo(frame).size()) / (1 << 20);
    state.counters["peak_MB"] = figures.peak_mb;
    state.counters["build_s"] = figures.seconds;
    state.counters["goal_MB"] = LARGEST_FRAME_PEAK_GOAL_MB;
    state.counters["of_goal"] = figures.peak_mb / LARGEST_FRAME_PEAK_GOAL_MB;
}
BENCHMARK(BM_ReportLargestFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"noise", "compress"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_DecodeFrame(benchmark::State& state) {
    const auto f = make_session(1);
    const QString path = QDir(f->dir.path()).filePath(f->session.steps[0].image);
    for (auto _ : state) benchmark::DoNotOptimize(report::detail::load_trimmed(path));
}
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMillisecond);

void BM_PdfPageLossless(benchmark::State& state) {
    const QImage frame = screen_like(3).convertToFormat(QImage::Format_RGB888);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    report::PdfDocument doc(sink, 842, 595, "bench");
    for (auto _ : state) {
        doc.draw_image(report::ImageSource::lossless(frame), 40, 40, 760, 430);
        doc.show_page();
        sink.seek(0);
    }
}
BENCHMARK(BM_PdfPageLossless)->Unit(benchmark::kMillisecond);

void BM_LanczosFullHdTo1400(benchmark::State& state) {
    const QImage frame = screen_like(4).convertToFormat(QImage::Format_RGB888);
    for (auto _ : state) benchmark::DoNotOptimize(lanczos_resize(frame, 1400, 788));
}
BENCHMARK(BM_LanczosFullHdTo1400)->Unit(benchmark::kMillisecond);

void BM_PlaceableCompressed(benchmark::State& state) {
    const QImage frame = screen_like(5).convertToFormat(QImage::Format_RGB32);
    for (auto _ : state) benchmark::DoNotOptimize(report::detail::placeable(frame, true));
}
BENCHMARK(BM_PlaceableCompressed)->Unit(benchmark::kMillisecond);

// The cover of a session whose note is `words` words long, continued on the pages
// after it; with `empty_run`, 200 line breaks stand before its last word.
void BM_CoverLongNote(benchmark::State& state) {
    platform::install_default_backend();
    report::detail::register_fonts();
    const int words = int(state.range(0));
    QString note;
    for (int i = 1; i <= words; ++i) {
        note += QStringLiteral("word%1").arg(i % 97);
        if (i + 1 == words && state.range(1) != 0) note += QString(200, QLatin1Char('\n'));
        note += QLatin1Char(' ');
    }
    Session session;
    session.meta["device"] = "Bench";
    session.meta["note"] = note.toStdString();
    session.started_at = "2024-03-05T10:00:00";
    session.finished_at = "2024-03-05T11:00:00";
    const std::vector<Step> steps;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    report::PdfDocument doc(sink, 842, 595, "bench");
    for (auto _ : state) {
        report::detail::Page page(doc, {842, 595}, 15 * report::MM);
        report::draw_cover(page, session, steps, QImage(), QString(), [&] { doc.show_page(); });
        doc.show_page();
        sink.seek(0);
    }
}
BENCHMARK(BM_CoverLongNote)
    ->ArgsProduct({{150, 5000}, {0, 1}})
    ->ArgNames({"words", "empty_run"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak-child")
        return peak_child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::string(argv[4]) == "1");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
