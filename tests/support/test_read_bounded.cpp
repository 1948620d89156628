// The read loop under both file readers, fed by a file that changes while it is read.
#include "platform/read_bounded.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

using velmar::platform::Error;
using velmar::platform::files::detail::read_bounded;

constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();

// A file holding `bytes` now, handed out at most `step` bytes per read.
struct Source {
    std::string bytes;
    std::size_t step = ALL;
    std::size_t at = 0;
    int reads = 0;

    std::size_t operator()(char* into, std::size_t room) {
        ++reads;
        const std::size_t n = std::min({room, step, bytes.size() - at});
        std::memcpy(into, bytes.data() + at, n);
        at += n;
        return n;
    }
};

TEST(ReadBounded, ReadsWhatTheFileHoldsNowWithinTheLimit) {
    const std::string grown(5000, 'g');
    const struct {
        const char* name;
        unsigned long long measured;  // the size when the file was opened
        std::string now;              // what it holds while it is read
        std::size_t step;
        std::size_t head;
        std::string expected;
    } cases[] = {
        {"unchanged", 5, "hello", ALL, ALL, "hello"},
        {"one byte per read", 5, "hello", 1, ALL, "hello"},
        {"grew after opening", 5, "hello world", ALL, ALL, "hello world"},
        {"grew past a whole block", 5, grown, 700, ALL, grown},
        {"shrank after opening", 10, "four", ALL, ALL, "four"},
        {"head only", 11, "hello world", ALL, 5, "hello"},
        {"head beyond the end", 5, "hello", ALL, 50, "hello"},
        {"empty", 0, "", ALL, ALL, ""},
    };
    for (const auto& c : cases) {
        Source source{c.now, c.step};
        EXPECT_EQ(read_bounded(c.measured, 10000, c.head, std::ref(source)), c.expected) << c.name;
    }
}

TEST(ReadBounded, NeverPastTheLimit) {
    // Too large when opened: nothing is read.
    Source big{std::string(101, 'x')};
    try {
        read_bounded(101, 100, ALL, std::ref(big));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "it is larger than 100 bytes");
    }
    EXPECT_EQ(big.reads, 0);

    // Grew past the limit while it was read, in small reads and in large ones.
    for (const std::size_t step : {std::size_t(1), std::size_t(4096), ALL}) {
        Source growing{std::string(9000, 'x'), step};
        EXPECT_THROW(read_bounded(10, 8192, ALL, std::ref(growing)), Error) << step;
        EXPECT_LE(growing.at, 8192u + 4096u) << step;  // it stopped soon after the limit
    }
    // Exactly at the limit is fine, also when it got there by growing.
    Source at_limit{std::string(100, 'x')};
    EXPECT_EQ(read_bounded(10, 100, ALL, std::ref(at_limit)).size(), 100u);
}

// Frames and session files are read whole: finding the end must not reserve room for
// a second copy of a large file.
TEST(ReadBounded, AnUnchangedFileTakesItsOwnSize) {
    const std::size_t size = std::size_t(1) << 20;
    Source file{std::string(size, 'x'), 64 * 1024};
    const std::string content = read_bounded(size, ALL, ALL, std::ref(file));
    EXPECT_EQ(content.size(), size);
    EXPECT_LT(content.capacity(), size + size / 8);
}

}  // namespace
