#pragma once
// Session store: one recording on disk (a session folder of PNG frames plus
// "session.json") and in memory.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmar {

// The report header ("object", "device", "operator", later "note"); members keep
// the order in which they were first set, so it is an ordered JSON object.
using SessionMeta = nlohmann::ordered_json;
// The header members the title page shows and the review edits, in their order.
inline constexpr std::array<const char*, 4> TITLE_PAGE_KEYS = {"object", "device", "operator", "note"};

inline constexpr const char* JSON_NAME = "session.json";

// Largest session file read. A recorded step takes about 750 bytes, so a session of
// some 22,000 steps still loads; what reading it costs is bounded by SESSION_FILE_ITEMS
// (a recorded session costs about 6 times its size).
inline constexpr std::size_t SESSION_FILE_LIMIT = std::size_t(16) << 20;
// Deepest nesting read: a written session file nests five levels (a click point).
inline constexpr int SESSION_FILE_DEPTH = 32;
// Most values and members read: parsed, packed small values cost up to about 130 bytes
// each, so this keeps reading under about 500 MB. A recorded step holds about 25 (a
// full file some 550,000), a step of only its three required members 7.
inline constexpr std::size_t SESSION_FILE_ITEMS = 4'000'000;
// Most characters of text a step holds (all its texts and action lines together), and
// a title-page value shown in the review: the review's editors lay out all of a text at
// once, and a text of megabytes there freezes the window for seconds.
inline constexpr qsizetype STEP_TEXT_LIMIT = 128 * 1024;
inline constexpr qsizetype HEADER_TEXT_LIMIT = 64 * 1024;

// A failure of the store (file system, image writer, JSON reader); what() is the readable text.
// For a file or folder that could not be written, path() names it and reason() gives the
// cause alone, for texts that put the cause first; both are empty otherwise.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    SessionError(const std::string& what, std::string path, std::string reason)
        : std::runtime_error(what), path_(std::move(path)), reason_(std::move(reason)) {}
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

struct Step {
    qint64 index = 0;
    QString timestamp;
    QString image;
    QString comment;
    QString reason;
    QString window;
    QStringList actions;
    bool included = true;
    QPoint origin{0, 0};
    QList<QPoint> clicks;

    nlohmann::ordered_json to_dict() const;
    static Step from_dict(const nlohmann::ordered_json& d);

    bool operator==(const Step&) const = default;
};

// True when `name` is a plain file name: no folder separator, no drive, not "." or "..".
bool is_bare_file_name(const QString& name);

class Session {
public:
    QString directory;
    SessionMeta meta = SessionMeta::object();
    QString started_at;
    QString finished_at;
    std::vector<Step> steps;

    static Session create(const QString& base_dir, const SessionMeta& meta);
    static Session load(const QString& directory);

    Step add_frame(const QImage& img, const QString& reason = QStringLiteral("change"), const QString& comment = {},
                   const QString& window = {}, const QStringList& actions = {}, QPoint origin = {0, 0},
                   const QList<QPoint>& clicks = {});
    void append_clicks(qint64 index, const QList<QPoint>& points);
    void append_actions(qint64 index, const QStringList& actions);
    void apply_edits(qint64 index, const QString& comment, const QStringList& actions);
    std::optional<Step> comment_last(const QString& text);
    void finish();
    void save();

    // The text save() writes: two-space layout, CR LF line ends, no final line end.
    QByteArray to_file_text() const;

    // Full path of a step's frame file, or empty when the stored name is not a bare
    // file name (such a frame counts as missing wherever it is opened).
    QString frame_path(const Step& step) const;

private:
    // Whether save() has cleared the folder of the half-written session files that a
    // Velmar which died while saving left behind; once per session is enough, since a
    // save that fails removes its own.
    bool leftovers_cleared_ = false;
};

}  // namespace velmar
