// A DLL that passes for a Qt platform plugin (its metadata names the Windows and
// offscreen platforms), planted where Qt's plugin paths point: Qt would load it to
// make the platform, and its DllMain would run inside Velmar. Whichever process loads
// it leaves "<its own path>.ran".
#include "planted_marker.h"

#include <QObject>

class PlantedPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "win32_planted_plugin.json")
};

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) { return leave_ran_marker(self, reason); }

#include "win32_planted_plugin.moc"
