#pragma once
// The image codecs and file formats Velmar needs, and the PNG writer of the step frames.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <QSize>

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmar {

// The image library's codecs Velmar relies on: PNG, JPEG, BMP and PPM, in this order.
inline constexpr std::array<const char*, 4> REQUIRED_CODECS = {"png", "jpeg", "bmp", "ppm"};

// The formats Velmar writes: PNG for step frames, JPEG for compressed report pictures.
inline constexpr std::array<const char*, 2> REQUIRED_FORMATS = {"PNG", "JPEG"};

// Names from REQUIRED_CODECS that the image library cannot read, and from
// REQUIRED_FORMATS that it cannot write (empty when everything is there).
QStringList missing_codecs();

// A PNG that could not be encoded or written; what() is the readable text, reason()
// the cause alone ("the disk is full"), for texts that put it first.
class PngWriteError : public std::runtime_error {
public:
    PngWriteError(const std::string& what, std::string reason) : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Deflate level of the frame files: fast on screen content and still small.
inline constexpr int PNG_COMPRESSION_LEVEL = 3;

// `img` as an 8-bit RGB PNG (deflate level 3, Up filter on every row). RGB888 and
// RGB32 (a monitor grab's B G R X bytes) are read as they are; images in another format
// are converted to RGB first; alpha is dropped. Bands of rows are compressed on several
// threads into one zlib stream. Throws PngWriteError.
QByteArray encode_png(const QImage& img);

// Writes `img` (as encode_png) to a new file at `path`. An existing file is never
// replaced: the call fails instead, as it does for a picture of more than
// FRAME_PIXEL_LIMIT pixels. On failure the file this call created is removed again and
// PngWriteError is thrown.
void write_png(const QImage& img, const QString& path);

// A frame file that could not be read or decoded; what() is the reason, without the path.
class FrameReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A PNG file that could not be read or decoded; what() is the readable text, path included.
class PngReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most pixels a frame may have: Velmar writes no larger frame and reads none, so
// that a frame costs bounded memory and time wherever it is decoded (a report of the
// largest one peaks below 1.5 GB). 16000 x 9000, four 4K monitors side by side and
// more; four 8K monitors (133 million pixels) fit.
inline constexpr qint64 FRAME_PIXEL_LIMIT = qint64(16000) * 9000;

// Largest frame file read: above the largest file write_png makes of a picture within
// FRAME_PIXEL_LIMIT (noise that deflate cannot shrink: at most 3 bytes a pixel and a
// filter byte a row, 4 bytes a pixel for a picture one pixel wide, and deflate's own
// framing of under 1 byte in 1000).
inline constexpr std::size_t FRAME_FILE_LIMIT = std::size_t(FRAME_PIXEL_LIMIT) * 4 +
                                                (std::size_t(FRAME_PIXEL_LIMIT) >> 8) + (std::size_t(1) << 20);

// Interlaced PNG files (Velmar writes none) are decoded whole, so only up to this many
// pixels; larger ones are refused.
inline constexpr qint64 INTERLACED_PIXEL_LIMIT = qint64(1) << 24;

// True when `bytes` begin with the eight-byte PNG signature.
bool has_png_signature(const QByteArray& bytes);

// The content of a frame file in a session folder: a regular file only (never a pipe,
// a device or a link), at most FRAME_FILE_LIMIT bytes; with `head`, only its first
// `head` bytes. Throws FrameReadError.
QByteArray read_frame_file(const QString& path, std::size_t head = std::numeric_limits<std::size_t>::max());

// The pixel size from a frame file's PNG header, without decoding the pixels; (0, 0)
// when the file cannot be read, is not a PNG, or is refused for its size (see
// read_png_rows).
QSize png_frame_size(const QString& path);

// Reads the PNG frame file at `path` (read as read_frame_file reads it: a regular
// file, no link, at most FRAME_FILE_LIMIT bytes) with libpng, row by row, so that no
// limit of Qt's image reader applies and only a row of pixels is held at a time (an
// interlaced file is decoded whole first). A picture of more than FRAME_PIXEL_LIMIT
// pixels, or an interlaced one of more than INTERLACED_PIXEL_LIMIT, is refused from
// the file's first bytes, before anything is decoded or the rest is read.
// `start` gets the picture's size; then `row` gets each row
// from the top as `width` pixels 0xffRRGGBB (QImage::Format_RGB32 layout: palette
// and grey expanded, 16 bits scaled to 8, alpha dropped). Either returning false
// ends the reading early. Throws PngReadError; what the callbacks throw passes through.
void read_png_rows(const QString& path, const std::function<bool(QSize size)>& start,
                   const std::function<bool(int y, const quint32* pixels)>& row);

// Pictures above this many pixels (4 × 4K monitors and more) are shrunk while they
// are decoded when decode_png is given a size to fit; smaller ones are decoded whole,
// so that their scaled thumbnails are exactly what a plain decode and scale give.
inline constexpr qint64 SHRINK_ABOVE_PIXELS = qint64(1) << 25;

// The PNG file at `path` decoded as Format_RGB32, whatever its size. With `fit`
// valid, the picture above `shrink_above` pixels and larger than `fit` in both
// directions, the picture is shrunk while it is decoded, by the largest whole factor that keeps it at least `fit` in
// both directions (each pixel the mean of its block): a thumbnail of a huge frame
// then costs little memory, and the caller scales the rest of the way. A strip, which
// that factor would leave above 16 times `fit`'s area, is shrunk instead by the largest
// whole factor that keeps it at least as large as its thumbnail (the largest size of
// its shape within `fit`).
// Throws PngReadError.
QImage decode_png(const QString& path, QSize fit = QSize(), qint64 shrink_above = SHRINK_ABOVE_PIXELS);

}  // namespace velmar
