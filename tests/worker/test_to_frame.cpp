#include "velmar/worker/capture_worker.h"

#include <gtest/gtest.h>

#include <climits>

using velmar::to_frame;

namespace {

TEST(ToFrame, KeepsPointsOnTheFrameOnly) {
    const QSize hd(1920, 1080);
    EXPECT_EQ(to_frame({640, 300}, {0, 0}, hd), QPoint(640, 300));
    EXPECT_EQ(to_frame({0, 0}, {0, 0}, hd), QPoint(0, 0));
    EXPECT_EQ(to_frame({1919, 1079}, {0, 0}, hd), QPoint(1919, 1079));
    EXPECT_EQ(to_frame({1920, 300}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({640, 1080}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({-1, 5}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({-1500, 200}, {-1920, 0}, hd), QPoint(420, 200));
    EXPECT_EQ(to_frame({0, 0}, {0, 0}, QSize(0, 0)), std::nullopt);
    EXPECT_EQ(to_frame({INT_MIN, 0}, {INT_MAX, 0}, hd), std::nullopt);
}

}  // namespace
