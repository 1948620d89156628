// The global low-level mouse hook: WH_MOUSE_LL installed on a thread of its own that
// pumps messages until stop() posts WM_QUIT to it.
//
// Windows removes a low-level hook without a word once its procedure overruns
// LowLevelHooksTimeout (a starved thread is enough). The hook thread therefore checks a
// few times a second whether the system saw input that the hook did not: a mouse
// button state that differs from the one the hook's own events left, with input no
// older than the hook's last event, at two checks in a row. Then it installs the hook
// again and counts it.
#include "platform/win32/win32_hook.h"

#include <pthread.h>

#include <future>
#include <thread>

namespace velmar::platform::win32 {

namespace {

constexpr UINT check_period_ms = 250;
constexpr DWORD thread_end_wait_ms = 2000;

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
    if (code == HC_ACTION && served != nullptr) {
        served->last_event_tick = ::GetTickCount();
        if (const auto event = event_of(message, *reinterpret_cast<const MSLLHOOKSTRUCT*>(param))) {
            const unsigned bit = 1u << static_cast<unsigned>(event->button);
            served->buttons_down = event->pressed ? (served->buttons_down | bit) : (served->buttons_down & ~bit);
            if (!served->stopping) {
                try {
                    served->callback(*event);
                } catch (...) {
                    // Nothing may unwind into user32.
                    if (!served->told_throw) {
                        served->told_throw = true;
                        report(ReportLevel::warning,
                               "Win32: the mouse hook's receiver threw; that click is dropped (told once per hook)");
                    }
                }
            }
        }
    }
    return ::CallNextHookEx(nullptr, code, message, param);
}

// Whether any mouse button is down as the system sees it (swapped buttons or not).
bool any_button_down() {
    for (const int key : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2})
        if ((::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

// True when the system seems to have taken mouse input that the hook never saw: its
// buttons differ from what the hook's events left, and its latest input is no older
// than the hook's latest event (the tick count is coarse: equal times are no proof).
// A live hook sees a press or release before the system's button state shows it, so a
// difference that outlasts one check period is no race.
bool hook_missed_input(const HookState& s) {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!::GetLastInputInfo(&info)) return false;
    if (static_cast<LONG>(info.dwTime - s.last_event_tick) < 0) return false;
    return any_button_down() != (s.buttons_down != 0);
}

bool install(HookState& s) {
    s.hook = ::SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, ::GetModuleHandleW(nullptr), 0);
    s.last_event_tick = ::GetTickCount();
    s.buttons_down = any_button_down() ? 1u : 0u;
    s.suspect_checks = 0;
    return s.hook != nullptr;
}

void CALLBACK check_hook(HWND, UINT, UINT_PTR, DWORD) noexcept {
    if (served == nullptr || served->stopping) return;
    if (served->hook != nullptr) {
        served->suspect_checks = hook_missed_input(*served) ? served->suspect_checks + 1 : 0;
        if (served->suspect_checks < 2) return;
    }
    // Removed by the system (or a reinstall that failed before): a handle that is
    // already gone only makes UnhookWindowsHookEx fail.
    if (served->hook != nullptr) ::UnhookWindowsHookEx(served->hook.load());
    if (install(*served)) {
        ++served->reinstalls;
        report(ReportLevel::warning, "Win32: the mouse hook was gone (removed by the system?); it is installed again");
    } else if (!served->told_refused) {
        served->told_refused = true;
        report(ReportLevel::warning, "Win32: the mouse hook is gone and the system refuses it again; retrying");
    }
}

void run(std::shared_ptr<HookState> state, std::promise<DWORD> installed) noexcept {
    UINT_PTR timer = 0;
    try {
        served = state.get();
        MSG msg;
        // Makes this thread's message queue, so that WM_QUIT can be posted from now on.
        ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        state->thread_id = ::GetCurrentThreadId();
        const bool ok = install(*state);
        const DWORD error = ok ? 0 : ::GetLastError();
        installed.set_value(!ok && error == 0 ? ERROR_GEN_FAILURE : error);
        if (!ok) return;
        timer = ::SetTimer(nullptr, 0, check_period_ms, check_hook);
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    } catch (...) {
        // Nothing leaves the hook thread.
    }
    if (timer != 0) ::KillTimer(nullptr, timer);
    if (state->hook != nullptr) ::UnhookWindowsHookEx(state->hook.load());
    state->hook = nullptr;
    served = nullptr;
}

class Win32Hooks final : public HookApi {
public:
    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) override {
        auto state = std::make_shared<HookState>();
        state->callback = std::move(callback);
        std::promise<DWORD> installed;
        std::future<DWORD> result = installed.get_future();
        std::thread thread(run, state, std::move(installed));
        // Waits only for SetWindowsHookExW, so that clicks count from the moment this returns.
        const DWORD error = result.get();
        if (error != 0 || state->thread_id == 0) {
            thread.join();  // it returned after the failed install
            throw Error(failure_text("Cannot install the mouse hook", error));
        }
        return std::make_unique<Win32MouseHook>(std::move(state), std::move(thread));
    }
};

}  // namespace

Win32MouseHook::~Win32MouseHook() {
    stop();
    if (!thread_.joinable()) return;
    const auto handle = static_cast<HANDLE>(pthread_gethandle(thread_.native_handle()));
    if (handle != nullptr && ::WaitForSingleObject(handle, thread_end_wait_ms) == WAIT_OBJECT_0) {
        thread_.join();
    } else {
        report(ReportLevel::warning, "Win32: the mouse hook's thread did not end in time; it ends by itself");
        thread_.detach();
    }
}

std::shared_ptr<HookApi> make_hooks() { return std::make_shared<Win32Hooks>(); }

}  // namespace velmar::platform::win32
