#include "velmar/common/text.h"

#include <gtest/gtest.h>

using namespace velmar::text;

TEST(TextUtil, StripUsesTheWideWhiteSpaceSet) {
    EXPECT_EQ(strip(QString::fromUtf8("\x1c\x1f  a b\t\u2003")), QStringLiteral("a b"));
    EXPECT_EQ(strip(QStringLiteral(" \n ")), QString());
}

TEST(TextUtil, CollapseJoinsRunsWithOneBlank) {
    EXPECT_EQ(collapse_whitespace(QStringLiteral("  a \t\n b\x1d"
                                                 "c ")),
              QStringLiteral("a b c"));
}

TEST(TextUtil, SplitLinesBreaksAtEveryLineSeparator) {
    const QString s = QString::fromUtf8(
        "a\r\nb\rc\vd\fe\x1c"
        "f\u0085g\u2028h\u2029i\n");
    EXPECT_EQ(split_lines(s), (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(split_lines(QStringLiteral("a\n\nb")), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(split_lines(QString()).isEmpty());
}

TEST(TextUtil, CutsCountCodePointsAndKeepSurrogatePairsWhole) {
    const QString emoji = QString::fromUtf8("\U0001F600");  // two UTF-16 units
    const QString s = emoji + emoji + QStringLiteral("ab");
    EXPECT_EQ(code_points(s), 4);
    EXPECT_EQ(left_code_points(s, 1), emoji);
    EXPECT_EQ(mid_code_points(s, 2), QStringLiteral("ab"));
    EXPECT_EQ(shorten(s, 3), emoji + emoji + QChar(0x2026));
    EXPECT_EQ(shorten(s, 4), s);
}

TEST(TextUtil, ThousandsSeparatorsAreLocaleFree) {
    EXPECT_EQ(group_thousands(0), QStringLiteral("0"));
    EXPECT_EQ(group_thousands(999), QStringLiteral("999"));
    EXPECT_EQ(group_thousands(1234), QStringLiteral("1,234"));
    EXPECT_EQ(group_thousands(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(group_thousands(-1000), QStringLiteral("-1,000"));
}

TEST(TextUtil, JsonDepthCountsBracketsOutsideStringsOnly) {
    const struct {
        std::string json;
        int depth;
    } cases[] = {
        {"1", 0},
        {"{\"a\": [[1], {\"b\": []}]}", 4},
        {"[\"[[[{{{\"]", 1},
        {"[\"\\\"[[[\", \"\\\\\", [2]]", 2},  // escaped quotes and backslashes end no string
        {"]]]][[", 2},
        {std::string(5000, '[') + std::string(5000, ']'), 33},  // counting stops past the limit
    };
    for (const auto& c : cases) EXPECT_EQ(json_shape(c.json, 32, SIZE_MAX).depth, c.depth) << c.json.substr(0, 40);
}

TEST(TextUtil, JsonShapeBoundsTheValuesOutsideStrings) {
    const struct {
        std::string json;
        std::size_t items;
    } cases[] = {
        {"1", 1},
        {"{\"a\": [1, 2], \"b\": {}}", 8},  // an upper bound: each opening bracket counts too
        {"[\"a,b:c[{\", 1]", 3},            // separators inside a string do not count
        {"[" + std::string(5000, '1').replace(1, 4998, std::string(4998, ',')) + "]", 101},  // stops past the limit
    };
    for (const auto& c : cases) EXPECT_EQ(json_shape(c.json, 32, 100).items, c.items) << c.json.substr(0, 40);
}

TEST(TextUtil, Utf8WritesLoneSurrogatesAsReplacementCharacters) {
    const QString pair = QString::fromUtf8("\U0001F600");
    EXPECT_EQ(to_utf8(pair + QStringLiteral("ä")), "\U0001F600\u00e4");
    EXPECT_EQ(to_utf8(QString(QChar(0xDC00)) + pair.at(0) + QStringLiteral("x") + pair.at(0)), "\uFFFD\uFFFDx\uFFFD");
}

TEST(TextUtil, ShownPathsTakeTheSystemsSeparatorsAndNothingElseChanges) {
    const bool windows =
#ifdef Q_OS_WIN
        true;
#else
        false;
#endif
    const struct {
        QString path;
        QString on_windows;  // elsewhere the path stays as it is
    } cases[] = {
        {"C:/work/explorer.exe/sub", "C:\\work\\explorer.exe\\sub"},
        {"C:/work/session_1/step_0003_10-00-00.png", "C:\\work\\session_1\\step_0003_10-00-00.png"},
        {"//server/share/a b/", "\\\\server\\share\\a b\\"},
        {"C:\\work/mixed", "C:\\work\\mixed"},
        // A backslash is a file name's character on Linux and stays one.
        {"/home/ann/a\\b", "\\home\\ann\\a\\b"},
        {QString::fromUtf8("C:/Bohrung 7/\u00c4nderung %1/"), QString::fromUtf8("C:\\Bohrung 7\\\u00c4nderung %1\\")},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_path(c.path), windows ? c.on_windows : c.path) << c.path.toStdString();
        EXPECT_EQ(shown_path(shown_path(c.path)), shown_path(c.path)) << c.path.toStdString();
    }
}
