// A second process for the backend tests: the backend must treat other programs'
// windows as Windows makes it (no shared device contexts, texts by message only).
//
//   velmar_win32_helper window LEFT TOP RIGHT BOTTOM
//       A topmost window of solid helper colour at that rectangle, titled
//       "Velmar helper", with a password edit child holding "hunter2" at client
//       (10, 10)-(150, 34). Ends on WM_CLOSE, or after a minute.
//   anything else (as a planted copy named explorer.exe would be started)
//       Leaves "<its own path>.ran" and waits a minute, so that the test sees it run.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr COLORREF helper_colour = RGB(30, 160, 90);

LRESULT CALLBACK helper_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_ERASEBKGND: {
        RECT r;
        ::GetClientRect(hwnd, &r);
        HBRUSH brush = ::CreateSolidBrush(helper_colour);
        ::FillRect(reinterpret_cast<HDC>(w), &r, brush);
        ::DeleteObject(brush);
        return 1;
    }
    case WM_TIMER: ::DestroyWindow(hwnd); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(hwnd, message, w, l);
    }
}

int run_window(int left, int top, int right, int bottom) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = helper_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"VelmarHelperWindow";
    if (::RegisterClassExW(&wc) == 0) return 2;
    HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Velmar helper", WS_OVERLAPPEDWINDOW, left, top,
                                  right - left, bottom - top, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd == nullptr) return 3;
    HWND edit = ::CreateWindowExW(0, L"Edit", L"hunter2", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 10, 140, 24, hwnd,
                                  nullptr, wc.hInstance, nullptr);
    if (edit == nullptr) return 4;
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd);
    ::SetTimer(hwnd, 1, 60000, nullptr);  // never outlives its test by much
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

int run_planted() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 5;
    const std::wstring marker = std::wstring(path, n) + L".ran";
    HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::Sleep(60000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 6 && std::wcscmp(argv[1], L"window") == 0)
        return run_window(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]));
    return run_planted();
}
