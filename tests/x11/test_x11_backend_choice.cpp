// The backend choice on a machine with a display: VELMAR_PLATFORM forces the empty
// desktop; a name the build does not know is reported and the X desktop is used.
#include "platform/platform.h"
#include "platform/x11/x11_atspi.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace velmar::platform {
namespace {

using test::TestDisplay;

class BackendChoice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        display_ = TestDisplay::start(false, why);
        if (!display_) GTEST_SKIP() << why;
        ::setenv("DISPLAY", display_->name().c_str(), 1);
        set_report_sink([this](ReportLevel level, const std::string& text) { reports_.emplace_back(level, text); });
    }
    void TearDown() override {
        set_report_sink({});
        ::unsetenv("VELMAR_PLATFORM");
    }

    bool reported(ReportLevel level, const std::string& part) const {
        for (const auto& [l, text] : reports_)
            if (l == level && text.find(part) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<TestDisplay> display_;
    std::vector<std::pair<ReportLevel, std::string>> reports_;
};

TEST_F(BackendChoice, WithoutTheVariableTheXDesktopIsChosenAndSaidSo) {
    ::unsetenv("VELMAR_PLATFORM");
    const Backend b = make_default_backend();
    EXPECT_FALSE(b.displays->enum_display_monitors().empty());
    EXPECT_TRUE(reported(ReportLevel::info, "Platform backend: x11")) << reports_.size();
    // Whether programs can be named at all: the desktop's accessibility decides.
    if (x11::make_automation({})) {
        EXPECT_TRUE(reported(ReportLevel::info, "; desktop accessibility: "));
    }
}

TEST_F(BackendChoice, EmptyIsForcedOnAMachineWithADisplay) {
    ::setenv("VELMAR_PLATFORM", "empty", 1);
    const Backend b = make_default_backend();
    EXPECT_TRUE(b.displays->enum_display_monitors().empty());
    EXPECT_TRUE(reported(ReportLevel::info, "Platform backend: empty"));
    EXPECT_FALSE(reported(ReportLevel::critical, ""));
}

TEST_F(BackendChoice, AnUnknownOrUnavailableNameIsReportedAndTheUsualChoiceMade) {
    for (const char* name : {"amiga", "win32"}) {
        reports_.clear();
        ::setenv("VELMAR_PLATFORM", name, 1);
        const Backend b = make_default_backend();
        EXPECT_FALSE(b.displays->enum_display_monitors().empty()) << name;
        EXPECT_TRUE(reported(ReportLevel::critical, std::string("VELMAR_PLATFORM=") + name)) << name;
        EXPECT_TRUE(reported(ReportLevel::info, "Platform backend: x11")) << name;
    }
}

}  // namespace
}  // namespace velmar::platform
