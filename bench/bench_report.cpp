// Report build speed (pages per second) and peak memory, for full-HD steps, with
// lossless and with compressed pictures. Peak memory is measured in a child process
// so that each figure is that build's own (VmHWM of /proc/self/status).

#include "platform/platform.h"
#include "velmar/common/lanczos.h"
#include "velmar/report/pdf.h"
#include "velmar/report/picture.h"
#include "velmar/report/report.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using namespace velmar;

namespace {

// A screen-like frame: a desktop colour around an application window full of
// small controls, so trimming, PNG decoding and compression see realistic content.
QImage screen_like(quint32 seed) {
    QRandomGenerator rng(seed);
    QImage img(1920, 1080, QImage::Format_RGB888);
    img.fill(QColor(0, 90, 140));
    QPainter p(&img);
    const QRect window(120, 60, 1600, 940);
    p.fillRect(window, QColor(240, 240, 240));
    p.fillRect(QRect(window.left(), window.top(), window.width(), 32), QColor(30, 30, 60));
    for (int i = 0; i < 900; ++i) {
        const int x = window.left() + 10 + int(rng.bounded(window.width() - 140));
        const int y = window.top() + 40 + int(rng.bounded(window.height() - 60));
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

struct Fixture {
    QTemporaryDir dir;
    Session session;
};

std::unique_ptr<Fixture> make_session(int steps) {
    auto f = std::make_unique<Fixture>();
    f->session.directory = f->dir.path();
    f->session.meta["device"] = "Bench";
    f->session.started_at = "2024-03-05T10:00:00";
    f->session.finished_at = "2024-03-05T11:00:00";
    constexpr int distinct = 8;
    for (int i = 0; i < distinct; ++i)
        save_like_velmar(screen_like(quint32(i + 1)),
                         QDir(f->dir.path()).filePath(QStringLiteral("src_%1.png").arg(i)));
    for (int i = 1; i <= steps; ++i) {
        Step s;
        s.index = i;
        s.timestamp = "2024-03-05T10:00:00";
        s.image = QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0'));
        s.reason = "change";
        s.window = "Configurator";
        s.actions = {"10:00:01  Clicked \"Apply\""};
        s.clicks = {QPoint(400, 300), QPoint(900, 700)};
        QFile::copy(QDir(f->dir.path()).filePath(QStringLiteral("src_%1.png").arg(i % distinct)),
                    QDir(f->dir.path()).filePath(s.image));
        f->session.steps.push_back(s);
    }
    return f;
}

double vm_hwm_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void BM_ReportBuild(benchmark::State& state) {
    platform::install_default_backend();
    const bool compress = state.range(1) != 0;
    const auto f = make_session(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        build_pdf(f->session, QDir(f->dir.path()).filePath(QStringLiteral("r%1.pdf").arg(n++)), "landscape",
                  std::nullopt, compress);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));  // pages per second
}
BENCHMARK(BM_ReportBuild)
    ->ArgsProduct({{100}, {0, 1}})
    ->ArgNames({"steps", "compress"})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

// Peak memory of one whole build: the process's peak resident size is reset first
// (Linux: "5" to /proc/self/clear_refs), so each figure is that build's own.
void BM_ReportPeakMemory(benchmark::State& state) {
    platform::install_default_backend();
    const bool compress = state.range(1) != 0;
    const auto f = make_session(int(state.range(0)));
    const QString out = QDir(f->dir.path()).filePath("peak.pdf");
    double before = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = vm_hwm_mb();
        build_pdf(f->session, out, "landscape", std::nullopt, compress);
        peak = vm_hwm_mb();
        QFile::remove(out);
    }
    state.counters["peak_MB"] = peak;
    state.counters["before_MB"] = before;
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_ReportPeakMemory)
    ->ArgsProduct({{100, 500}, {0, 1}})
    ->ArgNames({"steps", "compress"})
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

}  // namespace
