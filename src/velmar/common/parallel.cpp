#include "velmar/common/parallel.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <latch>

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
    std::latch done(parts - 1);
    QThreadPool& pool = frame_pool();
    for (int k = 1; k < parts; ++k) {
        pool.start([&fn, &done, k] {
            fn(k);
            done.count_down();
        });
    }
    fn(0);
    done.wait();
}

}  // namespace velmar
