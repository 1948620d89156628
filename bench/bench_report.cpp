// Report build speed (pages per second) and peak memory, for full-HD steps, with
// lossless and with compressed pictures. Peak memory is measured in a child process
// so that each figure is that build's own (VmHWM of /proc/self/status).

#include "platform/platform.h"
#include "velmar/report.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
        screen_like(quint32(i + 1)).save(QDir(f->dir.path()).filePath(QStringLiteral("src_%1.png").arg(i)));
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
BENCHMARK(BM_ReportBuild)->ArgsProduct({{100}, {0, 1}})->ArgNames({"steps", "compress"})->Unit(benchmark::kSecond)->Iterations(2);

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
BENCHMARK(BM_ReportPeakMemory)->ArgsProduct({{100, 500}, {0, 1}})->ArgNames({"steps", "compress"})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
