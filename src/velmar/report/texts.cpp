#include "velmar/report/texts.h"

#include "platform/platform.h"
#include "velmar/common/text.h"

#include <QFileInfo>

#include <algorithm>

namespace velmar::report {

namespace detail {

namespace {

bool fonts_ready = false;

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

QString date_time_text(const LocalTime& t) {
    return two(t.day) + QLatin1Char('.') + two(t.month) + QLatin1Char('.') +
           QString::number(t.year).rightJustified(4, QLatin1Char('0')) + QLatin1Char(' ') + two(t.hour) +
           QLatin1Char(':') + two(t.minute) + QLatin1Char(':') + two(t.second);
}

QString time_text(const LocalTime& t) {
    return two(t.hour) + QLatin1Char(':') + two(t.minute) + QLatin1Char(':') + two(t.second);
}

// Reads exactly `n` ASCII digits at `pos`.
std::optional<int> digits(const QString& s, qsizetype pos, int n) {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(pos + i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Python's repr of a text inside a list or mapping.
QString quoted(const QString& s) {
    const QChar q = s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"')) ? QLatin1Char('"')
                                                                                   : QLatin1Char('\'');
    QString out = q;
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == q) out += QLatin1Char('\\');
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + q;
}

QString nested_text(const nlohmann::ordered_json& value) {
    return value.is_string() ? quoted(QString::fromStdString(value.get<std::string>())) : json_text(value);
}

}  // namespace

std::pair<QString, QString> find_font_pair(const std::function<QString(const char*)>& locate) {
    for (const auto& [regular, bold] : FONT_CANDIDATES) {
        const QString regular_path = locate(regular);
        if (!QFileInfo::exists(regular_path)) continue;
        const QString bold_path = locate(bold);
        if (!QFileInfo::exists(bold_path)) continue;
        return {regular_path, bold_path};
    }
    throw FontNotFoundError("No usable system TTF font found (Segoe UI / Arial / Calibri).");
}

void register_fonts() {
    if (fonts_ready) return;
    const auto [regular, bold] = find_font_pair(
        [](const char* name) { return QString::fromStdString(platform::shell().font_path(name)); });
    pdf::register_ttf(FONT, regular);
    pdf::register_ttf(FONT_BOLD, bold);
    pdf::register_family(FONT, FONT, FONT_BOLD, FONT, FONT_BOLD);
    fonts_ready = true;
}

QString json_text(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return QStringLiteral("None");
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case nlohmann::ordered_json::value_t::string: return QString::fromStdString(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        QStringList parts;
        for (const auto& item : value) parts.append(nested_text(item));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case nlohmann::ordered_json::value_t::object: {
        QStringList parts;
        for (const auto& [key, item] : value.items())
            parts.append(quoted(QString::fromStdString(key)) + QStringLiteral(": ") + nested_text(item));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        // Numbers: the shortest form that reads back, "1.0" for a whole float.
        return QString::fromStdString(value.dump());
    }
}

QString meta_text(const SessionMeta& meta, const char* key) {
    if (!meta.is_object()) return {};
    const auto it = meta.find(key);
    if (it == meta.end()) return {};
    const auto& v = *it;
    const bool falsy = v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0) ||
                       (v.is_string() && v.get_ref<const std::string&>().empty()) ||
                       ((v.is_array() || v.is_object()) && v.empty());
    return falsy ? QString() : json_text(v);
}

long long LocalTime::microseconds() const {
    // Days since 0001-01-01 of the proleptic Gregorian calendar.
    const long long y = year - 1;
    long long days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += days_in_month(year, m);
    days += day - 1;
    return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + microsecond;
}

std::optional<LocalTime> parse_iso(const QString& text) {
    LocalTime t;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return std::nullopt;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
        return std::nullopt;
    if (text.size() == 10) return t;

    if (text.at(10) != QLatin1Char('T') && text.at(10) != QLatin1Char(' ')) return std::nullopt;
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    if (!hour || !minute || text.size() < 16 || text.at(13) != QLatin1Char(':')) return std::nullopt;
    t.hour = *hour;
    t.minute = *minute;
    qsizetype pos = 16;
    if (pos < text.size()) {
        const auto second = digits(text, 17, 2);
        if (text.at(pos) != QLatin1Char(':') || !second) return std::nullopt;
        t.second = *second;
        pos = 19;
        if (pos < text.size()) {
            if (text.at(pos) != QLatin1Char('.') && text.at(pos) != QLatin1Char(',')) return std::nullopt;
            const qsizetype n = text.size() - pos - 1;
            if (n != 3 && n != 6) return std::nullopt;
            const auto fraction = digits(text, pos + 1, int(n));
            if (!fraction) return std::nullopt;
            t.microsecond = n == 3 ? *fraction * 1000 : *fraction;
        }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
}

QString fmt_ts(const QString& iso) {
    if (iso.isEmpty()) return QString::fromUtf8(EMPTY);
    const auto t = parse_iso(iso);
    return t ? date_time_text(*t) : iso;
}

QString duration(const Session& session) {
    const auto start = parse_iso(session.started_at);
    const auto finish = parse_iso(session.finished_at);
    if (!start || !finish) return QString::fromUtf8(EMPTY);
    const long long total = (finish->microseconds() - start->microseconds()) / 1'000'000;  // toward zero
    if (total < 0) return QString::fromUtf8(EMPTY);
    const long long hours = total / 3600;
    const long long rest = total % 3600;
    const long long minutes = rest / 60;
    const long long seconds = rest % 60;
    if (hours >= 1) return QString::number(hours) + QStringLiteral(" h ") + two(int(minutes)) + QStringLiteral(" min");
    if (minutes >= 1)
        return QString::number(minutes) + QStringLiteral(" min ") + two(int(seconds)) + QStringLiteral(" s");
    return QString::number(seconds) + QStringLiteral(" s");
}

QString finish_time(const Session& session) {
    const auto start = parse_iso(session.started_at);
    const auto finish = parse_iso(session.finished_at);
    if (!start || !finish) return fmt_ts(session.finished_at);
    if (start->year == finish->year && start->month == finish->month && start->day == finish->day)
        return time_text(*finish);
    return fmt_ts(session.finished_at);
}

QString application(const std::vector<Step>& steps) {
    std::vector<std::pair<QString, int>> counts;  // in order of first occurrence
    for (const Step& step : steps) {
        const QString title = text::strip(step.window);
        if (title.isEmpty()) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == title; });
        if (it == counts.end())
            counts.emplace_back(title, 1);
        else
            ++it->second;
    }
    if (counts.empty()) return QString::fromUtf8(EMPTY);
    const auto* best = &counts.front();
    for (const auto& c : counts)
        if (c.second > best->second) best = &c;
    return best->first;
}

QString trigger(const std::vector<Step>& steps) {
    for (const Step& step : steps)
        if (step.reason == QLatin1String("action")) return QStringLiteral("Operator actions");
    return QStringLiteral("Screen changes");
}

QString reason_label(const QString& code) {
    for (const auto& [key, label] : REASON_LABELS)
        if (code == QLatin1String(key)) return QString::fromUtf8(label);
    return code;
}

}  // namespace detail

namespace {

QString meta_label(const char* key) {
    for (const auto& [k, label] : META_LABELS)
        if (std::string_view(k) == key) return QString::fromUtf8(label);
    return QString::fromUtf8(key);
}

QString fact_value(const SessionMeta& meta, const char* key) {
    const QString v = detail::meta_text(meta, key);
    return v.isEmpty() ? QString::fromUtf8(EMPTY) : v;
}

}  // namespace

QString report_title(const SessionMeta& meta) {
    const QString device = text::strip(detail::meta_text(meta, "device"));
    return device.isEmpty() ? QString::fromUtf8(DEFAULT_TITLE) : device + QStringLiteral(" Configuration Report");
}

CoverFacts cover_facts(const Session& session, const std::vector<Step>& steps, long long pages) {
    return {
        {meta_label("object"), fact_value(session.meta, "object")},
        {meta_label("operator"), fact_value(session.meta, "operator")},
        {QStringLiteral("Application captured"), detail::application(steps)},
        {QStringLiteral("Session started"), detail::fmt_ts(session.started_at)},
        {QStringLiteral("Session finished"), detail::finish_time(session)},
        {QStringLiteral("Duration"), detail::duration(session)},
        {QStringLiteral("Steps in this report"), QString::number(pages)},
        {QStringLiteral("Captured on"), detail::trigger(steps)},
    };
}

}  // namespace velmar::report
