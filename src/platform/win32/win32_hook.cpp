// The global low-level mouse hook: WH_MOUSE_LL installed on a thread of its own that
// pumps messages until stop() posts WM_QUIT to it.
#include "platform/win32/win32_support.h"

#include <atomic>
#include <future>
#include <thread>

namespace velmar::platform::win32 {

namespace {

// What the hook thread and the hook object share; whichever ends last frees it.
struct HookState {
    std::function<void(const MouseEvent&)> callback;
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> stopping{false};
};

// A low-level hook procedure gets no user pointer: each hook thread serves one state.
thread_local HookState* served = nullptr;

std::optional<MouseEvent> event_of(WPARAM message, const MSLLHOOKSTRUCT& info) {
    MouseEvent event;
    event.point = {info.pt.x, info.pt.y};
    switch (message) {
    case WM_LBUTTONDOWN:
        event.button = MouseButton::left;
        event.pressed = true;
        break;
    case WM_LBUTTONUP:
        event.button = MouseButton::left;
        event.pressed = false;
        break;
    case WM_RBUTTONDOWN:
        event.button = MouseButton::right;
        event.pressed = true;
        break;
    case WM_RBUTTONUP:
        event.button = MouseButton::right;
        event.pressed = false;
        break;
    case WM_MBUTTONDOWN:
        event.button = MouseButton::middle;
        event.pressed = true;
        break;
    case WM_MBUTTONUP:
        event.button = MouseButton::middle;
        event.pressed = false;
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        event.button = HIWORD(info.mouseData) == XBUTTON2 ? MouseButton::x2 : MouseButton::x1;
        event.pressed = message == WM_XBUTTONDOWN;
        break;
    default: return std::nullopt;  // moves and wheel steps
    }
    return event;
}

LRESULT CALLBACK mouse_proc(int code, WPARAM message, LPARAM param) noexcept {
    if (code == HC_ACTION && served != nullptr && !served->stopping) {
        try {
            if (const auto event = event_of(message, *reinterpret_cast<const MSLLHOOKSTRUCT*>(param)))
                served->callback(*event);
        } catch (...) {
            // Nothing may unwind into user32.
        }
    }
    return ::CallNextHookEx(nullptr, code, message, param);
}

void run(std::shared_ptr<HookState> state, std::promise<DWORD> installed) noexcept {
    HHOOK hook = nullptr;
    try {
        served = state.get();
        MSG msg;
        // Makes this thread's message queue, so that WM_QUIT can be posted from now on.
        ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        state->thread_id = ::GetCurrentThreadId();
        hook = ::SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, ::GetModuleHandleW(nullptr), 0);
        const DWORD error = hook == nullptr ? ::GetLastError() : 0;
        installed.set_value(hook == nullptr && error == 0 ? ERROR_GEN_FAILURE : error);
        if (hook == nullptr) return;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    } catch (...) {
        // Nothing leaves the hook thread.
    }
    if (hook != nullptr) ::UnhookWindowsHookEx(hook);
    served = nullptr;
}

class Win32MouseHook final : public MouseHook {
public:
    explicit Win32MouseHook(std::shared_ptr<HookState> state) : state_(std::move(state)) {}
    ~Win32MouseHook() override { stop(); }
    void stop() override {
        if (state_->stopping.exchange(true)) return;
        ::PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
    }

private:
    std::shared_ptr<HookState> state_;
};

class Win32Hooks final : public HookApi {
public:
    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) override {
        auto state = std::make_shared<HookState>();
        state->callback = std::move(callback);
        std::promise<DWORD> installed;
        std::future<DWORD> result = installed.get_future();
        std::thread(run, state, std::move(installed)).detach();
        // Waits only for SetWindowsHookExW, so that clicks count from the moment this returns.
        const DWORD error = result.get();
        if (error != 0 || state->thread_id == 0) throw Error(failure_text("Cannot install the mouse hook", error));
        return std::make_unique<Win32MouseHook>(std::move(state));
    }
};

}  // namespace

std::shared_ptr<HookApi> make_hooks() { return std::make_shared<Win32Hooks>(); }

}  // namespace velmar::platform::win32
