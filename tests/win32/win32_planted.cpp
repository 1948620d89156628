// A DLL that takes a system DLL's name (copied as dwmapi.dll by the tests), as one
// planted beside a program would: the backend must never call into it. Copies of it
// also stand for plugins and libraries planted where Qt might look: whichever process
// loads it leaves "<its own path>.ran", so that a test sees that it ran at all.
#include "planted_marker.h"

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) {
    return E_ACCESSDENIED;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) { return leave_ran_marker(self, reason); }
