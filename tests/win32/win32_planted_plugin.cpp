// A DLL that passes for a Qt platform plugin (its metadata names the Windows and
// offscreen platforms), planted where Qt's plugin paths point: Qt would load it to
// make the platform, and its DllMain would run inside Velmar. Whichever process loads
// it leaves "<its own path>.ran".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QObject>

#include <windows.h>

class PlantedPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "win32_planted_plugin.json")
};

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

#include "win32_planted_plugin.moc"
