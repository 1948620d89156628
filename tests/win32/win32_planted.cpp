// A DLL that takes a system DLL's name (copied as dwmapi.dll by the tests), as one
// planted beside a program would: the backend must never call into it. Copies of it
// also stand for plugins and libraries planted where Qt might look: whichever process
// loads it leaves "<its own path>.ran", so that a test sees that it ran at all.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) {
    return E_ACCESSDENIED;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    const wchar_t suffix[] = L".ran";
    for (DWORD i = 0; i < 5; ++i) path[n + i] = suffix[i];
    HANDLE marker = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
    return TRUE;
}
