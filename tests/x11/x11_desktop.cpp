#include "x11_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velmar::test {

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

std::uint32_t rgb_at(const platform::Pixels& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4;
    return (static_cast<std::uint32_t>(p.bytes[i + 2]) << 16) | (static_cast<std::uint32_t>(p.bytes[i + 1]) << 8) |
           p.bytes[i];
}

int TestDisplay::spawn(const std::vector<std::string>& args) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
    if (!name_.empty()) env_strings.push_back("DISPLAY=" + name_);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Quiet children (Xvfb's display-number pipe is inherited on purpose).
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::unique_ptr<TestDisplay> TestDisplay::start(bool with_window_manager, std::string& why,
                                                const std::vector<std::string>& server_args) {
    if (!have_program("Xvfb")) {
        why = "Xvfb is not installed";
        return nullptr;
    }
    if (with_window_manager && !have_program("openbox")) {
        why = "openbox is not installed";
        return nullptr;
    }
    std::unique_ptr<TestDisplay> d(new TestDisplay());
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "no pipe";
        return nullptr;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args{
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-br"};
    args.insert(args.end(), server_args.begin(), server_args.end());
    d->xvfb_pid_ = d->spawn(args);
    ::close(fds[1]);
    std::string number;
    while (d->xvfb_pid_ > 0) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not start";
        return nullptr;
    }
    d->name_ = ":" + number;
    d->conn_ = xcb_connect(d->name_.c_str(), nullptr);
    if (xcb_connection_has_error(d->conn_)) {
        why = "cannot connect to " + d->name_;
        return nullptr;
    }
    d->root_ = xcb_setup_roots_iterator(xcb_get_setup(d->conn_)).data->root;
    if (with_window_manager) {
        d->wm_pid_ = d->spawn({"openbox", "--sm-disable"});
        const xcb_atom_t check = d->atom("_NET_SUPPORTING_WM_CHECK");
        const bool up = wait_for(
            [&] {
                auto cookie = xcb_get_property(d->conn_, 0, d->root_, check, XCB_ATOM_WINDOW, 0, 1);
                xcb_get_property_reply_t* r = xcb_get_property_reply(d->conn_, cookie, nullptr);
                const bool has = r != nullptr && xcb_get_property_value_length(r) == 4;
                std::free(r);
                return has;
            },
            std::chrono::milliseconds(10000));
        // The manager announces itself before it manages windows: map a probe until it is listed.
        const xcb_atom_t clients = d->atom("_NET_CLIENT_LIST");
        auto listed = [&] {
            auto cookie = xcb_get_property(d->conn_, 0, d->root_, clients, XCB_ATOM_WINDOW, 0, 64);
            xcb_get_property_reply_t* r = xcb_get_property_reply(d->conn_, cookie, nullptr);
            const int n = r != nullptr ? xcb_get_property_value_length(r) / 4 : 0;
            std::free(r);
            return n;
        };
        bool managed = false;
        if (up) {
            const xcb_window_t probe = d->create({.rect = {0, 0, 10, 10}, .title = "probe"});
            for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
                managed = wait_for([&] { return listed() > 0; }, std::chrono::milliseconds(500));
                if (!managed) {
                    xcb_unmap_window(d->conn_, probe);
                    xcb_map_window(d->conn_, probe);
                    d->sync();
                }
            }
            d->destroy(probe);
            managed = managed && wait_for([&] { return listed() == 0; });
        }
        if (!managed) {
            why = "openbox did not start";
            return nullptr;
        }
    }
    return d;
}

TestDisplay::~TestDisplay() {
    for (const int pid : programs_) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    if (conn_ != nullptr) xcb_disconnect(conn_);
    for (const int pid : {wm_pid_, xvfb_pid_}) {
        if (pid <= 0) continue;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

xcb_atom_t TestDisplay::atom(const std::string& name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

void TestDisplay::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

xcb_window_t TestDisplay::create(const WindowSetup& s) {
    const xcb_window_t w = xcb_generate_id(conn_);
    const std::uint32_t values[] = {s.colour, s.override_redirect ? 1u : 0u};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, s.parent != 0 ? s.parent : root_,
                      static_cast<std::int16_t>(s.rect.left), static_cast<std::int16_t>(s.rect.top),
                      static_cast<std::uint16_t>(s.rect.width()), static_cast<std::uint16_t>(s.rect.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    auto put = [&](xcb_atom_t prop, xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, prop, type, format, static_cast<std::uint32_t>(count),
                            data);
    };
    if (!s.title.empty()) {
        put(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, s.title.size(), s.title.data());
        if (!s.wm_name_only) put(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, s.title.size(), s.title.data());
    }
    const std::string cls = s.wm_class + '\0' + s.wm_class + '\0';
    put(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, cls.size(), cls.data());
    if (s.pid != 0) put(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &s.pid);
    if (!s.type.empty()) {
        const xcb_atom_t t = atom("_NET_WM_WINDOW_TYPE_" + s.type);
        put(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
    }
    if (!s.icon.empty()) put(atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, s.icon.size(), s.icon.data());
    // Size hints with a user position, so that a manager puts the window where asked.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8;
    hints[1] = static_cast<std::uint32_t>(s.rect.left);
    hints[2] = static_cast<std::uint32_t>(s.rect.top);
    hints[3] = static_cast<std::uint32_t>(s.rect.width());
    hints[4] = static_cast<std::uint32_t>(s.rect.height());
    put(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (s.map) xcb_map_window(conn_, w);
    sync();
    return w;
}

void TestDisplay::destroy(xcb_window_t w) {
    xcb_destroy_window(conn_, w);
    sync();
}

void TestDisplay::raise(xcb_window_t w) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

int TestDisplay::run(const std::vector<std::string>& args) {
    const int pid = spawn(args);
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmar::test

namespace velmar::test {

int TestDisplay::start_program(const std::vector<std::string>& args) {
    const int pid = spawn(args);
    if (pid > 0) programs_.push_back(pid);
    return pid;
}

platform::Rect TestDisplay::client_area(xcb_window_t w) {
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
    xcb_translate_coordinates_reply_t* pos = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
    platform::Rect r;
    if (geo != nullptr && pos != nullptr)
        r = {pos->dst_x, pos->dst_y, pos->dst_x + geo->width, pos->dst_y + geo->height};
    std::free(geo);
    std::free(pos);
    return r;
}

namespace {

// The clients (windows with WM_STATE) at or below `w`.
void clients_below(xcb_connection_t* conn, xcb_window_t w, xcb_atom_t wm_state, std::vector<xcb_window_t>& out) {
    xcb_get_property_reply_t* state = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, w, wm_state, wm_state, 0, 1), nullptr);
    const bool client = state != nullptr && state->type != XCB_NONE;
    std::free(state);
    if (client) {
        out.push_back(w);
        return;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr);
    if (tree == nullptr) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) clients_below(conn, kids[i], wm_state, out);
    std::free(tree);
}

}  // namespace

xcb_window_t TestDisplay::find_client(const std::string& instance, const std::vector<xcb_window_t>& known) {
    std::vector<xcb_window_t> clients;
    clients_below(conn_, root_, atom("WM_STATE"), clients);
    for (const xcb_window_t w : clients) {
        if (std::find(known.begin(), known.end(), w) != known.end()) continue;
        xcb_get_property_reply_t* cls = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        std::string value;
        if (cls != nullptr)
            value.assign(static_cast<const char*>(xcb_get_property_value(cls)), xcb_get_property_value_length(cls));
        std::free(cls);
        if (value.substr(0, value.find('\0')) == instance) return w;
    }
    return 0;
}

}  // namespace velmar::test
