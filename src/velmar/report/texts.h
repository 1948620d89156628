#pragma once
// The report's fixed vocabulary: units, fonts, brand, colours, click-mark geometry,
// label tables, placeholders, compression settings and file-name limits; the font
// registration; and the texts made from a session (title, times, cover facts).

#include "velmar/recording/session.h"
#include "velmar/report/pdf.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar::report {

inline constexpr double MM = 72.0 / 25.4;  // points per millimetre

inline const std::string FONT = "VelmarUI";
inline const std::string FONT_BOLD = "VelmarUI-Bold";

inline constexpr const char* BRAND_HEAD = "KELDO";
inline constexpr const char* BRAND_TAIL = "-LAB";
inline constexpr Rgb BRAND_ORANGE{180.0 / 255.0, 87.0 / 255.0, 15.0 / 255.0};
inline constexpr double BRAND_SIZE = 14.0;
inline constexpr double BRAND_SIZE_PAGE = 7.5;
inline constexpr Rgb BRAND_TAIL_COLOUR{0.12, 0.12, 0.12};
inline constexpr Rgb BRAND_PAGE_COLOUR{0.51, 0.51, 0.51};

inline constexpr Rgb COVER_LABEL{0.52, 0.52, 0.52};
inline constexpr Rgb COVER_GREY{0.45, 0.45, 0.45};
inline constexpr Rgb COVER_HAIR{0.8, 0.8, 0.8};
inline constexpr Rgb TEXT_DARK{0.12, 0.12, 0.12};

inline constexpr double MARK_RADIUS = 9.0;
inline constexpr double MARK_RING_WIDTH = 2.0;
inline constexpr double MARK_BADGE = 5.2;
inline constexpr Rgb MARK_COLOUR{0.86, 0.13, 0.13};

using Labels = std::array<std::pair<const char*, const char*>, 5>;
inline constexpr Labels REASON_LABELS{{{"change", "screen change"},
                                       {"action", "operator action"},
                                       {"interval", "periodic snapshot"},
                                       {"manual", "manual snapshot"},
                                       {"start", "session start"}}};
inline constexpr std::array<std::pair<const char*, const char*>, 3> META_LABELS{
    {{"object", "Site / well"}, {"operator", "Operator"}, {"note", "Note"}}};

inline constexpr const char* DEFAULT_TITLE = "Equipment Configuration Report";
inline constexpr const char* EMPTY = "\u2014";  // placeholder for a missing value

inline constexpr int COMPRESSED_MAX_SIDE = 1400;
inline constexpr int COMPRESSED_QUALITY = 60;

using CoverFacts = std::vector<std::pair<QString, QString>>;

// The report title: the header's equipment followed by " Configuration Report",
// or DEFAULT_TITLE when it names none.
QString report_title(const SessionMeta& meta);

// The eight (label, value) facts of the cover, in their fixed order.
CoverFacts cover_facts(const Session& session, const std::vector<Step>& steps, long long pages);

namespace detail {

// Windows font files tried in order (regular, bold); the platform layer says where
// each lives, or which file plays its role, on this system.
inline constexpr std::array<std::pair<const char*, const char*>, 3> FONT_CANDIDATES{
    {{"segoeui.ttf", "segoeuib.ttf"}, {"arial.ttf", "arialbd.ttf"}, {"calibri.ttf", "calibrib.ttf"}}};

inline constexpr const char* FORBIDDEN = "<>:\"/\\|?*";
inline constexpr int MAX_STEM = 120;

// Registers FONT and FONT_BOLD (and the family FONT) once per process.
// Throws FontNotFoundError when no candidate pair is complete.
void register_fonts();

// The first candidate pair whose regular file, then bold file, exists, as full
// paths; `locate` maps a Windows font file name to its path here.
// Throws FontNotFoundError when none qualifies.
std::pair<QString, QString> find_font_pair(const std::function<QString(const char*)>& locate);

// A JSON value as text the way the header has always shown it: strings as they
// are, true -> "True", null -> "None", 5 -> "5", 1.0 -> "1.0".
QString json_text(const nlohmann::ordered_json& value);
// The header value under `key` as text; empty when missing or of no truth value
// (null, false, 0, "", [], {}).
QString meta_text(const SessionMeta& meta, const char* key);

// A local date and time read from ISO 8601 text: "YYYY-MM-DD", optionally followed
// by "T" or a blank and "HH:MM", "HH:MM:SS" or "HH:MM:SS.ffffff". No time zones.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
    long long microseconds() const;  // since 0001-01-01, for differences
};
std::optional<LocalTime> parse_iso(const QString& text);

QString fmt_ts(const QString& iso);
QString duration(const Session& session);
QString finish_time(const Session& session);
QString application(const std::vector<Step>& steps);
QString trigger(const std::vector<Step>& steps);
// The heading word of a reason code; an unknown code as it is.
QString reason_label(const QString& code);

}  // namespace detail

}  // namespace velmar::report
