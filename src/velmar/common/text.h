#pragma once
// Text rules shared by every module. Velmar's texts follow one convention for
// "white space" and "lines" (wider than QChar::isSpace: U+001C..U+001F count too),
// and cuts count code points, never UTF-16 units.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::text {

// True for every character that counts as white space (QChar::isSpace plus U+001C..U+001F).
bool is_space(char32_t c);

// White space removed at both ends.
QString strip(const QString& s);

// Split at runs of white space; no empty parts.
QStringList split_whitespace(const QString& s);

// White space removed at both ends and every inner run replaced by one blank.
QString collapse_whitespace(const QString& s);

// Split into lines at \n, \r, \r\n, \v, \f, U+001C..U+001E, U+0085, U+2028, U+2029.
// Like the common "splitlines": no empty last line for a trailing break.
QStringList split_lines(const QString& s);

// Number of code points.
qsizetype code_points(const QString& s);

// The first n code points (never splits a surrogate pair).
QString left_code_points(const QString& s, qsizetype n);

// The code points from position n on.
QString mid_code_points(const QString& s, qsizetype n);

// When longer than `limit` code points: the first limit-1 followed by "…".
QString shorten(const QString& s, qsizetype limit);

// UTF-8 of `s`; a lone surrogate (no character at all) becomes U+FFFD, never "?".
std::string to_utf8(const QString& s);

// Integer with thousands separators, locale-free: 1234567 -> "1,234,567".
QString group_thousands(long long value);

// A file or folder path as the operator reads it: in the system's own form, with
// backslashes on Windows (Qt hands paths out with forward slashes), unchanged elsewhere.
// Every path that goes into a message, a status text, a field or the settings file, and
// every error text that names one, is made here; only paths, never a whole text.
QString shown_path(const QString& path);

}  // namespace velmar::text

namespace velmar::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// True when `bytes` begins with the UTF-8 byte-order mark.
bool starts_with_bom(std::string_view bytes);

// The size of JSON text, counted without parsing (brackets, commas and colons inside
// strings do not count): the deepest nesting of arrays and objects, and an upper bound of
// its values and members (every one but the first follows a comma, a colon or an opening
// bracket). Counting stops once either limit is passed, so each answer is at most its
// limit + 1. Readers refuse deep or huge files before the recursive parser sees them.
struct JsonShape {
    int depth = 0;
    std::size_t items = 1;
};
JsonShape json_shape(std::string_view json, int depth_limit, std::size_t item_limit);

// Every "\n" becomes "\r\n": the line end of the files Velmar writes, on every platform.
std::string to_crlf(std::string_view text);

}  // namespace velmar::text
