// The action tracker with its real threads on the fake desktop: scripted presses
// arrive on the hook's thread, the resolver thread labels them, the test drains.
// Press times come from an injected clock, so the repeat rule needs no sleeping.
#include "velmar/actions/action_tracker.h"

#include "support/fake_platform.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <future>
#include <thread>

using namespace velmar;
using namespace velmar::test;
using namespace std::chrono_literals;

namespace {

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

constexpr Pid APP = 1000, OTHER_APP = 2000, OWN = 4242;  // 4242: the fake's own process
constexpr Point OK{50, 20}, BODY{700, 500}, OTHER{1400, 100}, OWN_WINDOW{1000, 100}, DESKTOP{1700, 1000},
    SENTINEL{1800, 100};

class Tracker : public ::testing::Test {
protected:
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    Hwnd setup_window = 0;
    // Milliseconds since the start of the test on each clock; the local clock starts at 09:41:07.
    std::shared_ptr<std::atomic<long long>> mono = std::make_shared<std::atomic<long long>>(0);
    std::shared_ptr<std::atomic<long long>> local = std::make_shared<std::atomic<long long>>(0);

    void SetUp() override {
        setup_window = desk->add_window({.pid = APP, .title = "Setup", .rect = {0, 0, 800, 600}}).hwnd;
        desk->add_window(
            {.pid = APP, .class_name = "Button", .title = "OK", .rect = {10, 10, 110, 40}, .parent = setup_window});
        desk->add_window({.pid = OTHER_APP, .title = "Other", .rect = {1300, 0, 1600, 300}});
        desk->add_window({.pid = OWN, .title = "Velmar", .rect = {900, 0, 1200, 300}});
    }

    ActionTracker::Clock clock() {
        return {[m = mono] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m->load())); },
                [l = local] { return QDateTime(QDate(2024, 3, 1), QTime(9, 41, 7)).addMSecs(l->load()); }};
    }

    std::unique_ptr<ActionTracker> started(std::optional<Pid> target = std::nullopt) {
        auto t = std::make_unique<ActionTracker>(target, clock());
        t->start();
        EXPECT_TRUE(desk->hook_installed());
        return t;
    }

    // One press at a moment of both clocks; returns once the hook has seen it.
    void press(Point p, long long mono_ms, MouseButton b = MouseButton::left,
               std::optional<long long> local_ms = std::nullopt) {
        mono->store(mono_ms);
        local->store(local_ms.value_or(mono_ms));
        desk->press(p, b);
        ASSERT_TRUE(desk->wait_input_delivered());
    }

    // A press whose labelling stalls in a window-text read until hold_text_reads(false).
    void stall_resolver(Point p, long long mono_ms) {
        desk->hold_text_reads(true);
        press(p, mono_ms);
        ASSERT_TRUE(eventually([&] { return desk->text_reads_waiting() == 1; }));
    }

    // Presses a window that `target` accepts and waits until its entry arrives: every
    // earlier press has then been labelled (one resolver, in queue order). Returns
    // the entries made before it. `expected`: how many the test expects before it.
    QList<ActionEntry> settle(ActionTracker& t, int expected, std::optional<Pid> target = std::nullopt) {
        desk->add_window({.pid = target.value_or(APP), .title = "Sentinel", .rect = {1700, 0, 1900, 200}});
        mono->fetch_add(100000);
        local->fetch_add(100000);
        desk->press(SENTINEL);
        EXPECT_TRUE(eventually([&] { return t.pending() >= expected + 1; }));
        QList<ActionEntry> entries = t.drain();
        if (entries.isEmpty() || entries.back().window != "Sentinel") {
            ADD_FAILURE() << "the sentinel press is not the last entry";
            return entries;
        }
        entries.removeLast();
        return entries;
    }
};

// ---- which presses count --------------------------------------------------------

struct FilterCase {
    const char* what;
    std::optional<Pid> target;
    Point point;
    const char* window;  // of the one entry expected; nullptr: no entry
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.what; }

class TrackerFilter : public Tracker, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TrackerFilter, KeepsPressesOfOtherPrograms) {
    const FilterCase& c = GetParam();
    desk->add_window({.pid = 0, .title = "Pid zero", .rect = {0, 700, 100, 800}});
    auto t = started(c.target);
    desk->click(c.point);  // a press and its release
    ASSERT_TRUE(desk->wait_input_delivered());
    const auto entries = settle(*t, c.window ? 1 : 0, c.target);
    ASSERT_EQ(entries.size(), c.window ? 1 : 0);
    if (c.window) {
        EXPECT_EQ(entries[0].window, c.window);
        EXPECT_EQ(entries[0].point, QPoint(c.point.x, c.point.y));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerFilter,
                         ::testing::Values(FilterCase{"AnyProgram", std::nullopt, OK, "Setup"},
                                           FilterCase{"AnotherProgram", std::nullopt, OTHER, "Other"},
                                           FilterCase{"OwnProcess", std::nullopt, OWN_WINDOW, nullptr},
                                           FilterCase{"OwnProcessWithTarget", APP, OWN_WINDOW, nullptr},
                                           FilterCase{"TargetProgram", APP, OK, "Setup"},
                                           FilterCase{"NotTheTarget", APP, OTHER, nullptr},
                                           FilterCase{"NoWindowThere", std::nullopt, DESKTOP, nullptr},
                                           FilterCase{"NoWindowThereWithTarget", APP, DESKTOP, nullptr},
                                           FilterCase{"TargetZeroIsCompared", Pid{0}, OK, nullptr},
                                           FilterCase{"TargetZeroItself", Pid{0}, Point{50, 750}, "Pid zero"}),
                         [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(Tracker, ReleasesAloneGiveNoEntry) {
    auto t = started();
    desk->release(OK);
    desk->release(OTHER, MouseButton::right);
    ASSERT_TRUE(desk->wait_input_delivered());
    EXPECT_TRUE(settle(*t, 0).isEmpty());
}

// ---- what an entry says ---------------------------------------------------------

TEST_F(Tracker, LabelsFromUiAutomationThenWindowTexts) {
    desk->add_element({.bounds = {10, 10, 110, 40}, .name = "Apply", .control_type = 50000});
    const std::string long_title(70, 't');
    desk->add_window({.pid = APP, .title = "  " + long_title, .rect = {200, 700, 400, 900}});
    auto t = started();
    press(OK, 0);  // an element at the point
    press(OK, 5000, MouseButton::right);
    press({60, 20}, 10000, MouseButton::middle);
    press(BODY, 15000);  // the window itself, no element
    press(BODY, 20000, MouseButton::x1);
    press({300, 800}, 25000, MouseButton::x2);  // long title
    const auto e = settle(*t, 6);
    ASSERT_EQ(e.size(), 6);
    EXPECT_EQ(e[0].label, "Button \"Apply\"");
    EXPECT_EQ(e[0].window, "Setup");
    EXPECT_EQ(e[0].when, "09:41:07");
    EXPECT_EQ(e[0].point, QPoint(50, 20));
    EXPECT_EQ(e[1].label, "right Button \"Apply\"");
    EXPECT_EQ(e[2].label, "middle Button \"Apply\"");
    EXPECT_EQ(e[3].label, "click");
    EXPECT_EQ(e[4].label, "x1 click");
    EXPECT_EQ(e[4].when, "09:41:27");
    EXPECT_EQ(e[5].label, "x2 click");
    EXPECT_EQ(e[5].window, QString::fromStdString(long_title.substr(0, 59)) + QChar(0x2026));
    EXPECT_EQ(desk->live_elements(), 0);
}

struct NoAutomation {
    const char* what;
    bool throws;
};
void PrintTo(const NoAutomation& c, std::ostream* os) { *os << c.what; }

class TrackerWithoutAutomation : public Tracker, public ::testing::WithParamInterface<NoAutomation> {};

// Without a UI Automation client the resolver goes on with the window texts.
TEST_P(TrackerWithoutAutomation, LabelsFromWindowTexts) {
    desk->add_element({.bounds = {10, 10, 110, 40}, .name = "Apply", .control_type = 50000});
    if (GetParam().throws)
        desk->set_automation_throws(true);
    else
        desk->set_automation_available(false);
    auto t = started();
    press(OK, 0);
    press(BODY, 5000, MouseButton::right);
    const auto e = settle(*t, 2);
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].label, "\"OK\"");
    EXPECT_EQ(e[1].label, "right click");
    EXPECT_EQ(desk->com_balance(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerWithoutAutomation,
                         ::testing::Values(NoAutomation{"Unavailable", false}, NoAutomation{"SetupThrows", true}),
                         [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(Tracker, FailingLookupsAndLabelsCostOnlyThatPress) {
    desk->add_window({.pid = APP, .title = "Broken", .rect = {400, 700, 600, 900}, .text_throws = true});
    // A failing UI Automation read drops the press: the child window's own text is not tried.
    desk->add_window(
        {.pid = APP, .class_name = "Button", .title = "Apply", .rect = {120, 10, 220, 40}, .parent = setup_window});
    desk->add_element({.bounds = {120, 10, 220, 40}, .name = "Apply", .type_throws = true});
    auto t = started();
    desk->set_point_lookup_fails(true);
    press(OK, 0);  // fails on the hook's thread
    desk->set_point_lookup_fails(false);
    press({500, 800}, 5000);  // fails on the resolver thread
    press({150, 20}, 7000);   // fails in the labelling
    press(OK, 10000);
    const auto e = settle(*t, 1);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].when, "09:41:17");
}

TEST_F(Tracker, DroppedPressesLeaveAWarningWhenEnabled) {
    desk->add_window(
        {.pid = APP, .class_name = "Button", .title = "Apply", .rect = {120, 10, 220, 40}, .parent = setup_window});
    desk->add_element({.bounds = {120, 10, 220, 40}, .name = "Apply", .type_throws = true});
    LogCapture log("velmar.actions.warning=true");
    auto t = started();
    desk->set_point_lookup_fails(true);
    press(OK, 0);
    desk->set_point_lookup_fails(false);
    press({150, 20}, 7000);
    press(DESKTOP, 14000);
    EXPECT_EQ(settle(*t, 0).size(), 0);
    EXPECT_TRUE(log.has(QtWarningMsg, "velmar.actions", "Click dropped: its window lookup failed"));
    EXPECT_TRUE(log.has(QtWarningMsg, "velmar.actions", "Click dropped: its label lookup failed"));
    EXPECT_TRUE(
        log.has(QtWarningMsg, "velmar.actions", "Click dropped: no window was at 1700, 1000 when it was pressed"));
}

// ---- the windows as they stood at the press ----------------------------------------
// Where the hook hears of a press after the program has reacted to it (X11), the press
// still belongs to the window and control the operator pressed.

struct ClosedCase {
    const char* what;
    std::optional<Pid> target;
    bool destroyed;  // else hidden
    const char* window;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.what; }

class TrackerClosedPopup : public Tracker, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(TrackerClosedPopup, APopupClosedBeforeThePressIsHandledStillTakesIt) {
    const ClosedCase& c = GetParam();
    // A combo's list hanging below its window, over the desktop, closed by the click.
    const Hwnd list = desk->add_window({.pid = APP,
                                        .class_name = "ComboLBox",
                                        .title = "Levels",
                                        .style = 0x94000000,
                                        .rect = {100, 580, 300, 700}})
                          .hwnd;
    LogCapture log("velmar.actions.warning=true");
    auto t = started(c.target);
    desk->hold_input(true);
    desk->click({150, 650});
    if (c.destroyed)
        desk->remove_window(list);
    else
        desk->window(list).visible = false;
    desk->hold_input(false);
    ASSERT_TRUE(desk->wait_input_delivered());
    const auto entries = settle(*t, c.window ? 1 : 0, c.target);
    ASSERT_EQ(entries.size(), c.window ? 1 : 0);
    if (c.window) {
        EXPECT_EQ(entries[0].window, c.window);
        EXPECT_EQ(entries[0].point, QPoint(150, 650));
        EXPECT_EQ(entries[0].label, "click");
    }
    for (const LoggedMessage& m : log.messages()) ADD_FAILURE() << m.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerClosedPopup,
                         ::testing::Values(ClosedCase{"hidden", std::nullopt, false, "Levels"},
                                           ClosedCase{"hidden, its program recorded", APP, false, "Levels"},
                                           // Gone with its process id: the window is unknown now.
                                           ClosedCase{"destroyed", std::nullopt, true, ""}));

struct OpenedCase {
    const char* what;
    MouseButton button;
    FakeElement pressed;  // in the Setup window
    const char* popup_item;
    const char* label;
};
void PrintTo(const OpenedCase& c, std::ostream* os) { *os << c.what; }

class TrackerOpenedPopup : public Tracker, public ::testing::WithParamInterface<OpenedCase> {};

TEST_P(TrackerOpenedPopup, APopupOpenedByThePressDoesNotNameIt) {
    const OpenedCase& c = GetParam();
    FakeElement pressed = c.pressed;
    pressed.window = setup_window;
    desk->add_element(pressed);
    auto t = started();
    desk->hold_input(true);
    const Point at{pressed.bounds.left + 5, pressed.bounds.top + 5};
    desk->press(at, c.button);
    // The program opens a popup on the press, under the pointer, before the hook hears of it.
    const Hwnd popup =
        desk->add_window(
                {.pid = APP, .class_name = "#32768", .style = 0x94000000, .rect = {at.x - 2, at.y - 2, 400, 400}})
            .hwnd;
    desk->add_element(
        {.bounds = {at.x - 2, at.y - 2, 400, at.y + 20}, .name = c.popup_item, .control_type = 50011, .window = popup});
    desk->hold_input(false);
    const auto entries = settle(*t, 1);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].label.toStdString(), c.label);
    EXPECT_EQ(entries[0].window, "Setup");
    // An item chosen in the popup once it is open names that item.
    press({at.x + 100, at.y + 5}, 5000);
    const auto chosen = settle(*t, 1);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].label.toStdString(), std::string("MenuItem \"") + c.popup_item + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerOpenedPopup,
    ::testing::Values(OpenedCase{"combo", MouseButton::left,
                                 FakeElement{.bounds = {200, 100, 300, 125}, .name = "Medium", .control_type = 50003},
                                 "Low", "ComboBox \"Medium\""},
                      OpenedCase{"context menu", MouseButton::right,
                                 FakeElement{.bounds = {200, 300, 300, 320}, .name = "Ready", .control_type = 50020},
                                 "Copy", "right Text \"Ready\""}));

TEST_F(Tracker, DefaultClockWritesLocalTimeOfDay) {
    ActionTracker t;
    t.start();
    desk->press(OK);
    ASSERT_TRUE(eventually([&] { return t.pending() == 1; }));
    const auto e = t.drain();
    EXPECT_TRUE(QRegularExpression("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$").match(e[0].when).hasMatch())
        << e[0].when.toStdString();
    t.stop();
}

// ---- repeats --------------------------------------------------------------------

struct Press {
    Point point;
    long long mono_ms;
    MouseButton button = MouseButton::left;
    std::optional<long long> local_ms{};
};

struct RepeatCase {
    const char* what;
    std::vector<Press> presses;
    std::vector<const char*> whens;  // of the entries made
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.what; }

class TrackerRepeat : public Tracker, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(TrackerRepeat, CountsAQuickRepeatOnce) {
    auto t = started();
    for (const Press& p : GetParam().presses) press(p.point, p.mono_ms, p.button, p.local_ms);
    const auto e = settle(*t, static_cast<int>(GetParam().whens.size()));
    ASSERT_EQ(e.size(), static_cast<qsizetype>(GetParam().whens.size()));
    for (std::size_t i = 0; i < GetParam().whens.size(); ++i) EXPECT_EQ(e[i].when, GetParam().whens[i]);
}

std::vector<Press> every(long long step_ms, long long until_ms) {
    std::vector<Press> out;
    for (long long t = 0; t <= until_ms; t += step_ms) out.push_back({OK, t});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerRepeat,
    ::testing::Values(
        RepeatCase{"HalfSecondApart", {{OK, 0}, {OK, 500}}, {"09:41:07"}},
        // Every repeat moves the mark: a chain with short gaps stays one entry.
        RepeatCase{"ChainForTenSeconds", every(700, 10000), {"09:41:07"}},
        RepeatCase{"JustUnderTheGap", {{OK, 0}, {OK, 799}}, {"09:41:07"}},
        RepeatCase{"ExactlyTheGap", {{OK, 0}, {OK, 800}, {OK, 1600}}, {"09:41:07", "09:41:07", "09:41:08"}},
        RepeatCase{"OnePixelApart", {{OK, 0}, {{51, 20}, 300}}, {"09:41:07", "09:41:07"}},
        RepeatCase{"AnotherButton", {{OK, 0}, {OK, 300, MouseButton::right}}, {"09:41:07", "09:41:07"}},
        RepeatCase{"AnotherControl", {{OK, 0}, {BODY, 300}, {OK, 600}}, {"09:41:07", "09:41:07", "09:41:07"}},
        // The gap is measured on the monotonic clock, whatever the time of day does.
        RepeatCase{"TimeOfDaySetBack",
                   {{OK, 0, MouseButton::left, 0}, {OK, 2000, MouseButton::left, -3600000}},
                   {"09:41:07", "08:41:07"}},
        RepeatCase{
            "TimeOfDaySetAhead", {{OK, 0, MouseButton::left, 0}, {OK, 100, MouseButton::left, 3600000}}, {"09:41:07"}}),
    [](const auto& tested) { return std::string(tested.param.what); });

TEST_F(Tracker, RepeatAfterADrainIsANewEntry) {
    auto t = started();
    press(OK, 0);
    ASSERT_TRUE(eventually([&] { return t->pending() == 1; }));
    EXPECT_EQ(t->drain().size(), 1);
    EXPECT_EQ(t->pending(), 0);
    press(OK, 300);
    const auto e = settle(*t, 1);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].when, "09:41:07");
}

// ---- pause, queue, stop ------------------------------------------------------------

TEST_F(Tracker, PauseEmptiesTheBufferButKeepsQueuedPresses) {
    auto t = started();
    press(BODY, 0);
    ASSERT_TRUE(eventually([&] { return t->pending() == 1; }));

    ASSERT_NO_FATAL_FAILURE(stall_resolver(OK, 5000));
    press(OK, 10000, MouseButton::right);  // queued behind it
    t->set_paused(true);
    EXPECT_EQ(t->pending(), 0);
    press(OTHER, 15000);  // made while paused
    t->set_paused(false);
    desk->hold_text_reads(false);

    const auto e = settle(*t, 2);
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].label, "\"OK\"");
    EXPECT_EQ(e[1].label, "right \"OK\"");
}

TEST_F(Tracker, FullQueueDropsTheNewestPress) {
    auto t = started();
    ASSERT_NO_FATAL_FAILURE(stall_resolver(Point{100, 300}, 0));
    // 256 presses fill the queue; the one after them finds it full.
    for (int i = 1; i <= 257; ++i) desk->press({100 + i, 300});
    ASSERT_TRUE(desk->wait_input_delivered());
    desk->hold_text_reads(false);
    // Room in the queue again before the sentinel press.
    ASSERT_TRUE(eventually([&] { return t->pending() >= 2; }));
    const auto e = settle(*t, 257);
    ASSERT_EQ(e.size(), 257);
    EXPECT_EQ(e.front().point, QPoint(100, 300));
    EXPECT_EQ(e.back().point, QPoint(356, 300));
}

TEST_F(Tracker, StopGivesUpOnAStuckResolverWhichEndsAfterOneMorePress) {
    auto t = started();
    ASSERT_NO_FATAL_FAILURE(stall_resolver(Point{100, 300}, 0));
    for (int i = 1; i <= 256; ++i) desk->press({100 + i, 300});
    ASSERT_TRUE(desk->wait_input_delivered());

    // The resolver is stuck and the queue is full: stop waits for it only a while.
    auto stopped = std::async(std::launch::async, [&] { t->stop(); });
    ASSERT_EQ(stopped.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(desk->text_reads_waiting(), 1);
    EXPECT_FALSE(desk->hook_installed());
    t->start();  // a stopped tracker stays stopped
    EXPECT_FALSE(desk->hook_installed());

    desk->hold_text_reads(false);
    // The resolver's client is torn down when its thread ends.
    ASSERT_TRUE(eventually([&] { return desk->automation_clients_alive() == 0 && desk->com_balance() == 0; }));
    EXPECT_EQ(t->pending(), 1);
    t->stop();  // a second stop does no harm
}

TEST_F(Tracker, ThreadsOutliveTheTracker) {
    auto t = started();
    ASSERT_NO_FATAL_FAILURE(stall_resolver(OK, 0));
    press(BODY, 5000);
    t.reset();  // dropped while its resolver is busy and a press waits
    EXPECT_FALSE(desk->hook_installed());
    desk->hold_text_reads(false);
    EXPECT_TRUE(eventually([&] { return desk->automation_clients_alive() == 0 && desk->com_balance() == 0; }));
}

// Once stop() returns, no thread of the tracker holds anything of Velmar's: a program
// that ends next must not have them running through its teardown. Here the resolver is
// busy with a press when stop() begins, and ends while stop() waits.
TEST_F(Tracker, StopReturnsOnceItsThreadsHaveLetGo) {
    const long holders_before = desk.use_count();
    auto t = started();
    ASSERT_NO_FATAL_FAILURE(stall_resolver(OK, 0));
    // Lets the press through once stop() has unhooked.
    auto release = std::async(std::launch::async, [&] {
        const bool unhooked = eventually([&] { return !desk->hook_installed(); }, 15s);
        desk->hold_text_reads(false);
        return unhooked;
    });
    t->stop();
    EXPECT_EQ(desk->automation_clients_alive(), 0);
    EXPECT_EQ(desk->com_balance(), 0);
    EXPECT_EQ(t->pending(), 1);
    t.reset();
    // The threads kept the desktop through the tracker's copy of the backend.
    EXPECT_EQ(desk.use_count(), holders_before);
    EXPECT_TRUE(release.get());
}

TEST_F(Tracker, StoppingAnIdleTrackerEndsItsResolver) {
    auto t = started();
    ASSERT_TRUE(eventually([&] { return desk->automation_clients_alive() == 1; }));
    t->stop();
    EXPECT_TRUE(eventually([&] { return desk->automation_clients_alive() == 0 && desk->com_balance() == 0; }));
    EXPECT_TRUE(t->drain().isEmpty());
}

}  // namespace
