// Icon pictures and the window icon lookup, against the fake desktop.
#include "velmar/capture/window_icon.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

using namespace velmar;
using namespace velmar::test;

namespace {

using Bgra = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> bits(int width, int height, const std::function<Bgra(int, int)>& at) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Bgra p = at(x, y);
            out.insert(out.end(), p.begin(), p.end());
        }
    return out;
}

Bgra grey(std::uint8_t v) { return {v, v, v, 0}; }

// A colour icon of one colour with its own alpha, and an all-white mask that would
// make it wholly transparent if it were read.
IconBitmaps colour_icon(int w, int h, Rgb c, std::uint8_t alpha = 255) {
    return {w, h,
            bits(w, h,
                 [&](int, int) {
                     return Bgra{c.b, c.g, c.r, alpha};
                 }),
            bits(w, h, [](int, int) { return grey(255); }), h};
}

struct QRgba {
    int r, g, b, a;
    bool operator==(const QRgba&) const = default;
};

QRgba at(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
}

struct Desk : ::testing::Test {
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
};

}  // namespace

TEST_F(Desk, ColourIconWithItsOwnAlphaKeepsIt) {
    IconBitmaps icon = colour_icon(2, 1, {1, 2, 3});
    icon.color = bits(2, 1, [](int x, int) { return Bgra{3, 2, 1, std::uint8_t(x == 0 ? 0 : 200)}; });
    const auto image = icon_image(desk->add_icon(icon));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
    EXPECT_EQ(at(*image, 0, 0), (QRgba{1, 2, 3, 0}));
    EXPECT_EQ(at(*image, 1, 0), (QRgba{1, 2, 3, 200}));
}

TEST_F(Desk, ColourIconWithoutAlphaTakesItFromTheMask) {
    IconBitmaps icon = colour_icon(5, 1, {1, 2, 3}, 0);
    const std::uint8_t mask_grey[] = {255, 0, 127, 128, 200};
    icon.mask = bits(5, 1, [&](int x, int) { return grey(mask_grey[x]); });
    const auto image = icon_image(desk->add_icon(icon));
    ASSERT_TRUE(image);
    const int want_alpha[] = {0, 255, 255, 0, 0};  // light is transparent; 127 still counts as dark
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(*image, x, 0), (QRgba{1, 2, 3, want_alpha[x]})) << x;
}

TEST_F(Desk, ColourIconWithoutAlphaOrMaskIsOpaque) {
    IconBitmaps icon = colour_icon(3, 2, {9, 9, 9}, 0);
    icon.mask.clear();
    const auto image = icon_image(desk->add_icon(icon));
    ASSERT_TRUE(image);
    EXPECT_EQ(at(*image, 2, 1), (QRgba{9, 9, 9, 255}));
}

TEST_F(Desk, MaskThatDoesNotFitThePictureGivesNoPicture) {
    IconBitmaps icon = colour_icon(4, 4, {9, 9, 9}, 0);
    icon.mask = bits(4, 2, [](int, int) { return grey(0); });
    icon.mask_height = 2;
    EXPECT_FALSE(icon_image(desk->add_icon(icon)));
}

TEST_F(Desk, MonochromeIconIsTheLowerHalfWithAlphaFromTheUpper) {
    // 32 x 32: the AND mask (left half set) over the XOR picture (rows coloured by row).
    const IconBitmaps icon{32,
                           32,
                           {},
                           bits(32, 64,
                                [](int x, int y) {
                                    if (y < 32) return grey(x < 16 ? 255 : 0);
                                    return Bgra{0, 0, std::uint8_t(y), 0};
                                }),
                           64};
    const auto image = icon_image(desk->add_icon(icon));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(32, 32));
    EXPECT_EQ(at(*image, 0, 0), (QRgba{32, 0, 0, 0}));
    EXPECT_EQ(at(*image, 31, 31), (QRgba{63, 0, 0, 255}));
}

TEST_F(Desk, MonochromeMaskHeights) {
    struct Case {
        int mask_height;
        int picture_rows;  // 0: no picture
        int first_row;     // mask row the picture starts at
    };
    const Case cases[] = {{1, 0, 0}, {2, 1, 1}, {5, 2, 2}, {6, 3, 3}};
    for (const auto& c : cases) {
        const IconBitmaps icon{1,
                               c.mask_height / 2,
                               {},
                               bits(1, c.mask_height,
                                    [](int, int y) {
                                        return Bgra{0, 0, std::uint8_t(10 * y), 0};
                                    }),
                               c.mask_height};
        const auto image = icon_image(desk->add_icon(icon));
        ASSERT_EQ(image.has_value(), c.picture_rows > 0) << c.mask_height;
        if (!image) continue;
        EXPECT_EQ(image->height(), c.picture_rows) << c.mask_height;
        EXPECT_EQ(at(*image, 0, 0).r, 10 * c.first_row) << c.mask_height;
    }
}

TEST_F(Desk, BitmapSizeLimits) {
    struct Case {
        int w, h;
        bool picture;
    };
    const Case cases[] = {{1024, 2048, true}, {1025, 1, false}, {1, 2049, false}, {0, 1, false}, {1, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(icon_image(desk->add_icon(colour_icon(c.w, c.h, {1, 1, 1}))).has_value(), c.picture)
            << c.w << "x" << c.h;
    // The stacked mask of a 1024 x 1024 monochrome icon is 1024 x 2048.
    const IconBitmaps mono{1024, 1024, {}, std::vector<std::uint8_t>(1024 * 2048 * 4, 0), 2048};
    EXPECT_TRUE(icon_image(desk->add_icon(mono)));
}

TEST_F(Desk, RowsThePlatformDidNotCopyAreBlackAndTransparent) {
    IconBitmaps icon = colour_icon(2, 4, {5, 6, 7});
    icon.color.resize(2 * 2 * 4);
    const auto image = icon_image(desk->add_icon(icon));
    ASSERT_TRUE(image);
    EXPECT_EQ(at(*image, 1, 1), (QRgba{5, 6, 7, 255}));
    EXPECT_EQ(at(*image, 1, 3), (QRgba{0, 0, 0, 0}));
}

TEST_F(Desk, StaleIconHandleGivesNoPicture) { EXPECT_FALSE(icon_image(0xBAD0)); }

// ---- lookup --------------------------------------------------------------------------

namespace {

enum Source { WIN_SMALL2, WIN_SMALL, WIN_BIG, CLASS_SMALL, CLASS_BIG, EXE_SMALL, EXE_LARGE, SOURCE_COUNT };

Rgb colour_of(int source) { return {std::uint8_t(10 + 30 * source), 0, 0}; }

}  // namespace

TEST(WindowIcon, SourcesInOrder) {
    struct Case {
        const char* what;
        std::set<int> present;
        std::set<int> unusable;  // handed out, but no picture can be made of it
        std::optional<int> want;
    };
    const Case cases[] = {
        {"every source", {0, 1, 2, 3, 4, 5, 6}, {}, WIN_SMALL2},
        {"small before big", {WIN_SMALL, WIN_BIG, CLASS_SMALL}, {}, WIN_SMALL},
        {"window's big icon", {WIN_BIG, CLASS_SMALL, EXE_SMALL}, {}, WIN_BIG},
        {"unusable window icon", {WIN_SMALL2, WIN_BIG}, {WIN_SMALL2}, WIN_BIG},
        {"class small icon", {CLASS_SMALL, CLASS_BIG, EXE_SMALL}, {}, CLASS_SMALL},
        {"class big icon", {CLASS_BIG, EXE_SMALL}, {}, CLASS_BIG},
        {"unusable class icons", {CLASS_SMALL, CLASS_BIG, EXE_LARGE}, {CLASS_SMALL, CLASS_BIG}, EXE_LARGE},
        {"executable's small icon", {EXE_SMALL, EXE_LARGE}, {}, EXE_SMALL},
        {"executable's large icon", {EXE_LARGE}, {}, EXE_LARGE},
        {"unusable executable icon", {EXE_SMALL, EXE_LARGE}, {EXE_SMALL}, std::nullopt},
        {"no source", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto desk = FakeDesktop::install();
        std::array<Hicon, SOURCE_COUNT> icon{};
        for (const int s : c.present)
            icon[s] = c.unusable.count(s) ? desk->add_icon(colour_icon(0, 0, {}))
                                          : desk->add_icon(colour_icon(2, 2, colour_of(s)));
        FakeWindow w{.pid = 31, .title = "App"};
        if (icon[WIN_SMALL2]) w.message_icons[2] = icon[WIN_SMALL2];  // WM_GETICON kinds
        if (icon[WIN_SMALL]) w.message_icons[0] = icon[WIN_SMALL];
        if (icon[WIN_BIG]) w.message_icons[1] = icon[WIN_BIG];
        if (icon[CLASS_SMALL]) w.class_icons[-34] = icon[CLASS_SMALL];
        if (icon[CLASS_BIG]) w.class_icons[-14] = icon[CLASS_BIG];
        desk->set_executable(31, "C:\\Tools\\app.exe", icon[EXE_LARGE], icon[EXE_SMALL]);
        const Hwnd h = desk->add_window(w).hwnd;

        const auto image = window_icon(h);
        ASSERT_EQ(image.has_value(), c.want.has_value()) << c.what;
        if (image) {
            EXPECT_EQ(at(*image, 1, 1), (QRgba{colour_of(*c.want).r, 0, 0, 255})) << c.what;
        }
        // Only icons extracted from the executable are ever destroyed, and all of them are.
        EXPECT_TRUE(desk->owned_icons_alive().empty()) << c.what;
        for (int s = WIN_SMALL2; s <= CLASS_BIG; ++s)
            if (icon[s]) {
                EXPECT_FALSE(desk->destroyed_icons().count(icon[s])) << c.what;
            }
        const bool executable_asked = !c.want || *c.want >= EXE_SMALL;
        const std::size_t extracted = executable_asked ? (icon[EXE_SMALL] != 0) + (icon[EXE_LARGE] != 0) : 0;
        EXPECT_EQ(desk->destroyed_icons().size(), extracted) << c.what;
    }
}

TEST_F(Desk, WindowWithoutAnswersHasNoIcon) {
    const Hicon small = desk->add_icon(colour_icon(2, 2, {1, 1, 1}));
    const Hwnd hung = desk->add_window({.pid = 5, .message_icons = {{2, small}}, .icon_message_hangs = true}).hwnd;
    EXPECT_FALSE(window_icon(hung));  // no answer in time, and a process that cannot be opened
    EXPECT_FALSE(window_icon(0xDEAD0));
}
