#include "velmar/common/text.h"

#include <QChar>
#include <QDir>

namespace velmar::text {

namespace {

// Walks a QString by code points.
template <typename F>
void for_each_code_point(const QString& s, F&& f) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s.at(i + 1)), i, qsizetype(2));
            i += 2;
        } else {
            f(char32_t(c.unicode()), i, qsizetype(1));
            ++i;
        }
    }
}

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

}  // namespace

bool is_space(char32_t c) {
    if (c >= 0x1C && c <= 0x1F) return true;
    return QChar::isSpace(c);
}

QString strip(const QString& s) {
    qsizetype begin = -1;
    qsizetype end = 0;
    for_each_code_point(s, [&](char32_t c, qsizetype at, qsizetype len) {
        if (is_space(c)) return;
        if (begin < 0) begin = at;
        end = at + len;
    });
    if (begin < 0) return {};
    return s.mid(begin, end - begin);
}

QStringList split_whitespace(const QString& s) {
    QStringList parts;
    qsizetype start = -1;
    for_each_code_point(s, [&](char32_t c, qsizetype at, qsizetype) {
        if (is_space(c)) {
            if (start >= 0) parts.append(s.mid(start, at - start));
            start = -1;
        } else if (start < 0) {
            start = at;
        }
    });
    if (start >= 0) parts.append(s.mid(start));
    return parts;
}

QString collapse_whitespace(const QString& s) { return split_whitespace(s).join(QLatin1Char(' ')); }

QStringList split_lines(const QString& s) {
    QStringList lines;
    const qsizetype n = s.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = s.at(i).unicode();
        if (!is_line_break(c)) continue;
        lines.append(s.mid(start, i - start));
        if (c == U'\r' && i + 1 < n && s.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    if (start < n) lines.append(s.mid(start));
    return lines;
}

qsizetype code_points(const QString& s) {
    qsizetype count = 0;
    for_each_code_point(s, [&](char32_t, qsizetype, qsizetype) { ++count; });
    return count;
}

QString left_code_points(const QString& s, qsizetype n) {
    if (n <= 0) return {};
    qsizetype seen = 0;
    qsizetype cut = s.size();
    bool done = false;
    for_each_code_point(s, [&](char32_t, qsizetype at, qsizetype) {
        if (done) return;
        if (seen == n) {
            cut = at;
            done = true;
            return;
        }
        ++seen;
    });
    return s.left(cut);
}

QString mid_code_points(const QString& s, qsizetype n) {
    const QString head = left_code_points(s, n);
    return s.mid(head.size());
}

QString shorten(const QString& s, qsizetype limit) {
    if (code_points(s) <= limit) return s;
    return left_code_points(s, limit - 1) + QChar(0x2026);
}

std::string to_utf8(const QString& s) {
    QString clean = s;
    const qsizetype n = clean.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = clean.at(i);
        if (c.isHighSurrogate() && i + 1 < n && clean.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            clean[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    const QByteArray bytes = clean.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString group_thousands(long long value) {
    const bool negative = value < 0;
    // Work in unsigned so the most negative value does not overflow.
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    QString digits = QString::number(v);
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.append(QLatin1Char(','));
        out.append(digits.at(i));
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString shown_path(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace velmar::text

namespace velmar::text {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    auto continuation = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i) {
            if (!continuation(p + i)) return false;
        }
        p += extra + 1;
    }
    return true;
}

bool starts_with_bom(std::string_view bytes) { return bytes.substr(0, 3) == std::string_view("\xEF\xBB\xBF", 3); }

JsonShape json_shape(std::string_view json, int depth_limit, std::size_t item_limit) {
    JsonShape shape;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : json) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > shape.depth) shape.depth = depth;
            if (shape.depth > depth_limit || ++shape.items > item_limit) break;
        } else if (c == ',' || c == ':') {
            if (++shape.items > item_limit) break;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return shape;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace velmar::text
