// The AT-SPI automation client against a real Qt program: a private session bus,
// the accessibility bus and the program on a private Xvfb, all stopped by pid.
#include "x11_desktop.h"

#include "platform/x11/x11_atspi.h"
#include "platform/x11/x11_backend.h"
#include "velmar/actions/action_tracker.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using platform::ElementRef;

// A child started with this process's environment (plus `extra`); its standard
// output comes back through `out` when asked for.
int start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}, int* out = nullptr,
          int* in = nullptr) {
    std::vector<std::string> env_strings;
    auto overridden = [&](const char* e) {
        for (const auto& x : extra)
            if (std::strncmp(e, x.c_str(), x.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (out != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    int ins[2] = {-1, -1};
    if (in != nullptr && ::pipe2(ins, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != nullptr) posix_spawn_file_actions_adddup2(&actions, ins[0], 0);
    if (out != nullptr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (in != nullptr) {
        ::close(ins[0]);
        if (rc == 0)
            *in = ins[1];
        else
            ::close(ins[1]);
    }
    if (out != nullptr) {
        ::close(fds[1]);
        if (rc == 0)
            *out = fds[0];
        else
            ::close(fds[0]);
    }
    return rc == 0 ? pid : -1;
}

void stop(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// One line from `fd` within `timeout_ms`; "" when none came.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Whether a program runs and ends with status 0.
bool succeeds(const std::vector<std::string>& args) {
    int pid = start(args);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string first_existing(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (::access(p.c_str(), X_OK) == 0) return p;
    return {};
}

// A target program that prints "<name> x y" lines (points on screen) until "ready" and
// takes command lines on its standard input.
struct Program {
    int pid = -1;
    int in = -1;
    int out = -1;
    std::map<std::string, platform::Point> points;

    ~Program() { end(); }

    // False when it did not get ready.
    bool start_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        pid = start(args, env, &out, &in);
        while (pid > 0) {
            const std::string line = read_line(out, 15000);
            if (line.empty()) return false;
            if (line == "ready") return true;
            read_point(line);
        }
        return false;
    }

    // Reads one "<name> x y" line (within 10 s); false when none came.
    bool read_point(const std::string& line) {
        char name[32] = {};
        platform::Point at;
        if (std::sscanf(line.c_str(), "%31s %d %d", name, &at.x, &at.y) != 3) return false;
        points[name] = at;
        return true;
    }
    bool read_point() { return read_point(read_line(out, 10000)); }

    void tell(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    void end() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
        stop(pid);
    }
};

// A GLib main loop on the process's default context in a thread of its own, as Qt's GUI
// thread runs one beside the thread that names clicks.
class DefaultContextLoop {
public:
    DefaultContextLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
        wait_for([this] { return g_main_loop_is_running(loop_) != FALSE; });
    }
    ~DefaultContextLoop() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(nullptr);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    DefaultContextLoop(const DefaultContextLoop&) = delete;
    DefaultContextLoop& operator=(const DefaultContextLoop&) = delete;

private:
    GMainLoop* loop_;
    std::thread thread_;
};

// The platform layer's warnings while it lives.
class Warnings {
public:
    Warnings() {
        platform::set_report_sink([this](platform::ReportLevel level, const std::string& text) {
            if (level == platform::ReportLevel::info) return;
            std::lock_guard guard(lock_);
            texts_.push_back(text);
        });
    }
    ~Warnings() { platform::set_report_sink({}); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    std::vector<std::string> texts() {
        std::lock_guard guard(lock_);
        return texts_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

bool python_gtk() { return succeeds({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"}); }

// Xvfb with openbox, the session bus, the accessibility bus and the Qt program with the
// button, once for all tests: this process joins the accessibility bus once and stays on it.
struct Session {
    std::unique_ptr<TestDisplay> display;
    std::string runtime;
    int session_pid = -1;
    int launcher_pid = -1;
    Program app;
    platform::Point centre{-1, -1};  // the button's, on screen

    ~Session() {
        app.end();
        stop(launcher_pid);
        stop(session_pid);
        if (!runtime.empty()) {
            std::error_code ec;
            fs::remove_all(runtime, ec);
        }
    }

    // "" when everything runs; otherwise why not.
    std::string start_all() {
        std::string why;
        display = TestDisplay::start(true, why);
        if (!display) return why;
        const std::string launcher = first_existing(
            {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"});
        if (!have_program("dbus-daemon") || launcher.empty())
            return "dbus-daemon or at-spi-bus-launcher (at-spi2-core) is not installed";

        char dir[] = "/tmp/velmar-atspi-XXXXXX";
        if (::mkdtemp(dir) == nullptr) return "no temporary directory";
        runtime = dir;
        ::chmod(dir, 0700);

        // Everything from here on (this process included) talks to the private buses.
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
        ::setenv("DISPLAY", display->name().c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        int out = -1;
        session_pid = start({"/usr/bin/env", "dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, &out);
        const std::string address = session_pid > 0 ? read_line(out, 5000) : std::string();
        if (out >= 0) ::close(out);
        if (address.empty()) return "the session bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // Launched at once, the accessibility bus announces itself on the root window. Its
        // settings stay in memory: nothing here touches the machine's desktop settings.
        launcher_pid = start({launcher, "--launch-immediately"}, {"GSETTINGS_BACKEND=memory"});
        const xcb_atom_t bus_atom = display->atom("AT_SPI_BUS");
        const bool announced = launcher_pid > 0 && wait_for([&] {
                                   xcb_connection_t* c = display->conn();
                                   auto cookie = xcb_get_property(c, 0, display->root(), bus_atom, XCB_ATOM_STRING, 0,
                                                                  256);
                                   xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
                                   const bool has = r != nullptr && xcb_get_property_value_length(r) > 0;
                                   std::free(r);
                                   return has;
                               });
        if (!announced) return "the accessibility bus did not start";

        if (!app.start_and_wait({VELMAR_ATSPI_BUTTON_APP},
                                {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) ||
            app.points.count("button") == 0)
            return "the Qt program did not show its window";
        centre = app.points["button"];
        return {};
    }
};

class AtspiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!platform::x11::make_automation({})) {
            why_ = "Velmar was built without AT-SPI";
            return;
        }
        session_ = new Session();
        why_ = session_->start_all();
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << why_;
        backend_ = platform::make_x11_backend(session_->display->name());
        ASSERT_TRUE(backend_.has_value());
        api_ = backend_->automation;
        const auto join = api_->co_initialize();
        ASSERT_TRUE(join.joined) << "the accessibility bus is up, yet it was not joined";
        EXPECT_TRUE(join.must_uninitialize);
        joined_ = true;
        client_ = api_->create_client();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        if (client_) {
            EXPECT_EQ(platform::x11::held_elements(*client_), 0u) << "elements left unreleased";
        }
        client_.reset();
        if (joined_) api_->co_uninitialize();
    }

    // The button, found once the program has registered with the accessibility bus
    // (it does so after it shows its window).
    ElementRef find_button() {
        ElementRef button = 0;
        const bool found = wait_for(
            [&] {
                client_->release(button);
                button = client_->element_from_point(session_->centre);
                return button != 0 && client_->current_name(button) == std::optional<std::string>("Apply");
            },
            std::chrono::milliseconds(15000));
        if (found) return button;
        client_->release(button);
        return 0;
    }

    // Velmar's label for a click at `at`, polled until it is `expected` (the program
    // registers and repaints asynchronously); the last label when it never is.
    QString label_at(platform::Point at, const QString& expected) {
        velmar::detail::UiaResolver resolver(api_);
        EXPECT_TRUE(resolver.setup());
        QString label;
        wait_for(
            [&] {
                label = resolver.describe(at.x, at.y);
                return label == expected;
            },
            std::chrono::milliseconds(15000));
        return label;
    }

    static inline Session* session_ = nullptr;
    static inline std::string why_;
    std::optional<platform::Backend> backend_;
    std::shared_ptr<platform::AutomationApi> api_;
    std::unique_ptr<platform::AutomationClient> client_;
    bool joined_ = false;
};

TEST_F(AtspiTest, NamesTheButtonUnderThePointAndClimbsToItsWindow) {
    platform::AutomationClient& client = *client_;
    const ElementRef button = find_button();
    ASSERT_NE(button, 0u) << "no element named Apply at the button's centre";
    EXPECT_EQ(client.current_control_type(button), 50000);

    // The parents end at the top window, with nothing (application, desktop) above it.
    ElementRef at = button;
    ElementRef top = 0;
    for (int depth = 0; depth < 16; ++depth) {
        const ElementRef parent = client.control_view_parent(at);
        if (parent == 0) break;
        if (at != button) client.release(at);
        at = top = parent;
    }
    ASSERT_NE(top, 0u);
    EXPECT_EQ(client.current_control_type(top), 50032);
    EXPECT_EQ(client.current_name(top), std::optional<std::string>("Velmar AT-SPI test"));
    client.release(top);
    client.release(button);
    client.release(button);  // a second release of a handle is ignored
    EXPECT_EQ(platform::x11::held_elements(client), 0u);

    // Away from every window there is no element.
    EXPECT_EQ(client.element_from_point({1270, 790}), 0u);
}

TEST_F(AtspiTest, VelmarLabelsAClickOnTheButton) {
    velmar::detail::UiaResolver resolver(api_);
    ASSERT_TRUE(resolver.setup());
    QString label;
    wait_for(
        [&] {
            label = resolver.describe(session_->centre.x, session_->centre.y);
            return !label.isEmpty();
        },
        std::chrono::milliseconds(15000));
    EXPECT_TRUE(label.startsWith(QLatin1String("Button")) && label.contains(QLatin1String("Apply")))
        << label.toStdString();
}

TEST_F(AtspiTest, AHungProgramCostsOneTimeOutNotOnePerCall) {
    platform::AutomationClient& client = *client_;
    const ElementRef button = find_button();
    ASSERT_NE(button, 0u);

    // Stopped, the program answers nothing: reads fail instead of waiting out every call.
    ::kill(session_->app.pid, SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client.current_name(button), std::nullopt);
        EXPECT_EQ(client.control_view_parent(button), 0u);
    }
    const auto spent = std::chrono::steady_clock::now() - started;
    ::kill(session_->app.pid, SIGCONT);
    EXPECT_LT(spent, std::chrono::milliseconds(2500));
    client.release(button);
}

TEST_F(AtspiTest, HeadersRowsCellsAndMenuBarEntriesAreNamedAsOnWindows) {
    struct Case {
        const char* where;
        const char* label;
    };
    const Case cases[] = {
        {"header", "HeaderItem \"Setting\""},
        {"row", "TreeItem \"Speed\""},
        {"file", "MenuItem \"File\""},
        // A table's headers, past its unnamed corner button, and its cells.
        {"column_header", "HeaderItem \"Param\""},
        {"row_header", "HeaderItem \"2\""},
        {"cell", "DataItem \"Depth\""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(session_->app.points.count(c.where), 1u) << c.where;
        EXPECT_EQ(label_at(session_->app.points[c.where], QString::fromUtf8(c.label)).toStdString(), c.label)
            << c.where;
    }
}

TEST_F(AtspiTest, AnOpenPopupMenuIsNamedNotTheButtonBeneathIt) {
    const ElementRef button = find_button();
    ASSERT_NE(button, 0u) << "the program is not on the accessibility bus";
    client_->release(button);
    session_->app.tell("popup");
    session_->app.read_point();
    ASSERT_EQ(session_->app.points.count("paste"), 1u) << "the menu did not open";
    EXPECT_EQ(label_at(session_->app.points["paste"], QStringLiteral("MenuItem \"Paste\"")).toStdString(),
              "MenuItem \"Paste\"");
    session_->app.tell("close");
    EXPECT_EQ(label_at(session_->centre, QStringLiteral("Button \"Apply\"")).toStdString(), "Button \"Apply\"");
}

TEST_F(AtspiTest, AnotherProgramsWindowOverTheProgramHasNoControlOfIt) {
    if (!test::have_program("xterm")) GTEST_SKIP() << "xterm is not installed";
    const platform::Point at = session_->centre;
    ASSERT_EQ(label_at(at, QStringLiteral("Button \"Apply\"")).toStdString(), "Button \"Apply\"");
    auto conn = platform::x11::Connection::open(session_->display->name());
    ASSERT_TRUE(conn);
    platform::x11::X11Windows windows(conn);
    auto xterm_on_top = [&] {
        const platform::Hwnd top = backend_->windows->window_from_point(at);
        return top != 0 && backend_->windows->get_class_name(top) == "XTerm";
    };
    // An xterm (no AT-SPI) over the button: first its text area, then its title bar.
    for (const bool title_bar : {false, true}) {
        const int top = at.y - (title_bar ? 6 : 40);
        int xterm = start(
            {"/usr/bin/env", "xterm", "-geometry", "20x5+" + std::to_string(at.x - 40) + "+" + std::to_string(top)});
        ASSERT_GT(xterm, 0);
        ASSERT_TRUE(wait_for(xterm_on_top, std::chrono::milliseconds(10000))) << "the xterm did not show";
        const auto found = platform::x11::window_at_point(*conn, windows, at);
        ASSERT_TRUE(found);
        const bool in_area = at.x >= found->area.left && at.x < found->area.right && at.y >= found->area.top &&
                             at.y < found->area.bottom;
        ASSERT_EQ(in_area, !title_bar) << "the xterm is not where this test wants it";

        const ElementRef element = client_->element_from_point(at);
        EXPECT_EQ(element, 0u) << (title_bar ? "title bar: " : "text area: ")
                               << client_->current_name(element).value_or("?");
        client_->release(element);
        velmar::detail::UiaResolver resolver(api_);
        ASSERT_TRUE(resolver.setup());
        EXPECT_EQ(resolver.describe(at.x, at.y).toStdString(), "");
        stop(xterm);
        ASSERT_TRUE(wait_for([&] { return !xterm_on_top(); })) << "the xterm did not go";
    }
}

// The GTK program: its menu bar entries are menus to AT-SPI, its menus hang below the
// entry that opened them or stand alone, its tree's cells and headers are its own, and
// its password field is never named by its text.
TEST_F(AtspiTest, GtkMenusTreeCellsHeadersAndPasswordsAreNamedAsOnWindows) {
    if (!python_gtk()) GTEST_SKIP() << "python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed";
    Program gtk;
    ASSERT_TRUE(gtk.start_and_wait({"/usr/bin/python3", VELMAR_ATSPI_GTK_APP}, {})) << "the GTK program did not start";
    ASSERT_EQ(label_at(gtk.points["check"], QStringLiteral("CheckBox \"Enabled\"")).toStdString(),
              "CheckBox \"Enabled\"");

    struct Case {
        const char* where;
        const char* label;
    };
    const Case cases[] = {
        {"header", "HeaderItem \"Setting\""},
        {"row", "TreeItem \"Speed\""},
        {"file", "MenuItem \"File\""},
        // Its accessible name repeats what it hides: the type alone names it.
        {"password", "Edit"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gtk.points.count(c.where), 1u) << c.where;
        EXPECT_EQ(label_at(gtk.points[c.where], QString::fromUtf8(c.label)).toStdString(), c.label) << c.where;
    }

    // A context menu over the check box, then the menu bar's own menu.
    gtk.tell("popup");
    ASSERT_TRUE(gtk.read_point()) << "the context menu did not open";
    EXPECT_EQ(label_at(gtk.points["paste"], QStringLiteral("MenuItem \"Paste\"")).toStdString(), "MenuItem \"Paste\"");
    gtk.tell("close");
    const platform::Point file = gtk.points["file"];
    ASSERT_EQ(
        session_->display->run({"xdotool", "mousemove", std::to_string(file.x), std::to_string(file.y), "click", "1"}),
        0);
    ASSERT_TRUE(gtk.read_point()) << "the File menu did not open";
    EXPECT_EQ(label_at(gtk.points["open"], QStringLiteral("MenuItem \"Open\"")).toStdString(), "MenuItem \"Open\"");
    gtk.tell("close");
}

// GTK programs answer on a connection of their own beside the accessibility bus. With a
// GLib main loop running on the default context in another thread (Qt's GUI thread runs
// one), every control is still named at the first try and no call runs into its time-out.
TEST_F(AtspiTest, GtkControlsAreNamedEveryTimeWhileTheDefaultMainContextRuns) {
    if (!python_gtk()) GTEST_SKIP() << "python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed";
    DefaultContextLoop loop;
    Warnings warnings;
    Program gtk;
    ASSERT_TRUE(gtk.start_and_wait({"/usr/bin/python3", VELMAR_ATSPI_GTK_APP}, {})) << "the GTK program did not start";
    // Once it is on the bus at all (it registers after it shows its window).
    ASSERT_EQ(label_at(gtk.points["check"], QStringLiteral("CheckBox \"Enabled\"")).toStdString(),
              "CheckBox \"Enabled\"");

    struct Case {
        const char* where;
        const char* label;
    };
    const Case cases[] = {
        {"check", "CheckBox \"Enabled\""}, {"header", "HeaderItem \"Setting\""}, {"row", "TreeItem \"Speed\""},
        {"file", "MenuItem \"File\""},     {"start", "Button \"Start\""},        {"stop", "Button \"Stop\""},
        {"reset", "Button \"Reset\""},
    };
    velmar::detail::UiaResolver resolver(api_);
    ASSERT_TRUE(resolver.setup());
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases) {
            ASSERT_EQ(gtk.points.count(c.where), 1u) << c.where;
            const platform::Point at = gtk.points[c.where];
            EXPECT_EQ(resolver.describe(at.x, at.y).toStdString(), c.label) << c.where << ", round " << round;
        }
    }
    for (const std::string& text : warnings.texts()) ADD_FAILURE() << text;
}

// ---- clicks judged as the screen stood at the press ----------------------------------
// The program reacts to a press before Velmar hears of it: a combo opens its list over
// itself (GTK) or below it, a right click opens its menu at the pointer (Qt), a click on
// a list item closes the list. None of that may lose the press or rename it.

struct Clicks {
    TestDisplay& display;

    // `held`: pressed, held 60 ms and released; else press and release back to back.
    void click(platform::Point at, int button, bool held) {
        const std::string b = std::to_string(button);
        std::vector<std::string> args{"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)};
        if (held) {
            args.insert(args.end(), {"mousedown", b, "sleep", "0.06", "mouseup", b});
        } else {
            args.insert(args.end(), {"click", b});
        }
        ASSERT_EQ(display.run(args), 0);
    }
};

std::string seen(const QList<ActionEntry>& entries) {
    QStringList parts;
    for (const ActionEntry& e : entries)
        parts << QStringLiteral("[%1 in \"%2\" at %3,%4]").arg(e.label, e.window).arg(e.point.x()).arg(e.point.y());
    return parts.isEmpty() ? std::string("no entry") : parts.join(QLatin1Char(' ')).toStdString();
}

// The next `count` entries of the tracker (polled for up to 10 s); fewer when they never came.
QList<ActionEntry> next_entries(ActionTracker& tracker, int count) {
    QList<ActionEntry> got;
    wait_for(
        [&] {
            got += tracker.drain();
            return got.size() >= count;
        },
        std::chrono::milliseconds(10000));
    return got;
}

struct Expected {
    const char* title;                                              // the program's window
    const char* combo_type;                                         // the start of the combo's label
    std::vector<std::pair<const char*, const char*>> right_clicks;  // where, label
};

// Quick and held clicks, for a window source (the program's process) and a hide-desktop
// one (every program): the combo, an item of its list hanging over the desktop, and
// right clicks that open context menus under the pointer.
void clicks_are_judged_at_the_press(TestDisplay& display, Program& app, platform::Pid pid, const Expected& want) {
    Clicks clicks{display};
    for (const bool held : {false, true}) {
        for (const std::optional<platform::Pid> target :
             {std::optional<platform::Pid>(pid), std::optional<platform::Pid>()}) {
            SCOPED_TRACE(std::string(held ? "held" : "quick") + " clicks, " + (target ? "window" : "hide-desktop") +
                         " source");
            ActionTracker tracker(target);
            tracker.start();
            // Open popups show among the windows.
            auto shown = [] { return platform::windows().enum_windows().size(); };
            const std::size_t closed = shown();
            app.points.erase("max");
            const platform::Point combo = app.points["combo"];
            const auto main_rect = platform::windows().get_window_rect(platform::windows().window_from_point(combo));
            ASSERT_TRUE(main_rect);
            clicks.click(combo, 1, held);
            auto entries = next_entries(tracker, 1);
            ASSERT_EQ(entries.size(), 1) << seen(entries);
            EXPECT_TRUE(entries[0].label.startsWith(QLatin1String(want.combo_type))) << seen(entries);
            EXPECT_EQ(entries[0].window.toStdString(), want.title) << seen(entries);
            EXPECT_EQ(entries[0].point, QPoint(combo.x, combo.y));

            // The list shows; its last item hangs below the window, over the desktop, and
            // the click on it closes it.
            for (int i = 0; i < 5 && app.points.count("max") == 0; ++i) app.read_point();
            ASSERT_EQ(app.points.count("max"), 1u) << "the combo's list did not show";
            const platform::Point high = app.points["max"];
            ASSERT_GE(high.y, main_rect->bottom) << "the item is not below the window";
            clicks.click(high, 1, held);
            entries = next_entries(tracker, 1);
            ASSERT_EQ(entries.size(), 1) << "the press on the list item was lost: " << seen(entries);
            EXPECT_EQ(entries[0].point, QPoint(high.x, high.y)) << seen(entries);
            EXPECT_FALSE(entries[0].label.isEmpty());
            ASSERT_TRUE(wait_for([&] { return shown() == closed; }))
                << "the list did not close: " << shown() << " windows, " << closed << " before";
            app.points.erase("reset");
            app.tell("reset");
            for (int i = 0; i < 5 && app.points.count("reset") == 0; ++i) app.read_point();
            ASSERT_EQ(app.points.count("reset"), 1u) << "the combo was not reset";

            for (const auto& [where, label] : want.right_clicks) {
                ASSERT_EQ(app.points.count(where), 1u) << where;
                clicks.click(app.points[where], 3, held);
                entries = next_entries(tracker, 1);
                ASSERT_EQ(entries.size(), 1) << where << ": " << seen(entries);
                EXPECT_EQ(entries[0].label.toStdString(), label) << where << ": " << seen(entries);
                EXPECT_EQ(entries[0].window.toStdString(), want.title) << where << ": " << seen(entries);
                ASSERT_TRUE(wait_for([&] { return shown() > closed; }))
                    << where << ": no menu opened, " << shown() << " windows, " << closed << " before";
                // Escape closes the menu once it holds the keyboard.
                for (int attempt = 0; attempt < 10 && shown() != closed; ++attempt) {
                    ASSERT_EQ(display.run({"xdotool", "key", "Escape"}), 0);
                    wait_for([&] { return shown() == closed; }, std::chrono::milliseconds(1000));
                }
                ASSERT_EQ(shown(), closed) << where << ": the menu did not close";
            }
            tracker.stop();
        }
    }
}

TEST_F(AtspiTest, QtClicksAreJudgedAsTheScreenStoodAtThePress) {
    const ElementRef button = find_button();
    ASSERT_NE(button, 0u) << "the program is not on the accessibility bus";
    client_->release(button);
    platform::install(*backend_);
    clicks_are_judged_at_the_press(
        *session_->display, session_->app, static_cast<platform::Pid>(session_->app.pid),
        {"Velmar AT-SPI test", "ComboBox", {{"label", "right Text \"Ready\""}, {"edit", "right Edit \"Depth\""}}});
}

TEST_F(AtspiTest, GtkClicksAreJudgedAsTheScreenStoodAtThePress) {
    if (!python_gtk()) GTEST_SKIP() << "python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed";
    Program gtk;
    ASSERT_TRUE(gtk.start_and_wait({"/usr/bin/python3", VELMAR_ATSPI_GTK_APP}, {})) << "the GTK program did not start";
    ASSERT_EQ(label_at(gtk.points["check"], QStringLiteral("CheckBox \"Enabled\"")).toStdString(),
              "CheckBox \"Enabled\"");
    platform::install(*backend_);
    clicks_are_judged_at_the_press(*session_->display, gtk, static_cast<platform::Pid>(gtk.pid),
                                   {"Velmar GTK test", "ComboBox", {{"label", "right Text \"Ready\""}}});
}

// A Qt program joins the accessibility bus only when the desktop's accessibility was on
// as it started (or it was told to): on an ordinary desktop its clicks are bare clicks.
TEST_F(AtspiTest, AnOrdinaryQtProgramIsNotNamedWhileTheDesktopsAccessibilityIsOff) {
    EXPECT_EQ(platform::x11_accessibility_state().rfind("off", 0), 0u) << platform::x11_accessibility_state();
    const ElementRef button = find_button();
    ASSERT_NE(button, 0u) << "the program told to join the bus is not on it";
    client_->release(button);
    Program ordinary;
    ASSERT_TRUE(ordinary.start_and_wait({VELMAR_ATSPI_BUTTON_APP, "--at", "700", "420"}, {"QT_QPA_PLATFORM=xcb"}))
        << "the Qt program did not show its window";
    const platform::Point at = ordinary.points["button"];
    platform::install(*backend_);
    ActionTracker tracker(static_cast<platform::Pid>(ordinary.pid));
    tracker.start();
    Clicks{*session_->display}.click(at, 1, false);
    const auto entries = next_entries(tracker, 1);
    ASSERT_EQ(entries.size(), 1) << seen(entries);
    EXPECT_EQ(entries[0].label, "click") << seen(entries);
    EXPECT_EQ(entries[0].window, "Velmar AT-SPI test");
}

}  // namespace
}  // namespace velmar::test
