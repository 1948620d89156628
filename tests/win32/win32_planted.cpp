// A DLL that takes a system DLL's name (copied as dwmapi.dll by the tests), as one
// planted beside a program would: the backend must never call into it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) {
    return E_ACCESSDENIED;
}
