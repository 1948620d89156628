// Frame writing (libpng, level 3, Up filter) against Qt's PNG writer at level 3 on a
// screen-like 4K frame.
#include "velmar/recording/codecs.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

constexpr int W = 3840;
constexpr int H = 2160;

// Desktop-like content drawn the way a configurator looks: flat window backgrounds,
// title bars with gradients, table grids, rows of anti-aliased UI text, a few icons.
QImage screen_like_frame() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_png";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);  // fonts need a GUI application

    QImage img(W, H, QImage::Format_RGB888);
    img.fill(QColor(0, 90, 140));  // desktop
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    const QStringList words = {"Pump",        "Motor",   "Frequency", "Voltage", "Setpoint",  "Hz",
                               "Apply",       "Cancel",  "Sensor",    "Intake",  "Pressure",  "bar",
                               "Temperature", "\u00b0C", "Current",   "A",       "Underload", "Overload",
                               "Delay",       "s",       "Restart",   "Enabled"};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int win = 0; win < 5; ++win) {
        const QRect r(80 + win * 620, 60 + win * 280, 1650, 1250);
        p.fillRect(r, QColor(240, 240, 240));
        QLinearGradient title(r.topLeft(), r.topRight());
        title.setColorAt(0, QColor(30, 80, 160));
        title.setColorAt(1, QColor(120, 170, 230));
        p.fillRect(QRect(r.left(), r.top(), r.width(), 34), title);
        p.setPen(Qt::white);
        p.drawText(r.left() + 40, r.top() + 23, QStringLiteral("Configurator %1 - Setup").arg(win + 1));
        const QRect table = r.adjusted(20, 60, -20, -80);
        p.fillRect(table, Qt::white);
        p.setPen(QColor(210, 210, 210));
        for (int y = table.top(); y < table.bottom(); y += 26) p.drawLine(table.left(), y, table.right(), y);
        for (int x = table.left(); x < table.right(); x += 320) p.drawLine(x, table.top(), x, table.bottom());
        p.setPen(QColor(20, 20, 20));
        for (int y = table.top() + 19; y < table.bottom(); y += 26) {
            for (int x = table.left() + 8; x < table.right() - 300; x += 320) {
                QString cell = words[next() % words.size()];
                if (next() % 2) cell += QLatin1Char(' ') + QString::number(next() % 5000 / 10.0);
                p.drawText(x, y, cell);
            }
        }
        for (int b = 0; b < 3; ++b) {  // buttons
            const QRect button(r.right() - 140 * (b + 1), r.bottom() - 60, 120, 36);
            p.fillRect(button, QColor(225, 225, 225));
            p.setPen(QColor(160, 160, 160));
            p.drawRect(button);
            p.setPen(Qt::black);
            p.drawText(button, Qt::AlignCenter, words[6 + b % 2]);
        }
        for (int y = 0; y < 24; ++y) {  // an icon
            std::uint8_t* row = img.scanLine(r.top() + 5 + y) + 3 * (r.left() + 8);
            for (int i = 0; i < 24 * 3; ++i) row[i] = static_cast<std::uint8_t>(next());
        }
    }
    p.end();
    return img;
}

const QImage& frame() {
    static const QImage f = screen_like_frame();
    return f;
}

QByteArray qt_png(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(35);  // Qt's 0..100 scale: 35 is zlib level 3
    writer.write(img);
    return bytes;
}

void BM_velmar_png(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) size = static_cast<std::size_t>(velmar::encode_png(frame()).size());
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_velmar_png)->Unit(benchmark::kMillisecond);

void BM_qt_png(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) size = static_cast<std::size_t>(qt_png(frame()).size());
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_qt_png)->Unit(benchmark::kMillisecond);

// Both in turn in one loop; ratio = Qt's time over Velmar's.
void BM_png_speedup(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    double ours = 0, qt = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(velmar::encode_png(frame()));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(qt_png(frame()));
        const auto t2 = clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        qt += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["velmar_ms"] = ours / n * 1e3;
    state.counters["qt_ms"] = qt / n * 1e3;
    state.counters["speedup"] = qt / ours;
}
BENCHMARK(BM_png_speedup)->Unit(benchmark::kMillisecond);

}  // namespace
