#include "velmar/recording/settings.h"

#include "platform/files.h"
#include "velmar/common/log.h"
#include "velmar/common/text.h"
#include "velmar/recording/json_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace velmar {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& s) { return text::to_utf8(s); }

// A value of the wrong kind leaves its field at the default.
std::optional<QString> text_value(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::optional<bool> flag_value(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<double> number_value(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<qint64> whole_value(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 120.0 is a whole number; 120.5 and anything out of range are not.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// The file read strictly (see read_json_file). A link to it is followed: the folder is
// the user's own. A number too large for a double is kept as the largest one, so that
// the repair of its field replaces that value alone.
std::optional<Json> read_json(const QString& path) {
    try {
        return read_json_file(path.toStdString(), SETTINGS_FILE_LIMIT, SETTINGS_FILE_DEPTH,
                              platform::files::Links::follow, HugeNumbers::largest);
    } catch (const JsonFileError&) {
        return std::nullopt;
    }
}

}  // namespace

QString trigger_code(CaptureTrigger trigger) {
    for (const CaptureTriggerEntry& t : CAPTURE_TRIGGERS) {
        if (t.trigger == trigger) return QLatin1String(t.code);
    }
    return QLatin1String(CAPTURE_TRIGGERS[0].code);
}

QString orientation_code(PageOrientation orientation) {
    return QLatin1String(PAGE_ORIENTATIONS[orientation == PageOrientation::portrait ? 1 : 0]);
}

std::optional<CaptureTrigger> trigger_from_code(const QString& code) {
    for (const CaptureTriggerEntry& t : CAPTURE_TRIGGERS) {
        if (code == QLatin1String(t.code)) return t.trigger;
    }
    return std::nullopt;
}

std::optional<PageOrientation> orientation_from_code(const QString& code) {
    if (code == QLatin1String(PAGE_ORIENTATIONS[0])) return PageOrientation::landscape;
    if (code == QLatin1String(PAGE_ORIENTATIONS[1])) return PageOrientation::portrait;
    return std::nullopt;
}

QString default_out_dir() {
    return text::shown_path(QDir(QDir::homePath()).filePath(QStringLiteral("Documents/Velmar")));
}

QString config_path() {
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) base = QDir::homePath();
    return text::shown_path(QDir(base).filePath(QStringLiteral("Velmar/settings.json")));
}

void Settings::repair() {
    if (out_dir.isEmpty()) out_dir = default_out_dir();
    // The operator sees this folder in the settings, and in every path made from it.
    out_dir = text::shown_path(out_dir);
    // A period of zero, below zero or not a number would stall or flood the worker's timer.
    if (!std::isfinite(tick_seconds) || tick_seconds <= 0.0 || tick_seconds > MAX_TICK_SECONDS) {
        tick_seconds = DEFAULT_TICK_SECONDS;
    }
    // Below one pixel every frame would count as changed.
    if (min_changed_pixels < 1) min_changed_pixels = DEFAULT_SENSITIVITY;
}

Settings Settings::load() {
    Settings defaults;
    const std::optional<Json> file = read_json(config_path());
    if (!file || !file->is_object()) return defaults;
    const Json& obj = *file;
    auto get = [&](const char* key) -> const Json* {
        const auto it = obj.find(key);
        return it == obj.end() ? nullptr : &*it;
    };

    // A trigger that is a list or an object makes the whole file unusable.
    if (const Json* v = get("capture_trigger"); v && (v->is_array() || v->is_object())) return defaults;

    Settings s;
    if (const Json* v = get("tick_seconds")) s.tick_seconds = number_value(*v).value_or(s.tick_seconds);
    // A code that is not exactly one of the codes (or no text at all) gives the default.
    if (const Json* v = get("capture_trigger")) {
        s.capture_trigger = trigger_from_code(text_value(*v).value_or(QString())).value_or(CaptureTrigger::change);
    }
    if (const Json* v = get("min_changed_pixels")) {
        s.min_changed_pixels = whole_value(*v).value_or(s.min_changed_pixels);
    }
    if (const Json* v = get("out_dir")) s.out_dir = text_value(*v).value_or(QString());
    if (const Json* v = get("detect_actions")) s.detect_actions = flag_value(*v).value_or(s.detect_actions);
    if (const Json* v = get("hide_desktop")) s.hide_desktop = flag_value(*v).value_or(s.hide_desktop);
    if (const Json* v = get("page_orientation")) {
        s.page_orientation =
            orientation_from_code(text_value(*v).value_or(QString())).value_or(PageOrientation::landscape);
    }
    if (const Json* v = get("window_state")) s.window_state = text_value(*v).value_or(s.window_state);
    if (const Json* v = get("last_source")) s.last_source = text_value(*v).value_or(s.last_source);
    s.repair();
    return s;
}

QByteArray Settings::to_file_text() const {
    Json obj = Json::object();
    obj["tick_seconds"] = tick_seconds;
    obj["capture_trigger"] = utf8(trigger_code(capture_trigger));
    obj["min_changed_pixels"] = min_changed_pixels;
    obj["out_dir"] = utf8(out_dir);
    obj["detect_actions"] = detect_actions;
    obj["hide_desktop"] = hide_desktop;
    obj["page_orientation"] = utf8(orientation_code(page_orientation));
    obj["window_state"] = utf8(window_state);
    obj["last_source"] = utf8(last_source);
    // ensure_ascii: every non-ASCII character as a lower-case \u escape (pairs beyond U+FFFF).
    const std::string text = text::to_crlf(obj.dump(2, ' ', true, Json::error_handler_t::replace));
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool Settings::save() const {
    const QString path = config_path();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFileInfo(path).absolutePath().toStdU16String()), ec);
    if (ec) {
        qCWarning(lc_recording) << "Settings not saved: no folder for" << path << ec.message().c_str();
        return false;
    }
    const QByteArray bytes = to_file_text();
    // Written beside the old file and renamed over it: a failed save leaves the old file whole.
    // Unbuffered, so that a short write is seen here (a buffered one can pass commit()).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        qCWarning(lc_recording) << "Settings not saved:" << path << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace velmar
