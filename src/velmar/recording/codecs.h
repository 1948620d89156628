#pragma once
// The image codecs and file formats Velmar needs, and the PNG writer of the step frames.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <stdexcept>

namespace velmar {

// The image library's codecs Velmar relies on: PNG, JPEG, BMP and PPM, in this order.
inline constexpr std::array<const char*, 4> REQUIRED_CODECS = {"png", "jpeg", "bmp", "ppm"};

// The formats Velmar writes: PNG for step frames, JPEG for compressed report pictures.
inline constexpr std::array<const char*, 2> REQUIRED_FORMATS = {"PNG", "JPEG"};

// Names from REQUIRED_CODECS that the image library cannot read, and from
// REQUIRED_FORMATS that it cannot write (empty when everything is there).
QStringList missing_codecs();

// A PNG that could not be encoded or written; what() is the readable text.
class PngWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deflate level of the frame files: fast on screen content and still small.
inline constexpr int PNG_COMPRESSION_LEVEL = 3;

// `img` as an 8-bit RGB PNG (deflate level 3, Up filter on every row). RGB888 and
// RGB32 (a monitor grab's B G R X bytes) are read as they are; images in another format
// are converted to RGB first; alpha is dropped. Bands of rows are compressed on several
// threads into one zlib stream. Throws PngWriteError.
QByteArray encode_png(const QImage& img);

// Writes `img` (as encode_png) to a new file at `path`. An existing file is never
// replaced: the call fails instead. On failure the file this call created is removed
// again and PngWriteError is thrown.
void write_png(const QImage& img, const QString& path);

}  // namespace velmar
