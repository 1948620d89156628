// Process hardening of Velmar.exe: where Windows looks for code.
#include "platform/platform.h"

#include <windows.h>

// The loader's configuration of the executable. Its DependentLoadFlags (the field
// mingw-w64's header still calls Reserved1) make Windows resolve the DLLs the
// executable imports from the system folder only: Qt, its platform plugin and cairo
// import system DLLs that are not KnownDLLs (dwmapi, uxtheme, version, winmm...), and
// those would otherwise be looked up beside the executable first, before main runs.
// The linker points the load configuration entry of the PE header at this symbol; the
// loader reads it before any code runs, so it must be constant data.
namespace {
constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_config() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64);
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}
}  // namespace
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_config();

namespace velmar::platform {

void restrict_dll_search() {
    // Every later LoadLibrary, Velmar's, Qt's or the system's own on Velmar's behalf,
    // searches the system folder only: nothing beside the executable, in the current
    // folder or on PATH.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        throw Error("SetDefaultDllDirectories failed");
    }
    // Also takes the current folder out of the old search order of callers that still
    // pass their own search flags.
    if (!::SetDllDirectoryW(L""))
        report(ReportLevel::warning, "Win32: SetDllDirectory refused to take the current folder out of the DLL search");
}

}  // namespace velmar::platform
