#pragma once
// Screen-like frames for the benchmarks: what a configurator looks like on a desktop
// (flat window backgrounds, title bars with gradients, table grids, rows of
// anti-aliased UI text, a few icons), and the same as the platform layer delivers it.

#include "platform/platform.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Fonts need a GUI application; the benchmarks run without a display.
inline void ensure_gui() {
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "velmar_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// `variant` moves the windows and changes the cell texts, so two variants differ
// the way two ticks of a changing screen do.
inline QImage screen_like_frame(int width, int height, int variant = 0) {
    ensure_gui();
    QImage img(width, height, QImage::Format_RGB888);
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
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(variant) * 7919u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const double sx = width / 3840.0;
    const double sy = height / 2160.0;
    for (int win = 0; win < 5; ++win) {
        const QRect r(int((80 + win * 620 + variant * 40) * sx), int((60 + win * 280 + variant * 20) * sy),
                      int(1650 * sx), int(1250 * sy));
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

// The frame as a screen grab delivers it: B G R X rows, no padding.
inline velmar::platform::Pixels as_bgrx(const QImage& frame) {
    const QImage rgb32 = frame.convertToFormat(QImage::Format_RGB32);
    velmar::platform::Pixels p{rgb32.width(), rgb32.height(), {}};
    p.bytes.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
        const auto* src = rgb32.constScanLine(y);
        std::copy(src, src + p.width * 4, p.bytes.begin() + static_cast<std::ptrdiff_t>(y) * p.width * 4);
    }
    return p;
}

// Prints the mean time per iteration in ms beside its goal: "of_goal" below 1 meets it.
inline void report_goal(benchmark::State& state, double total_seconds, double goal_ms) {
    const double ms = total_seconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms"] = ms;
    state.counters["goal_ms"] = goal_ms;
    state.counters["of_goal"] = ms / goal_ms;
}

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A figure of this process's /proc/self/status in MB: "VmHWM:" (the peak resident size
// of the program image since its exec: a parent's memory does not count, as it would in
// ru_maxrss) or "VmRSS:" (resident now); 0 where it is missing.
inline double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    return 0.0;
}

// This benchmark program run again as a child with `args` (the first names the child's
// part), so that what it measures is its own; true when it ended with status 0.
inline bool run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
