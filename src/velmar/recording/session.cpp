#include "velmar/recording/session.h"

#include "platform/files.h"
#include "velmar/common/text.h"
#include "velmar/recording/codecs.h"
#include "velmar/recording/json_file.h"

#include <QDateTime>
#include <QDir>

#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace velmar {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Local time without zone, cut to the whole second.
QString iso_time(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")); }

fs::path to_path(const QString& s) { return fs::path(s.toStdU16String()); }

QString from_path(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

std::string utf8(const QString& s) { return text::to_utf8(s); }

QString qtext(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

[[noreturn]] void fail(const QString& message) { throw SessionError(message.toStdString()); }

// A file or folder at `path` that could not be written, for `reason`: `pattern` names the
// path as %1 and the reason as %2.
[[noreturn]] void fail_at(const QString& pattern, const QString& path, const QString& reason) {
    const QString shown = text::shown_path(path);
    throw SessionError(pattern.arg(shown, reason).toStdString(), shown.toStdString(), reason.toStdString());
}

Json point_json(QPoint p) { return Json::array({p.x(), p.y()}); }

// ----- reading: every member of the wrong kind makes the file unreadable -----

bool is_integer(const Json& v) { return v.is_number_integer(); }

qint64 as_int64(const Json& v, const char* what) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            fail(QStringLiteral("%1 is out of range").arg(QLatin1String(what)));
        }
        return static_cast<qint64>(u);
    }
    if (!is_integer(v)) fail(QStringLiteral("%1 is not a whole number").arg(QLatin1String(what)));
    return v.get<std::int64_t>();
}

int as_int(const Json& v, const char* what) {
    const qint64 n = as_int64(v, what);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
        fail(QStringLiteral("%1 is out of range").arg(QLatin1String(what)));
    }
    return static_cast<int>(n);
}

QString as_text(const Json& v, const char* what) {
    if (!v.is_string()) fail(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    return qtext(v.get_ref<const std::string&>());
}

QPoint as_point(const Json& v, const char* what) {
    if (!v.is_array() || v.size() != 2) {
        fail(QStringLiteral("%1 is not a pair of whole numbers").arg(QLatin1String(what)));
    }
    return QPoint(as_int(v[0], what), as_int(v[1], what));
}

// The truth of a value as the session file has always meant it: false, null, 0,
// "", [] and {} are false, everything else is true.
bool truth(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return !v.empty();
    case Json::value_t::discarded: return false;
    }
    return true;
}

// The characters a header value takes in the review: a text's own, the JSON text of
// anything else.
qsizetype header_text_length(const Json& value) {
    if (!value.is_string()) return qsizetype(value.dump().size());
    const std::string& text = value.get_ref<const std::string&>();
    // No more characters than bytes: only a long text is counted.
    return qsizetype(text.size()) <= HEADER_TEXT_LIMIT ? qsizetype(text.size()) : qtext(text).size();
}

const Json* member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

QString optional_text(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v ? as_text(*v, key) : QString();
}

}  // namespace

// ----- Step -----

Json Step::to_dict() const {
    Json actions_json = Json::array();
    for (const QString& line : actions) actions_json.push_back(utf8(line));
    Json clicks_json = Json::array();
    for (QPoint p : clicks) clicks_json.push_back(point_json(p));
    Json d = Json::object();
    d["index"] = index;
    d["timestamp"] = utf8(timestamp);
    d["image"] = utf8(image);
    d["comment"] = utf8(comment);
    d["reason"] = utf8(reason);
    d["window"] = utf8(window);
    d["actions"] = std::move(actions_json);
    d["included"] = included;
    d["origin"] = point_json(origin);
    d["clicks"] = std::move(clicks_json);
    return d;
}

Step Step::from_dict(const nlohmann::ordered_json& d) {
    if (!d.is_object()) fail(QStringLiteral("a step is not an object"));
    Step step;
    for (const char* key : {"index", "timestamp", "image"}) {
        if (!member(d, key)) fail(QStringLiteral("a step has no \"%1\"").arg(QLatin1String(key)));
    }
    step.index = as_int64(d.at("index"), "\"index\"");
    step.timestamp = as_text(d.at("timestamp"), "\"timestamp\"");
    step.image = as_text(d.at("image"), "\"image\"");
    step.comment = optional_text(d, "comment");
    step.reason = optional_text(d, "reason");
    step.window = optional_text(d, "window");
    if (const Json* v = member(d, "actions")) {
        if (!v->is_array()) fail(QStringLiteral("\"actions\" is not a list"));
        for (const Json& line : *v) step.actions.append(as_text(line, "an action line"));
    }
    if (const Json* v = member(d, "included")) step.included = truth(*v);
    if (const Json* v = member(d, "origin")) step.origin = as_point(*v, "\"origin\"");
    if (const Json* v = member(d, "clicks")) {
        if (!v->is_array()) fail(QStringLiteral("\"clicks\" is not a list"));
        for (const Json& p : *v) step.clicks.append(as_point(p, "a click point"));
    }
    return step;
}

qsizetype step_text_length(const Step& step) {
    qsizetype text = step.timestamp.size() + step.image.size() + step.comment.size() + step.reason.size() +
                     step.window.size();
    for (const QString& line : step.actions) text += line.size();
    return text;
}

bool is_bare_file_name(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
    }
    return true;
}

QString Session::frame_path(const Step& step) const {
    if (!is_bare_file_name(step.image)) return {};
    return QDir(directory).filePath(step.image);
}

// ----- Session -----

namespace {

QString frame_file_name(qint64 index, const QDateTime& when) {
    return QStringLiteral("step_%1_%2.png")
        .arg(index, 4, 10, QLatin1Char('0'))
        .arg(when.toString(QStringLiteral("HH-mm-ss")));
}

QString session_folder_name(const QDateTime& when, int attempt) {
    QString name = QStringLiteral("session_") + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (attempt > 1) name += QLatin1Char('_') + QString::number(attempt);
    return name;
}

}  // namespace

Session Session::create(const QString& base_dir, const SessionMeta& meta) {
    const QDateTime now = QDateTime::currentDateTime();
    std::error_code ec;
    const fs::path base = to_path(base_dir);
    fs::create_directories(base, ec);
    if (ec) {
        const QString reason = QString::fromLocal8Bit(ec.message().c_str());
        fail_at(QStringLiteral("Cannot create the sessions folder \"%1\": %2"), base_dir, reason);
    }
    // Only a folder that this call made itself is used: a folder of the name that exists
    // already (another session started in the same second, or one made in advance by
    // someone else on a shared sessions folder, or a link) is passed over for the next name.
    fs::path folder;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 9999) {
            fail(QStringLiteral("No free session folder name in \"%1\"").arg(text::shown_path(base_dir)));
        }
        const fs::path candidate = base / to_path(session_folder_name(now, attempt));
        const bool made = fs::create_directory(candidate, ec);
        if (made) {
            folder = candidate;
            break;
        }
        if (!ec || ec == std::errc::file_exists) continue;
        const QString reason = QString::fromLocal8Bit(ec.message().c_str());
        fail_at(QStringLiteral("Cannot create the session folder \"%1\": %2"), from_path(candidate), reason);
    }
    Session session;
    session.directory = text::shown_path(from_path(folder));
    session.meta = meta.is_object() ? meta : SessionMeta::object();
    session.started_at = iso_time(QDateTime::currentDateTime());
    session.save();
    return session;
}

Step Session::add_frame(const QImage& img, const QString& reason, const QString& comment, const QString& window,
                        const QStringList& actions, QPoint origin, const QList<QPoint>& clicks) {
    const QDateTime now = QDateTime::currentDateTime();
    Step step;
    step.index = static_cast<qint64>(steps.size()) + 1;
    step.timestamp = iso_time(now);
    step.image = frame_file_name(step.index, now);
    step.comment = comment;
    step.reason = reason;
    step.window = window;
    step.actions = actions;
    step.included = true;
    step.origin = origin;
    step.clicks = clicks;
    try {
        // A new file only: a frame already on disk is never replaced.
        write_png(img, QDir(directory).filePath(step.image));
    } catch (const PngWriteError& e) {
        throw SessionError(e.what(), text::shown_path(QDir(directory).filePath(step.image)).toStdString(), e.reason());
    }
    steps.push_back(step);
    save_unless_deferred();
    return step;
}

namespace {

Step* find_step(std::vector<Step>& steps, qint64 index) {
    for (Step& s : steps) {
        if (s.index == index) return &s;
    }
    return nullptr;
}

}  // namespace

void Session::append_clicks(qint64 index, const QList<QPoint>& points) {
    Step* step = find_step(steps, index);
    if (!step) return;
    step->clicks.append(points);
    save_unless_deferred();
}

void Session::append_actions(qint64 index, const QStringList& actions) {
    if (actions.isEmpty()) return;
    Step* step = find_step(steps, index);
    if (!step) return;
    step->actions.append(actions);
    save_unless_deferred();
}

void Session::apply_edits(qint64 index, const QString& comment, const QStringList& actions) {
    Step* step = find_step(steps, index);
    if (!step) return;
    step->comment = comment;
    step->actions = actions;
}

std::optional<Step> Session::comment_last(const QString& text) {
    if (steps.empty()) return std::nullopt;
    Step& last = steps.back();
    if (last.comment.isEmpty()) {
        last.comment = text;
    } else {
        last.comment = text::strip(last.comment + QLatin1Char('\n') + text);
    }
    save_unless_deferred();
    return last;
}

void Session::finish() {
    finished_at = iso_time(QDateTime::currentDateTime());
    save_unless_deferred();
}

namespace {

// Two-space layout, non-ASCII as UTF-8, control characters escaped in lower-case hex.
std::string dumped(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Json file_top(const Session& session, Json steps) {
    Json top = Json::object();
    top["meta"] = session.meta.is_object() ? session.meta : SessionMeta::object();
    top["started_at"] = utf8(session.started_at);
    top["finished_at"] = utf8(session.finished_at);
    top["steps"] = std::move(steps);
    return top;
}

// A step's text as it stands in the file's list of steps: after the line end that ends
// the element before it, indented to the list's elements, CR LF line ends. No text holds
// a line end of its own (the dump escapes it), so every line end is one of the layout.
std::string step_file_text(const Step& step, bool first) {
    static constexpr std::string_view LINE_END = "\r\n    ";
    const std::string text = dumped(step.to_dict());
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 8);
    if (!first) out += ',';
    out += LINE_END;
    for (char c : text) {
        if (c == '\n') {
            out += LINE_END;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The values and members a part of the file adds to the count of the whole (which starts
// at one, for the top object).
std::size_t values_in(std::string_view text) {
    return text::json_shape(text, std::numeric_limits<int>::max(), std::numeric_limits<std::size_t>::max()).items - 1;
}

}  // namespace

QByteArray Session::to_file_text() const {
    Json steps_json = Json::array();
    for (const Step& s : steps) steps_json.push_back(s.to_dict());
    const std::string crlf = text::to_crlf(dumped(file_top(*this, std::move(steps_json))));
    return QByteArray(crlf.data(), static_cast<qsizetype>(crlf.size()));
}

std::string_view Session::lay_out() {
    LaidOut& l = laid_out_;
    try {
        // The part before the steps: the whole top with an empty list, cut after its "[".
        std::string head = text::to_crlf(dumped(file_top(*this, Json::array())));
        head.resize(head.size() - 4);  // "]", CR LF, "}"
        std::size_t kept = 0;
        const std::size_t common = std::min(steps.size(), l.steps.size());
        while (kept < common && l.steps[kept] == steps[kept]) ++kept;
        const std::size_t kept_end = kept == 0 ? l.head.size() : l.ends[kept - 1];
        if (head != l.head) {
            // A changed header moves every step's text once: still no step laid out again.
            std::string text = head;
            text.append(l.text, l.head.size(), kept_end - l.head.size());
            const std::ptrdiff_t shift = std::ptrdiff_t(head.size()) - std::ptrdiff_t(l.head.size());
            const std::size_t head_values = 1 + values_in(head);
            const std::ptrdiff_t value_shift = std::ptrdiff_t(head_values) - std::ptrdiff_t(l.head_values);
            for (std::size_t i = 0; i < kept; ++i) {
                l.ends[i] = std::size_t(std::ptrdiff_t(l.ends[i]) + shift);
                l.values[i] = std::size_t(std::ptrdiff_t(l.values[i]) + value_shift);
            }
            l.text = std::move(text);
            l.head = std::move(head);
            l.head_values = head_values;
        } else {
            l.text.resize(kept_end);
        }
        l.steps.resize(kept);
        l.ends.resize(kept);
        l.values.resize(kept);
        for (std::size_t i = kept; i < steps.size(); ++i) {
            const std::string text = step_file_text(steps[i], i == 0);
            l.text += text;
            l.steps.push_back(steps[i]);
            l.ends.push_back(l.text.size());
            l.values.push_back((i == 0 ? l.head_values : l.values[i - 1]) + values_in(text));
        }
        l.text += steps.empty() ? std::string_view("]\r\n}") : std::string_view("\r\n  ]\r\n}");
        l.bytes = l.text.size();
        l.items = steps.empty() ? l.head_values : l.values.back();
        return std::string_view(l.text);
    } catch (...) {
        // Half laid out: the next save lays out everything again.
        l = LaidOut{};
        throw;
    }
}

void Session::save_unless_deferred() {
    if (!saves_deferred_) save();
}

void Session::save() {
    const QString path = QDir(directory).filePath(QLatin1String(JSON_NAME));
    const std::string_view bytes = lay_out();
    // The closing part stays out of the kept text: the next save appends steps there.
    const auto drop_close = [this] {
        LaidOut& l = laid_out_;
        l.text.resize(l.steps.empty() ? l.head.size() : l.ends.back());
    };
    // Written beside the old file and renamed over it: a failed save leaves the old file
    // whole, and a link planted as the session file is replaced, never written through.
    try {
        if (!leftovers_cleared_) {
            platform::files::remove_replacing_leftovers(path.toStdString());
            leftovers_cleared_ = true;
        }
        platform::files::write_file_replacing(path.toStdString(), bytes);
    } catch (const platform::Error& e) {
        drop_close();
        fail_at(QStringLiteral("Cannot write the session file \"%1\": %2"), path, QString::fromUtf8(e.what()));
    } catch (...) {
        drop_close();
        throw;
    }
    drop_close();
}

Session Session::load(const QString& directory) {
    const QString path = QDir(directory).filePath(QLatin1String(JSON_NAME));
    const QString shown = text::shown_path(path);
    // A regular file only (never a pipe, a device or a link), and not without end.
    Json top;
    try {
        top = read_json_file(path.toStdString(), SESSION_FILE_LIMIT, SESSION_FILE_DEPTH, platform::files::Links::refuse,
                             HugeNumbers::fail, SESSION_FILE_ITEMS);
    } catch (const JsonFileError& e) {
        const QString reason = QString::fromUtf8(e.what());
        switch (e.fault()) {
        case JsonFault::unreadable: fail(QStringLiteral("Cannot read the session file \"%1\": %2").arg(shown, reason));
        case JsonFault::byte_order_mark:
            fail(QStringLiteral("The session file \"%1\" begins with a byte-order mark").arg(shown));
        case JsonFault::not_utf8: fail(QStringLiteral("The session file \"%1\" is not valid UTF-8 text").arg(shown));
        case JsonFault::too_many:
            fail(QStringLiteral("The session file \"%1\" holds more than %2 values, more than a session can have")
                     .arg(shown)
                     .arg(SESSION_FILE_ITEMS));
        case JsonFault::zero_byte:
        case JsonFault::too_deep:
        case JsonFault::not_json: break;
        }
        fail(QStringLiteral("The session file \"%1\" is not valid JSON: %2").arg(shown, reason));
    }
    if (!top.is_object()) fail(QStringLiteral("The session file \"%1\" does not hold an object").arg(shown));

    try {
        Session session;
        session.directory = directory;
        if (const auto it = top.find("meta"); it != top.end()) {
            if (!it->is_object()) fail(QStringLiteral("\"meta\" is not an object"));
            // Moved, not copied: a header can be most of the file, and its parse costs
            // tens of times the file's size.
            session.meta = std::move(*it);
            for (const char* key : TITLE_PAGE_KEYS) {
                const Json* value = member(session.meta, key);
                if (value && header_text_length(*value) > HEADER_TEXT_LIMIT) {
                    fail(QStringLiteral("the title-page value \"%1\" is longer than %2 characters")
                             .arg(QLatin1String(key))
                             .arg(HEADER_TEXT_LIMIT));
                }
            }
        }
        session.started_at = optional_text(top, "started_at");
        session.finished_at = optional_text(top, "finished_at");
        if (const Json* v = member(top, "steps")) {
            if (!v->is_array()) fail(QStringLiteral("\"steps\" is not a list"));
            session.steps.reserve(v->size());
            // A review's tick and edits reach a step through its number: two steps of one
            // number could not be told apart, and unticking one would not keep it out.
            std::unordered_set<qint64> numbers;
            numbers.reserve(v->size());
            for (const Json& d : *v) {
                const Step& step = session.steps.emplace_back(Step::from_dict(d));
                if (!numbers.insert(step.index).second) {
                    fail(QStringLiteral("step number %1 is used by more than one step").arg(step.index));
                }
                if (step_text_length(step) > STEP_TEXT_LIMIT) {
                    fail(QStringLiteral("step %1 holds more than %2 characters of text")
                             .arg(step.index)
                             .arg(STEP_TEXT_LIMIT));
                }
            }
        }
        return session;
    } catch (const SessionError& e) {
        fail(QStringLiteral("The session file \"%1\" cannot be used: %2").arg(shown, QString::fromUtf8(e.what())));
    }
}

}  // namespace velmar
