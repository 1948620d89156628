// Reading a long session back: the peak memory of Session::load for session files of
// growing size (goals: at most 1 GB for a recording of 24 hours, at most 1.5 GB for the
// costliest file accepted), and what the process
// keeps once the session is dropped again. Each load runs in a child process (this
// program started again), so that each figure is that load's own.

#include "bench_support.h"
#include "velmar/common/memory.h"
#include "velmar/recording/session.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

using namespace velmar;

namespace {

constexpr double PEAK_GOAL_MB = 1024.0;
constexpr double WORST_PEAK_GOAL_MB = 1536.0;

// A step as a long recording in action mode stores it: a window title, three action
// lines and three click points; every tenth step has a comment.
Step realistic_step(int i) {
    Step s;
    s.index = i;
    s.timestamp = QStringLiteral("2025-05-06T10:%1:%2")
                      .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(i % 60, 2, 10, QLatin1Char('0'));
    s.image = QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0'));
    s.reason = QStringLiteral("action");
    s.window = QStringLiteral("ESP Configurator 4.2 - Well 7 / Pump A - Setup");
    for (int a = 1; a <= 3; ++a)
        s.actions << QStringLiteral("%1.  10:00:0%1  Clicked \"Apply settings\" in \"Motor protection\"").arg(a);
    s.clicks = {QPoint(412, 230), QPoint(1022, 688), QPoint(87, 1015)};
    if (i % 10 == 0) s.comment = QStringLiteral("Checked the underload delay against the data sheet.");
    return s;
}

// The costliest file of about `bytes` bytes the reader accepts: one step whose action
// list is nothing but empty texts, written without any white space (three bytes a line,
// each a value, a text and a list entry in memory).
int write_worst_session(const QString& dir, std::size_t bytes) {
    std::string text = R"({"meta":{},"steps":[{"index":1,"timestamp":"","image":"a.png","actions":[)";
    text.reserve(bytes + 64);
    while (text.size() + 3 + 6 <= bytes) text += "\"\",";
    text += "\"\"]}]}";
    std::ofstream(QDir(dir).filePath("session.json").toStdString(), std::ios::binary) << text;
    return 1;
}

// Steps of their three required members only, as many as the value limit takes (seven
// values each) but no more than `bytes` of them: the most steps a file can bring.
int write_minimal_session(const QString& dir, std::size_t bytes) {
    std::string text = R"({"meta":{},"steps":[)";
    const std::size_t most = (SESSION_FILE_ITEMS - 16) / 7;
    int steps = 0;
    while (std::size_t(steps) < most && text.size() + 64 < bytes) {
        if (steps > 0) text += ',';
        text += R"({"index":)" + std::to_string(++steps) + R"(,"timestamp":"","image":""})";
    }
    text += "]}";
    std::ofstream(QDir(dir).filePath("session.json").toStdString(), std::ios::binary) << text;
    return steps;
}

// Writes a session file of about `bytes` bytes into `dir`; returns its step count.
int write_session(const QString& dir, std::size_t bytes) {
    Session session;
    session.directory = dir;
    session.meta["object"] = "Well 7";
    session.meta["device"] = "Pump A";
    session.meta["operator"] = "Ann";
    session.started_at = "2025-05-06T10:00:00";
    session.finished_at = "2025-05-06T18:00:00";
    Session one;
    one.steps.push_back(realistic_step(1));
    const std::size_t per_step = std::max<std::size_t>(1, one.to_file_text().size() - Session{}.to_file_text().size());
    const int steps = static_cast<int>((bytes - 4096) / per_step);  // header included
    session.steps.reserve(static_cast<std::size_t>(steps));
    for (int i = 1; i <= steps; ++i) session.steps.push_back(realistic_step(i));
    session.save();
    return steps;
}

// The child's part: one load, then the session dropped and memory given back.
int load_child(const QString& dir) {
    std::string outcome = "loaded";
    {
        // What reopening holds at its peak: the session and the review's step records.
        std::optional<Session> session;
        QList<nlohmann::ordered_json> records;
        try {
            session = Session::load(dir);
            for (const Step& step : session->steps) records.append(step.to_dict());
        } catch (const SessionError& e) {
            outcome = e.what();
        }
    }
    const double peak = bench::status_mb("VmHWM:");
    const double kept_before_trim = bench::status_mb("VmRSS:");
    give_back_memory();
    const double kept = bench::status_mb("VmRSS:");
    std::ofstream(QDir(dir).filePath("load.txt").toStdString())
        << peak << ' ' << kept_before_trim << ' ' << kept << '\n'
        << outcome;
    return 0;
}

void BM_SessionLoadPeakMemory(benchmark::State& state) {
    QTemporaryDir dir;
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const int steps = state.range(1) == 2   ? write_minimal_session(dir.path(), bytes)
                      : state.range(1) != 0 ? write_worst_session(dir.path(), bytes)
                                            : write_session(dir.path(), bytes);
    struct stat info {};
    ::stat(QDir(dir.path()).filePath("session.json").toLocal8Bit().constData(), &info);
    double peak = 0, kept_before = 0, kept = 0;
    std::string outcome;
    for (auto _ : state) {
        if (!bench::run_child({"bench_session", "--load-child", dir.path().toStdString()})) {
            state.SkipWithError("the child load failed");
            return;
        }
        std::ifstream in(QDir(dir.path()).filePath("load.txt").toStdString());
        in >> peak >> kept_before >> kept;
        in.ignore();
        std::getline(in, outcome);
    }
    state.counters["file_MB"] = static_cast<double>(info.st_size) / 1048576.0;
    state.counters["steps"] = steps;
    state.counters["peak_MB"] = peak;
    const double goal = state.range(1) != 0 ? WORST_PEAK_GOAL_MB : PEAK_GOAL_MB;
    state.counters["goal_MB"] = goal;
    state.counters["of_goal"] = peak / goal;
    state.counters["after_MB"] = kept_before;
    state.counters["after_trim_MB"] = kept;
    if (outcome != "loaded") state.SetLabel("refused: " + outcome.substr(0, 80));
}
// Kinds: 0 a recording, 1 the costliest values (empty texts), 2 the most steps.
BENCHMARK(BM_SessionLoadPeakMemory)
    ->Args({70, 0})  // a recording of 24 hours at a step a second
    ->Args({11, 1})  // the costliest file the value limit accepts (some 3,840,000 values)
    ->Args({12, 1})  // refused: more values than the limit
    ->Args({64, 2})  // the most steps the value limit accepts (some 571,000 of three members)
    ->ArgNames({"file_MB", "kind"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-child") return load_child(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
