// The logging categories: quiet below critical unless a rule enables them, and the
// platform layer's reports arrive in velmar.platform once forwarded.
#include "velmar/common/log.h"

#include "platform/platform.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmar;
using velmar::test::LogCapture;

namespace {

TEST(Log, PlatformReportsReachVelmarPlatformAndStayQuietUnlessEnabled) {
    forward_platform_reports();
    {
        LogCapture quiet;
        platform::report(platform::ReportLevel::info, "backend x");
        platform::report(platform::ReportLevel::warning, "a refused query");
        qCWarning(lc_capture) << "a passed-over failure";
        EXPECT_TRUE(quiet.messages().empty());
        platform::report(platform::ReportLevel::critical, "no such backend");
        EXPECT_TRUE(quiet.has(QtCriticalMsg, "velmar.platform", "no such backend"));
    }
    {
        LogCapture log("velmar.platform.info=true\nvelmar.platform.warning=true");
        platform::report(platform::ReportLevel::info, "backend x");
        platform::report(platform::ReportLevel::warning, "a refused query");
        EXPECT_TRUE(log.has(QtInfoMsg, "velmar.platform", "backend x"));
        EXPECT_TRUE(log.has(QtWarningMsg, "velmar.platform", "a refused query"));
    }
    platform::set_report_sink({});
}

}  // namespace
