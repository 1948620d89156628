#pragma once
// The mouse hook's shared state and its object, for the backend and for tests that
// remove a hook from outside as Windows does (the shipped program has no way in).

#include "platform/win32/win32_support.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace velmar::platform::win32 {

// What the hook thread and the hook object share; whichever ends last frees it.
struct HookState {
    std::function<void(const MouseEvent&)> callback;
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> reinstalls{0};
    // Set by the hook thread alone; atomic so that a test may remove the hook from
    // outside, as Windows does.
    std::atomic<HHOOK> hook{nullptr};
    // Touched by the hook thread alone.
    DWORD last_event_tick = 0;  // GetTickCount() at the hook's latest event of any kind
    unsigned buttons_down = 0;  // one bit per MouseButton, as the hook's events left them
    int suspect_checks = 0;     // checks in a row that found input the hook missed
    bool told_throw = false;    // a throwing callback was reported
    bool told_refused = false;  // a refused reinstall was reported
};

class Win32MouseHook final : public MouseHook {
public:
    Win32MouseHook(std::shared_ptr<HookState> state, std::thread thread)
        : state_(std::move(state)), thread_(std::move(thread)) {}
    // Stops the hook and waits up to two seconds for its thread to end, so that a
    // process that exits next does not end it halfway (under Wine a thread killed so
    // can leave the process unable to exit). One that takes longer ends by itself.
    ~Win32MouseHook() override;
    // Asks the hook thread to end; it unhooks on its way out.
    void stop() override {
        if (state_->stopping.exchange(true)) return;
        ::PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
    }
    int reinstalls() const override { return state_->reinstalls; }
    const HookState& state() const { return *state_; }

private:
    std::shared_ptr<HookState> state_;
    std::thread thread_;
};

}  // namespace velmar::platform::win32
