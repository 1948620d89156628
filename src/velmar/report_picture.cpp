#include "velmar/report_picture.h"

#include "velmar/lanczos.h"
#include "velmar/report_texts.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmar::report::detail {

std::optional<QRect> content_box(const QImage& picture) {
    const int w = picture.width();
    const int h = picture.height();
    if (w < 1 || h < 1) return std::nullopt;
    const std::size_t row_bytes = std::size_t(w) * 3;
    std::vector<uchar> background(row_bytes);
    const uchar* corner = picture.constScanLine(0);
    for (int x = 0; x < w; ++x) std::memcpy(&background[std::size_t(x) * 3], corner, 3);
    const auto plain = [&](int y) { return std::memcmp(picture.constScanLine(y), background.data(), row_bytes) == 0; };

    int top = 0;
    while (top < h && plain(top)) ++top;
    if (top == h) return std::nullopt;
    int bottom = h;
    while (plain(bottom - 1)) --bottom;

    // Narrow the columns row by row: only the parts still outside the box are looked at.
    int left = w;
    int right = 0;
    for (int y = top; y < bottom; ++y) {
        const uchar* row = picture.constScanLine(y);
        for (int x = 0; x < left; ++x) {
            if (std::memcmp(row + std::size_t(x) * 3, corner, 3) != 0) {
                left = x;
                break;
            }
        }
        for (int x = w - 1; x >= right; --x) {
            if (std::memcmp(row + std::size_t(x) * 3, corner, 3) != 0) {
                right = x + 1;
                break;
            }
        }
    }
    return QRect(left, top, right - left, bottom - top);
}

QImage load_frame(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        throw ReportError("Cannot read image file " + path.toStdString() + ": " + reader.errorString().toStdString());
    return image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
}

std::optional<Trimmed> load_trimmed(const QString& path) {
    QImage frame = load_frame(path);
    const auto box = content_box(frame);
    if (!box) return std::nullopt;
    if (*box == frame.rect()) return Trimmed{frame, QPoint(0, 0)};
    return Trimmed{frame.copy(*box), box->topLeft()};
}

ImageSource placeable(const QImage& picture, bool compress) {
    if (!compress) return ImageSource::lossless(picture);
    QImage img = picture;
    const int longest = std::max(img.width(), img.height());
    if (longest > COMPRESSED_MAX_SIDE) {
        const double scale = double(COMPRESSED_MAX_SIDE) / longest;
        const int w = std::max(1, int(std::nearbyint(img.width() * scale)));
        const int h = std::max(1, int(std::nearbyint(img.height() * scale)));
        img = lanczos_resize(img, w, h);
    }
    if (img.format() != QImage::Format_RGB888) img = img.convertToFormat(QImage::Format_RGB888);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(COMPRESSED_QUALITY);
    writer.setOptimizedWrite(true);
    if (!writer.write(img)) throw ReportError("Cannot encode a picture as JPEG: " + writer.errorString().toStdString());
    return ImageSource::from_jpeg(bytes, img.size());
}

}  // namespace velmar::report::detail
