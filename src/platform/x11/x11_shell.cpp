#include "platform/x11/x11_services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velmar::platform::x11 {

namespace {

// Starts `program` with its arguments (no shell in between) and reaps it in the background.
void start_detached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw Error("Cannot start " + args.front() + ": " + std::strerror(rc));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

class X11Shell final : public ShellApi {
public:
    explicit X11Shell(std::shared_ptr<ShellApi> posix) : posix_(std::move(posix)) {}

    void set_app_user_model_id(const std::string& id) override { posix_->set_app_user_model_id(id); }
    void enable_dpi_awareness() override { posix_->enable_dpi_awareness(); }
    Pid current_process_id() override { return posix_->current_process_id(); }

    void open_with_default(const std::string& path) override {
        if (path.empty()) throw Error("No file to open");
        start_detached({"xdg-open", path});
    }

    // File managers have no common way to select a file: its folder is opened.
    void show_in_file_manager(const std::string& path) override {
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (folder.empty()) folder = ".";
        start_detached({"xdg-open", folder.string()});
    }

    std::vector<Hkl> get_keyboard_layout_list() override { return posix_->get_keyboard_layout_list(); }
    bool post_input_lang_change_request(Hwnd hwnd, Hkl layout) override {
        return posix_->post_input_lang_change_request(hwnd, layout);
    }
    std::string fonts_folder() override { return posix_->fonts_folder(); }
    std::string font_path(const std::string& name) override { return posix_->font_path(name); }

private:
    std::shared_ptr<ShellApi> posix_;
};

}  // namespace

std::shared_ptr<ShellApi> make_shell(std::shared_ptr<ShellApi> posix) {
    return std::make_shared<X11Shell>(std::move(posix));
}

}  // namespace velmar::platform::x11
