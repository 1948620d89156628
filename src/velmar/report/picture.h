#pragma once
// Step pictures between the frame file and the page: the frame trimmed to its
// content (the border in the top-left pixel's colour cut away), and the form the
// PDF writer embeds (the pixels, or a JPEG of them for a compressed report).

#include "velmar/report/pdf.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace velmar::report::detail {

// Report pictures are RGB without alpha, stored as QImage::Format_RGB32 (the
// decoder's own output and the PDF writer's pixel layout).
struct Trimmed {
    QImage picture;  // Format_RGB32
    QPoint offset;   // position of the picture's top-left pixel in the frame
};

// Frame files are read with libpng row by row (no limit but memory on their size).

// A frame's size and the box of its content (none when of one colour), found
// without keeping the frame. Throws ReportError when the file cannot be read.
struct FrameBox {
    QSize frame_size;
    std::optional<QRect> box;
};
FrameBox frame_box(const QString& path);

// The frame file trimmed to its content; none when the frame is of one colour.
// Memory holds only the content's rows. Throws ReportError when the file cannot be
// read or decoded.
std::optional<Trimmed> load_trimmed(const QString& path);

// The part `box` of the frame file, reading no further than its last row; a null
// picture when the frame does not contain `box`. `format` is Format_RGB32, or
// Format_RGB888 (what shrinking and JPEG coding work on: no copy for them to make).
// Throws ReportError.
QImage load_box(const QString& path, QRect box, QImage::Format format = QImage::Format_RGB32);

// The picture as the writer takes it: unchanged when `compress` is false; else
// shrunk (Lanczos) to a longest side of COMPRESSED_MAX_SIDE when larger, and
// encoded as JPEG of quality COMPRESSED_QUALITY with optimised coding.
ImageSource placeable(const QImage& picture, bool compress);

}  // namespace velmar::report::detail
