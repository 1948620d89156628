#pragma once
// Step pictures between the frame file and the page: the frame trimmed to its
// content (the border in the top-left pixel's colour cut away), and the form the
// PDF writer embeds (the pixels, or a JPEG of them for a compressed report).

#include "velmar/report/pdf.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace velmar::report::detail {

// Report pictures are RGB without alpha, stored as QImage::Format_RGB32 (the
// decoder's own output and the PDF writer's pixel layout).
struct Trimmed {
    QImage picture;  // Format_RGB32
    QPoint offset;   // position of the picture's top-left pixel in the frame
};

// The box around the pixels that differ from the top-left pixel in any channel, in
// frame pixels; none when the picture is of one colour. `picture` is Format_RGB32.
std::optional<QRect> content_box(const QImage& picture);

// Decodes a frame file as an RGB picture (Format_RGB32); throws ReportError when it cannot.
QImage load_frame(const QString& path);

// The frame file trimmed to its content; none when the frame is of one colour.
// Throws ReportError when the file cannot be read or decoded.
std::optional<Trimmed> load_trimmed(const QString& path);

// The picture as the writer takes it: unchanged when `compress` is false; else
// shrunk (Lanczos) to a longest side of COMPRESSED_MAX_SIDE when larger, and
// encoded as JPEG of quality COMPRESSED_QUALITY with optimised coding.
ImageSource placeable(const QImage& picture, bool compress);

}  // namespace velmar::report::detail
