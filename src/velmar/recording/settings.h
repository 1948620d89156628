#pragma once
// Settings record and the settings file "settings.json".

#include "velmar/recording/change_detector.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace velmar {

// What makes the worker save a frame: the screen changed enough, or the operator clicked.
enum class CaptureTrigger { change, action };
// The report's page orientation.
enum class PageOrientation { landscape, portrait };

struct CaptureTriggerEntry {
    const char* label;
    const char* code;  // the trigger's text in the settings file
    CaptureTrigger trigger;
};

// Trigger codes with their labels, in the order the settings dialog lists them.
inline constexpr std::array<CaptureTriggerEntry, 2> CAPTURE_TRIGGERS = {{
    {"Screen changes", "change", CaptureTrigger::change},
    {"Operator actions", "action", CaptureTrigger::action},
}};

// Page orientation codes of the report, in PageOrientation order; the first is the default.
inline constexpr std::array<const char*, 2> PAGE_ORIENTATIONS = {"landscape", "portrait"};

// The codes as the settings file (and the settings dialog's items) spell them.
QString trigger_code(CaptureTrigger trigger);
QString orientation_code(PageOrientation orientation);
// The value of a code; none unless it is exactly one of the codes (case counts).
std::optional<CaptureTrigger> trigger_from_code(const QString& code);
std::optional<PageOrientation> orientation_from_code(const QString& code);

inline constexpr double DEFAULT_TICK_SECONDS = 1.0;
// Largest settings file read (far above a real one, even one that remembers a window
// with a very long title), and its deepest nesting (a written one nests one level).
inline constexpr std::size_t SETTINGS_FILE_LIMIT = std::size_t(16) << 20;
inline constexpr int SETTINGS_FILE_DEPTH = 32;
// Longest timer period accepted from the file: one hour.
inline constexpr double MAX_TICK_SECONDS = 3600.0;

// The user's home folder joined with "Documents" and "Velmar", in the platform's path form.
// Nothing creates it here.
QString default_out_dir();

// "settings.json" in the folder "Velmar" under APPDATA (when set and not empty), else under
// the user's home folder.
QString config_path();

// The operator's configuration, handed around by value. A default record is already
// repaired; whoever assigns fields from outside (the file, the settings dialog) calls
// repair() before handing the record on.
struct Settings {
    double tick_seconds = DEFAULT_TICK_SECONDS;
    CaptureTrigger capture_trigger = CaptureTrigger::change;
    qint64 min_changed_pixels = DEFAULT_SENSITIVITY;
    QString out_dir = default_out_dir();
    bool detect_actions = true;
    bool hide_desktop = true;
    PageOrientation page_orientation = PageOrientation::landscape;
    QString window_state;  // Base64 of the main window's saved geometry
    QString last_source;   // "screen:<index>" or "window:<title>"

    // Empty out_dir -> the default folder, and out_dir in the platform's path form
    // (backslashes on Windows); a period that is not a number in (0, 3600]
    // seconds -> 1.0; a threshold below one pixel -> DEFAULT_SENSITIVITY. (An unknown
    // trigger or orientation code is repaired where the text is read.)
    void repair();

    // The record in the file, or the defaults when there is no usable file. Never fails
    // and never writes.
    static Settings load();
    // Writes the record to config_path(), creating its folder; failures pass silently.
    // Returns whether the file was written.
    bool save() const;

    // The file's text: nine keys in field order, ASCII only, CR LF, no final line end.
    QByteArray to_file_text() const;

    bool operator==(const Settings&) const = default;
};

}  // namespace velmar

// Settings cross to the capture worker's thread by value.
Q_DECLARE_METATYPE(velmar::Settings)
