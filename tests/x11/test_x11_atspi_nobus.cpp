// Without an accessibility bus the AT-SPI automation gives no client, and Velmar's
// labelling falls back to window texts instead of failing or hanging.
#include "x11_desktop.h"

#include "platform/x11/x11_backend.h"
#include "velmar/actions/action_tracker.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmar::test {
namespace {

TEST(AtspiNoBus, JoinsNothingAndMakesNoClient) {
    std::string why;
    auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    // A session bus address where nothing listens, and a display without AT_SPI_BUS.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmar-no-bus", 1);
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");

    auto backend = platform::make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    const auto join = backend->automation->co_initialize();
    EXPECT_FALSE(join.joined);
    EXPECT_FALSE(join.must_uninitialize);
    EXPECT_EQ(backend->automation->create_client(), nullptr);
    // Asking again changes nothing.
    EXPECT_FALSE(backend->automation->co_initialize().joined);

    velmar::detail::UiaResolver resolver(backend->automation);
    EXPECT_FALSE(resolver.setup());
    EXPECT_TRUE(resolver.describe(10, 10).isEmpty());
}

}  // namespace
}  // namespace velmar::test
