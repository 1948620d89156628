#pragma once
// Application start-up and the constants of the main window's module.

#include "platform/platform.h"
#include "velmar/common/version.h"

#include <QIcon>
#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>

namespace velmar {

// Title of the main window and of every message box it shows.
inline const QString APP_TITLE = QStringLiteral("Velmar ") + QLatin1String(version);
// Edge in pixels of the icons in the capture-source list.
inline constexpr int SOURCE_ICON = 16;
// Fallback application icon, used only when no PNG icon file exists.
inline constexpr const char* ICON_NAME = "icon.ico";
inline constexpr std::array<int, 7> ICON_SIZES = {16, 24, 32, 48, 64, 128, 256};
// Win32 values of the input-language switch.
inline constexpr unsigned WM_INPUTLANGCHANGEREQUEST = 0x0050;
inline constexpr unsigned INPUTLANGCHANGE_SYSCHARSET = 1;
inline constexpr unsigned LANG_ENGLISH = 0x0409;  // English (United States)

// Starts the desktop user interface and runs its event loop; returns the loop's exit code.
int run();

// A static build (the Windows program) has every Qt plugin it uses linked in. The
// Windows program's Qt is built without QLibrary and loads no DLL at all; a static Qt
// with it is told here to look in no folder, neither beside the program, nor in
// QT_PLUGIN_PATH, nor where a qt.conf points (QT_QPA_PLATFORM_PLUGIN_PATH it reads
// anyway). Before the application object exists and again after its construction,
// which recomputes the list. A shared build keeps Qt's plugin folders.
void restrict_qt_plugins();

// The application icon from the icon files beside the executable; when that folder
// holds none of them, from the copies built into the program.
QIcon application_icon();

// The icon from the files of one folder: every existing "icon-N.png" of ICON_SIZES,
// else "icon.ico", else an empty icon. Only the files' existence is tested.
QIcon application_icon_in(const QString& folder);

// Folder of the icons built into the program (a Qt resource path).
inline constexpr const char* BUILT_IN_ICON_FOLDER = ":/velmar/icons";

// The first installed keyboard layout for English (United States), or none.
std::optional<platform::Hkl> english_keyboard_layout();

}  // namespace velmar
