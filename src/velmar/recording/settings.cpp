#include "velmar/recording/settings.h"

#include "platform/files.h"
#include "velmar/common/text.h"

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

bool is_trigger(const QString& code) {
    for (const CaptureTrigger& t : CAPTURE_TRIGGERS) {
        if (code == QLatin1String(t.code)) return true;
    }
    return false;
}

bool is_orientation(const QString& code) {
    for (const char* o : PAGE_ORIENTATIONS) {
        if (code == QLatin1String(o)) return true;
    }
    return false;
}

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

// The file parsed strictly: no byte-order mark, valid UTF-8, no zero byte, exactly one JSON value.
// A regular file only (a link to one is followed: the folder is the user's own), never
// more than SETTINGS_FILE_LIMIT bytes, never nested deeper than any file Velmar writes.
std::optional<Json> read_json(const QString& path) {
    std::string content;
    try {
        content = platform::files::read_file(path.toStdString(), SETTINGS_FILE_LIMIT, platform::files::Links::follow);
    } catch (const platform::Error&) {
        return std::nullopt;
    }
    const std::string_view view(content);
    if (text::starts_with_bom(view) || !text::is_valid_utf8(view)) return std::nullopt;
    // The JSON reader takes a zero byte for the end of the text; JSON text never holds one.
    if (view.find('\0') != std::string_view::npos) return std::nullopt;
    // The reader descends recursively: a deeply nested file would exhaust the stack.
    if (text::json_depth(view, SETTINGS_FILE_DEPTH) > SETTINGS_FILE_DEPTH) return std::nullopt;
    Json value = Json::parse(view.begin(), view.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

QString default_out_dir() {
    return QDir::toNativeSeparators(QDir(QDir::homePath()).filePath(QStringLiteral("Documents/Velmar")));
}

QString config_path() {
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) base = QDir::homePath();
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("Velmar/settings.json")));
}

void Settings::repair() {
    if (out_dir.isEmpty()) out_dir = default_out_dir();
    if (!is_trigger(capture_trigger)) capture_trigger = QStringLiteral("change");
    if (!is_orientation(page_orientation)) page_orientation = QLatin1String(PAGE_ORIENTATIONS[0]);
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
    if (const Json* v = get("capture_trigger")) s.capture_trigger = text_value(*v).value_or(s.capture_trigger);
    if (const Json* v = get("min_changed_pixels")) {
        s.min_changed_pixels = whole_value(*v).value_or(s.min_changed_pixels);
    }
    if (const Json* v = get("out_dir")) s.out_dir = text_value(*v).value_or(QString());
    if (const Json* v = get("detect_actions")) s.detect_actions = flag_value(*v).value_or(s.detect_actions);
    if (const Json* v = get("hide_desktop")) s.hide_desktop = flag_value(*v).value_or(s.hide_desktop);
    if (const Json* v = get("page_orientation")) {
        s.page_orientation = text_value(*v).value_or(s.page_orientation);
    }
    if (const Json* v = get("window_state")) s.window_state = text_value(*v).value_or(s.window_state);
    if (const Json* v = get("last_source")) s.last_source = text_value(*v).value_or(s.last_source);
    s.repair();
    return s;
}

QByteArray Settings::to_file_text() const {
    Json obj = Json::object();
    obj["tick_seconds"] = tick_seconds;
    obj["capture_trigger"] = utf8(capture_trigger);
    obj["min_changed_pixels"] = min_changed_pixels;
    obj["out_dir"] = utf8(out_dir);
    obj["detect_actions"] = detect_actions;
    obj["hide_desktop"] = hide_desktop;
    obj["page_orientation"] = utf8(page_orientation);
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
    if (ec) return false;
    const QByteArray bytes = to_file_text();
    // Written beside the old file and renamed over it: a failed save leaves the old file whole.
    // Unbuffered, so that a short write is seen here (a buffered one can pass commit()).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace velmar
