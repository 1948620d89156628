// The UI Automation client's rules on top of the platform: COM is balanced on
// every path, elements are handed out once and given back once, and every
// failure reads as an empty result.
#include "velmar/actions/uia_client.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;

namespace {

struct SetupCase {
    const char* name;
    AutomationApi::ComJoin join;
    bool automation_available;
    bool ready;
    int balance_while_ready;  // COM joins still owed after setup
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class UiaSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(UiaSetup, BalancesComOnEveryPath) {
    const SetupCase& c = GetParam();
    auto desk = FakeDesktop::install();
    desk->set_com_result(c.join);
    desk->set_automation_available(c.automation_available);
    desk->add_element({.bounds = {0, 0, 10, 10}, .name = "OK"});

    UiaClient client;
    EXPECT_EQ(client.setup(), c.ready);
    EXPECT_EQ(desk->com_balance(), c.balance_while_ready);
    EXPECT_EQ(desk->automation_clients_alive(), c.ready ? 1 : 0);
    const auto e = client.element_from_point(5, 5);
    EXPECT_EQ(e != 0, c.ready);
    client.release(e);
    client.teardown();
    client.teardown();
    EXPECT_EQ(desk->com_balance(), 0);
    EXPECT_EQ(desk->automation_clients_alive(), 0);
    EXPECT_EQ(desk->live_elements(), 0);
    if (!c.ready) {
        EXPECT_EQ(desk->element_from_point_calls(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UiaSetup,
                         ::testing::Values(
                             // S_OK, and S_FALSE alike: COM joined by this client, given back once.
                             SetupCase{"ComJoinedHere", {true, true}, true, true, 1},
                             // RPC_E_CHANGED_MODE: the thread's multithreaded apartment, nothing to give back.
                             SetupCase{"OtherApartmentKept", {true, false}, true, true, 0},
                             SetupCase{"ComRefused", {false, false}, true, false, 0},
                             // CoCreateInstance fails after a successful join: the join is given back.
                             SetupCase{"NoAutomationObject", {true, true}, false, false, 0},
                             SetupCase{"NoAutomationObjectOtherApartment", {true, false}, false, false, 0}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(UiaClient, CreationThatThrowsGivesComBackAndPassesTheError) {
    auto desk = FakeDesktop::install();
    desk->set_automation_throws(true);
    UiaClient client;
    EXPECT_THROW(client.setup(), Error);
    EXPECT_EQ(desk->com_balance(), 0);
    EXPECT_EQ(client.element_from_point(1, 1), 0u);
}

TEST(UiaClient, DestroyingAReadyClientTearsItDown) {
    auto desk = FakeDesktop::install();
    {
        UiaClient client;
        ASSERT_TRUE(client.setup());
        EXPECT_TRUE(client.setup());  // a second setup takes nothing more
        EXPECT_EQ(desk->com_balance(), 1);
    }
    EXPECT_EQ(desk->com_balance(), 0);
    EXPECT_EQ(desk->automation_clients_alive(), 0);
}

TEST(UiaClient, NoElementBeforeSetupOrAfterTeardown) {
    auto desk = FakeDesktop::install();
    desk->add_element({.bounds = {0, 0, 10, 10}, .name = "OK"});
    UiaClient client;
    EXPECT_EQ(client.element_from_point(5, 5), 0u);
    ASSERT_TRUE(client.setup());
    client.teardown();
    EXPECT_EQ(client.element_from_point(5, 5), 0u);
    EXPECT_EQ(desk->element_from_point_calls(), 0);
}

TEST(UiaClient, ClimbsTheControlViewToItsRoot) {
    auto desk = FakeDesktop::install();
    const auto window = desk->add_element({.bounds = {0, 0, 100, 100}, .name = "Setup", .control_type = 50032});
    desk->add_element({.parent = window, .bounds = {10, 10, 20, 20}, .name = "OK"});
    UiaClient client;
    ASSERT_TRUE(client.setup());
    const auto ok = client.element_from_point(15, 15);
    EXPECT_EQ(client.name(ok), "OK");
    EXPECT_EQ(client.control_type_name(ok), "Button");
    const auto top = client.parent(ok);
    EXPECT_EQ(client.name(top), "Setup");
    EXPECT_EQ(client.control_type_name(top), "Window");
    EXPECT_EQ(client.parent(top), 0u);
    EXPECT_EQ(desk->live_elements(), 2);  // the caller's until released
    client.release(ok);
    client.release(top);
    client.release(0);
    EXPECT_EQ(desk->live_elements(), 0);
    EXPECT_EQ(desk->double_releases(), 0);
}

TEST(UiaClient, WithoutAWalkerNoElementHasAParent) {
    auto desk = FakeDesktop::install();
    const auto window = desk->add_element({.bounds = {0, 0, 100, 100}, .name = "Setup", .control_type = 50032});
    desk->add_element({.parent = window, .bounds = {10, 10, 20, 20}, .name = "OK"});
    desk->set_walker_available(false);
    UiaClient client;
    ASSERT_TRUE(client.setup());
    const auto ok = client.element_from_point(15, 15);
    ASSERT_NE(ok, 0u);
    EXPECT_EQ(client.parent(ok), 0u);
    client.release(ok);
    EXPECT_EQ(desk->live_elements(), 0);
}

TEST(UiaClient, NamesAndTypesReadEmptyOnFailure) {
    struct Case {
        std::string_view name;  // as the element reports it
        int type;
        bool fails;
        const char* want_name;
        const char* want_type;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"Save", 50000, false, "Save", "Button"},
        {"Bar", 50040, false, "Bar", "AppBar"},
        {"", 50041, false, "", ""},
        {"Zero", 0, false, "Zero", ""},
        {"Up\0Down"sv, 50020, false, "Up", "Text"},
        {"Gone", 50000, true, "", ""},
        {"Größe ✓", 50004, false, "Größe ✓", "Edit"},
    };
    for (const Case& c : cases) {
        auto desk = FakeDesktop::install();
        desk->add_element({.bounds = {0, 0, 10, 10},
                           .name = std::string(c.name),
                           .control_type = c.type,
                           .name_fails = c.fails,
                           .type_fails = c.fails});
        UiaClient client;
        ASSERT_TRUE(client.setup());
        const auto ref = client.element_from_point(1, 1);
        EXPECT_EQ(client.name(ref), QString::fromUtf8(c.want_name)) << c.name;
        EXPECT_EQ(client.control_type_name(ref), QString::fromUtf8(c.want_type)) << c.type;
        client.release(ref);
    }
}

TEST(UiaClient, ControlTypesAreTheFortyOneIdsInOrder) {
    ASSERT_EQ(CONTROL_TYPES.size(), 41u);
    for (std::size_t i = 0; i < CONTROL_TYPES.size(); ++i) EXPECT_EQ(CONTROL_TYPES[i].id, 50000 + int(i));
}

}  // namespace
