// The program the end-to-end recording records: one top-level window with a button
// and a check box, as plain Win32 as a vendor's configurator. It paints its client
// area white, so a black frame is never mistaken for it, and ends on WM_CLOSE.
//
//   velmar_test_target [maximized | left-edge]
//       The window in the middle of the screen, maximized (its frame then lies past
//       the screen's edges), or moved partly past the screen's left edge.
#include <windows.h>

#include <cstring>

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
    const char* placement = argc > 1 ? argv[1] : "";
    const bool maximized = std::strcmp(placement, "maximized") == 0;
    const bool left_edge = std::strcmp(placement, "left-edge") == 0;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"VelmarTestTarget";
    if (!::RegisterClassW(&wc)) return 1;
    const HWND window = ::CreateWindowExW(0, L"VelmarTestTarget", L"Pump Configurator", WS_OVERLAPPEDWINDOW,
                                          left_edge ? -30 : 200, 150, 480, 320, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ::CreateWindowExW(0, L"BUTTON", L"Apply", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 40, 40, 160, 48, window,
                      reinterpret_cast<HMENU>(1), instance, nullptr);
    ::CreateWindowExW(0, L"BUTTON", L"Enable logging", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 40, 120, 200, 32,
                      window, reinterpret_cast<HMENU>(2), instance, nullptr);
    ::ShowWindow(window, maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ::UpdateWindow(window);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
