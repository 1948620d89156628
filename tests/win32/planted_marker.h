#pragma once
// What a planted DLL does when a process loads it: it leaves "<its own path>.ran", so
// that a test sees that it ran at all.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

inline BOOL leave_ran_marker(HINSTANCE self, DWORD reason) {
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
