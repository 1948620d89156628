// Click labelling: window texts on one line and cut short, the Win32 label of a
// clicked child window, and the UI Automation climb that picks the label.
#include "velmar/actions/action_tracker.h"

#include "platform/win_constants.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;

namespace {

const QString ELLIPSIS = QString(QChar(0x2026));

TEST(Trim, FoldsWhiteSpaceAndCutsAtSixtyCharacters) {
    const QString sixty(60, QLatin1Char('a'));
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"  Save \t all\nfiles  ", "Save all files"},
        {" \t\r\n\v\f\u00a0\u2028\u001f ", ""},
        {"", ""},
        {sixty, sixty},
        {sixty + "b", QString(59, QLatin1Char('a')) + ELLIPSIS},
        {" " + sixty + " ", sixty},
        // Characters, not UTF-16 units: 60 emoji stay whole.
        {QString("😀").repeated(60), QString("😀").repeated(60)},
        {QString("😀").repeated(61), QString("😀").repeated(59) + ELLIPSIS},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::trim(c.in), c.out) << c.in.toStdString();
}

class WindowTexts : public ::testing::Test {
protected:
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    Hwnd with_text(std::string text) {
        return desk->add_window({.title = "Title", .rect = {0, 0, 10, 10}, .message_text = std::move(text)}).hwnd;
    }
};

TEST_F(WindowTexts, ReadOnOneLine) {
    struct Case {
        std::string message;
        QString text;
    };
    const Case cases[] = {
        {"", ""},
        {"  Tool Options \n", "Tool Options"},
        {"one\ntwo", "one two"},
        {"one\r\ntwo", "one\r two"},  // the carriage return waits for trim()
        {"a\tb  c", "a\tb  c"},
        {std::string("cut\0here", 8), "cut"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_window_text(with_text(c.message)), c.text) << c.message;
}

TEST_F(WindowTexts, LongTextArrivesAsItsFirst511Units) {
    EXPECT_EQ(safe_window_text(with_text(std::string(1000, 'x'))), QString(511, QLatin1Char('x')));
    // A surrogate pair cut by the buffer loses its first half as well.
    const std::string emoji = QString("😀").toStdString();
    std::string text(510, 'y');
    text += emoji;
    EXPECT_EQ(safe_window_text(with_text(text)), QString(510, QLatin1Char('y')));
}

TEST_F(WindowTexts, HungOrMissingWindowGivesEmptyText) {
    const Hwnd hung = desk->add_window({.title = "Busy", .rect = {0, 0, 10, 10}, .text_hangs = true}).hwnd;
    EXPECT_EQ(safe_window_text(hung), "");
    EXPECT_EQ(safe_window_text(0x999999), "");
}

TEST_F(WindowTexts, Win32LabelOfTheClickedChildWindow) {
    const Hwnd root = desk->add_window({.title = "Setup", .rect = {0, 0, 500, 500}}).hwnd;
    const auto child = [&](std::string text) {
        return desk->add_window({.class_name = "Button", .title = text, .rect = {0, 0, 10, 10}, .parent = root}).hwnd;
    };
    auto& w = platform::windows();
    struct Case {
        std::string child_text;
        QString title;
        QString label;
    };
    const Case cases[] = {
        {"OK", "Setup", "\"OK\""},
        {"  Apply \n now ", "Setup", "\"Apply now\""},
        {"", "Setup", ""},
        {"Default IME", "Setup", ""},
        {"MSCTFIME UI", "Setup", ""},
        {"Setup", "Setup", ""},
        {"  Setup", " Setup\t", ""},
        {"setup", "Setup", "\"setup\""},  // case counts
        {"Setup", "", "\"Setup\""},       // no title, no comparison
        {std::string(80, 'k'), "Setup", "\"" + QString(59, QLatin1Char('k')) + ELLIPSIS + "\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::win32_control_text(w, child(c.child_text), root, c.title), c.label) << c.child_text;
    EXPECT_EQ(detail::win32_control_text(w, 0, root, "Setup"), "");
    EXPECT_EQ(detail::win32_control_text(w, root, root, "Other"), "");
}

TEST_F(WindowTexts, APasswordEditsTextIsNeverRead) {
    const Hwnd root = desk->add_window({.title = "Login", .rect = {0, 0, 500, 500}}).hwnd;
    using platform::win::ES_PASSWORD;  // for a button the same bit is BS_LEFTTEXT
    constexpr std::int64_t CHILD = platform::win::WS_CHILD | platform::win::WS_VISIBLE;
    struct Case {
        std::string class_name;
        std::int64_t style;
        QString label;
    };
    const Case cases[] = {
        {"Edit", CHILD | ES_PASSWORD, ""},
        {"RichEdit20W", CHILD | ES_PASSWORD, ""},
        {"WindowsForms10.EDIT.app.0.141b42a_r6_ad1", CHILD | ES_PASSWORD, ""},
        {"Edit", CHILD, "\"hunter2\""},
        {"Button", CHILD | ES_PASSWORD, "\"hunter2\""},
    };
    auto& w = platform::windows();
    for (const Case& c : cases) {
        const Hwnd field = desk->add_window({.class_name = c.class_name,
                                             .title = "hunter2",
                                             .style = c.style,
                                             .rect = {0, 0, 10, 10},
                                             .parent = root})
                               .hwnd;
        EXPECT_EQ(detail::win32_control_text(w, field, root, "Login"), c.label) << c.class_name;
        if (c.label.isEmpty()) {
            // Not even asked: a read by message would fail here.
            desk->window(field).text_throws = true;
            EXPECT_EQ(safe_window_text(field), "") << c.class_name;
        }
    }
}

// ---------------------------------------------------------------------------

constexpr int BUTTON = 50000, EDIT = 50004, TEXT = 50020, GROUP = 50026, WINDOW = 50032, PANE = 50033,
              STATUSBAR = 50017, UNKNOWN = 50099;

struct Node {
    const char* name;
    int type;
    bool password = false;
};

struct DescribeCase {
    const char* what;
    std::vector<Node> chain;  // from the element at the point up to the root
    const char* label;
};
void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.what; }

class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, LabelsFromTheNearestElements) {
    auto desk = FakeDesktop::install();
    const DescribeCase& c = GetParam();
    std::uint64_t parent = 0;
    for (auto it = c.chain.rbegin(); it != c.chain.rend(); ++it)
        parent = desk->add_element({.parent = parent,
                                    .bounds = {0, 0, 50, 50},
                                    .name = it->name,
                                    .control_type = it->type,
                                    .password = it->password});
    detail::UiaResolver uia;
    ASSERT_TRUE(uia.setup());
    EXPECT_EQ(uia.describe(10, 10), QString::fromUtf8(c.label));
    EXPECT_EQ(desk->live_elements(), 0);
    EXPECT_EQ(desk->double_releases(), 0);
    uia.teardown();
    EXPECT_EQ(desk->com_balance(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Describe,
    ::testing::Values(
        DescribeCase{"NamedButton", {{"OK", BUTTON}, {"Setup", WINDOW}}, "Button \"OK\""},
        DescribeCase{"UnnamedInsideButton", {{"", TEXT}, {"OK", BUTTON}, {"Setup", WINDOW}}, "Button \"OK\""},
        DescribeCase{"TextInContainers", {{"Depth", TEXT}, {"Main", PANE}, {"Setup", WINDOW}}, "Text \"Depth\""},
        DescribeCase{"InteractiveBeatsLowerFallback", {{"Depth", TEXT}, {"Run", BUTTON}}, "Button \"Run\""},
        DescribeCase{
            "FirstFallbackStays", {{"Ready", STATUSBAR}, {"Depth", TEXT}, {"Main", PANE}}, "StatusBar \"Ready\""},
        DescribeCase{
            "FifthElementNeverReached", {{"", TEXT}, {"", PANE}, {"", GROUP}, {"", PANE}, {"Far", BUTTON}}, ""},
        DescribeCase{
            "FourthElementStillExamined", {{"", TEXT}, {"", PANE}, {"", GROUP}, {"Near", EDIT}}, "Edit \"Near\""},
        DescribeCase{"ContainersOnly", {{"Main", PANE}, {"Setup", WINDOW}}, ""},
        DescribeCase{"UnknownTypeNamed", {{"Save", UNKNOWN}, {"Main", PANE}}, "\"Save\""},
        DescribeCase{"WhiteSpaceNameIsNoName", {{" \t ", BUTTON}, {"Main", PANE}}, ""},
        DescribeCase{"NameFoldedAndCut", {{"  Apply\n\tall  ", BUTTON}}, "Button \"Apply all\""},
        // A password field's name may repeat its content: its type alone names it.
        DescribeCase{"PasswordFieldByItsTypeAlone", {{"hunter2", EDIT, true}, {"Login", WINDOW}}, "Edit"},
        DescribeCase{"PasswordFieldAboveTheElement", {{"", TEXT}, {"hunter2", EDIT, true}}, "Edit"},
        DescribeCase{"PasswordFieldOfUnknownType", {{"hunter2", UNKNOWN, true}, {"Main", PANE}}, ""}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST(DescribeWithout, ClientOrElementGivesEmptyText) {
    auto desk = FakeDesktop::install();
    desk->add_element({.bounds = {0, 0, 10, 10}, .name = "OK"});
    detail::UiaResolver no_setup;
    EXPECT_EQ(no_setup.describe(5, 5), "");

    desk->set_automation_available(false);
    detail::UiaResolver unavailable;
    EXPECT_FALSE(unavailable.setup());
    EXPECT_EQ(unavailable.describe(5, 5), "");
    EXPECT_EQ(desk->com_balance(), 0);

    desk->set_automation_available(true);
    detail::UiaResolver uia;
    ASSERT_TRUE(uia.setup());
    EXPECT_EQ(uia.describe(500, 500), "");
    EXPECT_EQ(uia.describe(5, 5), "Button \"OK\"");
    uia.teardown();
    uia.teardown();
    EXPECT_EQ(desk->com_balance(), 0);
    EXPECT_EQ(desk->automation_clients_alive(), 0);
}

TEST(DescribeFailure, PassesOnAfterTheHeldElementWasReleased) {
    auto desk = FakeDesktop::install();
    const auto button = desk->add_element(
        {.bounds = {0, 0, 50, 50}, .name = "OK", .control_type = BUTTON, .type_throws = true});
    desk->add_element({.parent = button, .bounds = {0, 0, 50, 50}, .name = "", .control_type = TEXT});
    detail::UiaResolver uia;
    ASSERT_TRUE(uia.setup());
    EXPECT_THROW(uia.describe(10, 10), Error);  // fails on the second element of the climb
    EXPECT_EQ(desk->live_elements(), 0);
    EXPECT_EQ(desk->double_releases(), 0);
}

TEST(DescribeWithout, WalkerStopsAtTheElementItself) {
    auto desk = FakeDesktop::install();
    const auto button = desk->add_element({.bounds = {0, 0, 50, 50}, .name = "OK", .control_type = BUTTON});
    desk->add_element({.parent = button, .bounds = {0, 0, 50, 50}, .name = "", .control_type = TEXT});
    desk->set_walker_available(false);
    detail::UiaResolver uia;
    ASSERT_TRUE(uia.setup());
    EXPECT_EQ(uia.describe(10, 10), "");
    EXPECT_EQ(desk->live_elements(), 0);
}

}  // namespace
