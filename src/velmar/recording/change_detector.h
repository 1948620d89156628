#pragma once
// Change detector: how many pixels of a frame differ from the last saved frame.

#include <QImage>
#include <QRegion>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmar {

// A pixel counts as changed when its grey value differs from the reference's by this much or more.
inline constexpr int NOISE_TOLERANCE = 24;

struct SensitivityLevel {
    const char* label;  // UTF-8
    qint64 min_changed_pixels;
};

// Thresholds the operator chooses from, most sensitive first; each is named by the
// smallest on-screen change it still catches.
inline constexpr std::array<SensitivityLevel, 5> SENSITIVITY_LEVELS = {{
    {"Maximum — a checkbox or a toggle", 20},
    {"High — a button or a value", 120},
    {"Medium — a list or a message", 1000},
    {"Low — a dialog or a tab", 8000},
    {"Minimum — a different window", 100000},
}};

// The "High" row.
inline constexpr qint64 DEFAULT_SENSITIVITY = 120;

// BT.601 luma in integer arithmetic (weights sum to 65536), rounded to the nearest level.
constexpr std::uint8_t grey_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((19595u * r + 38470u * g + 7471u * b + 0x8000u) >> 16);
}

class ChangeDetector {
public:
    explicit ChangeDetector(qint64 threshold = DEFAULT_SENSITIVITY);

    // Threshold in pixels; only is_changed (and the worker's own decision) compares against it.
    qint64 min_changed_pixels;

    // Drops the reference.
    void reset();
    // Keeps the grey version of `img` as the reference (the frame itself is not kept).
    // The frame counted last is not turned to grey again: its grey from the count is taken.
    void set_reference(const QImage& img);
    // Pixels of `img` whose grey value differs from the reference's by NOISE_TOLERANCE or more;
    // width × height when there is no reference or the sizes differ. Pixels inside `ignored`
    // (frame coordinates; the parts outside the frame do not matter) are not compared and
    // never count, whatever they show; the threshold stays a number of pixels, not a share.
    // Frames from a monitor grab (RGB32, B G R X in memory) are read as they are; other
    // formats are converted. Keeps the frame's grey, ignored parts included, for a
    // set_reference of the same frame; the reference itself never changes here.
    qint64 changed_pixels(const QImage& img, const QRegion& ignored = QRegion()) const;
    bool is_changed(const QImage& img, const QRegion& ignored = QRegion()) const;

    bool has_reference() const { return ref_.has_value(); }

private:
    struct Grey {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> levels;  // width * height, rows packed
    };
    std::optional<Grey> ref_;
    // The grey of the frame counted last, and that frame's QImage::cacheKey(), which
    // changes whenever the frame's pixels could have changed.
    mutable std::optional<Grey> counted_;
    mutable qint64 counted_key_ = 0;
    // A grey buffer no longer in use, kept so a tick allocates nothing.
    mutable std::vector<std::uint8_t> spare_;
};

}  // namespace velmar
