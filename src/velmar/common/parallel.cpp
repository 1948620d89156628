#include "velmar/common/parallel.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace velmar {

namespace {

constexpr int MAX_FRAME_THREADS = 8;

QThreadPool& frame_pool() {
    // Never destroyed: its idle threads end with the process, and a part can never
    // outlive the pool.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(MAX_FRAME_THREADS - 1);
        // Kept across ticks of a recording (one a second by default).
        p->setExpiryTimeout(60 * 1000);
        return p;
    }();
    return *pool;
}

}  // namespace

int frame_threads() { return std::clamp(QThread::idealThreadCount(), 1, MAX_FRAME_THREADS); }

void parallel_for(int parts, const std::function<void(int)>& fn) {
    if (parts <= 0) return;
    if (parts == 1) {
        fn(0);
        return;
    }
    // Not std::latch: with mingw-w64's libstdc++ (no futex) its wait can miss the last
    // count_down and sleep for ever, which hung the recording tick on Windows.
    QSemaphore done;
    QThreadPool& pool = frame_pool();
    for (int k = 1; k < parts; ++k) {
        pool.start([&fn, &done, k] {
            fn(k);
            done.release();
        });
    }
    fn(0);
    done.acquire(parts - 1);
}

void parallel_tasks(int tasks, const std::function<void(int)>& fn) {
    if (tasks <= 0) return;
    std::atomic<int> next{0};
    parallel_for(std::min(frame_threads(), tasks), [&](int) {
        for (int k = next++; k < tasks; k = next++) fn(k);
    });
}

}  // namespace velmar
