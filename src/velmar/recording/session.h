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
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// The report header ("object", "device", "operator", later "note"); members keep
// the order in which they were first set, so it is an ordered JSON object.
using SessionMeta = nlohmann::ordered_json;
// The header members the title page shows and the review edits, in their order.
inline constexpr std::array<const char*, 4> TITLE_PAGE_KEYS = {"object", "device", "operator", "note"};

inline constexpr const char* JSON_NAME = "session.json";

// Largest session file read. A step of a long recording takes about 840 bytes (three
// action lines and their click points), so a recording of 24 hours at a step a second
// (some 72 MB) still loads; what reading a file costs is bounded by SESSION_FILE_ITEMS.
inline constexpr std::size_t SESSION_FILE_LIMIT = std::size_t(128) << 20;
// Deepest nesting read: a written session file nests five levels (a click point).
inline constexpr int SESSION_FILE_DEPTH = 32;
// Most values and members read (every "{", "[", "," and ":" outside a text counts one):
// parsed, packed small values cost up to about 170 bytes each, so reading the costliest
// file accepted (nothing but empty texts) takes about 650 MB, and a file of steps of
// their three required members only brings at most some 570,000 of them. A recorded step
// with three action lines and click points holds 35 (24 hours of them some 3,000,000).
inline constexpr std::size_t SESSION_FILE_ITEMS = 4'000'000;
// Most characters of text a step holds (all its texts and action lines together, as
// step_text_length counts them), and a title-page value shown in the review: the
// review's editors lay out all of a text at once, and a text of megabytes there freezes
// the window for seconds. Whatever makes a step's text keeps it within this bound.
inline constexpr qsizetype STEP_TEXT_LIMIT = 128 * 1024;
inline constexpr qsizetype HEADER_TEXT_LIMIT = 64 * 1024;
// How large a recording lets its session file grow (bytes, values) before it ends by
// itself: the rest up to the load limits is room for finishing it and for the review's
// edits, so that what it wrote opens again.
inline constexpr std::size_t RECORDING_FILE_LIMIT = SESSION_FILE_LIMIT - (std::size_t(16) << 20);
inline constexpr std::size_t RECORDING_FILE_ITEMS = SESSION_FILE_ITEMS - 500'000;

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

// The characters of text a step holds as the loader counts them against STEP_TEXT_LIMIT:
// its time, frame name, comment, reason, window title and every action line.
qsizetype step_text_length(const Step& step);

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
    // Writes the session file whole (beside the old one, then renamed over it). Only the
    // steps that changed since the last save are laid out again.
    void save();
    // While deferred, add_frame, append_clicks, append_actions, comment_last and finish
    // change memory only and the caller saves once: one write for a tick's changes.
    void defer_saves(bool deferred) { saves_deferred_ = deferred; }

    // Frees the text kept to lay out the next save quickly (tens of MB for a long
    // recording); the next save lays out every step again.
    void release_layout() { laid_out_ = LaidOut{}; }

    // Bytes and values (as the loader counts them) of the text the last save laid out,
    // whether or not it reached the disk.
    std::size_t file_bytes() const { return laid_out_.bytes; }
    std::size_t file_items() const { return laid_out_.items; }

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
    bool saves_deferred_ = false;
    void save_unless_deferred();

    // The file's text as the last save laid it out: the part before the steps, then each
    // step's own text; with the steps it was made from, to tell which changed since.
    struct LaidOut {
        std::string head;
        std::string text;                 // head, then every step's text
        std::vector<Step> steps;          // copies (the texts are shared, not copied)
        std::vector<std::size_t> ends;    // where each step's text ends in `text`
        std::vector<std::size_t> values;  // values up to the end of each step, head included
        std::size_t head_values = 0;
        std::size_t bytes = 0;
        std::size_t items = 0;
    };
    LaidOut laid_out_;
    // The whole file's text, laid out again only from the first step that changed.
    std::string_view lay_out();
};

}  // namespace velmar
