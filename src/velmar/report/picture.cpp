#include "velmar/report/picture.h"

#include "velmar/common/lanczos.h"
#include "velmar/recording/codecs.h"
#include "velmar/report/texts.h"

#include <QBuffer>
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
    const auto row = [&](int y) { return reinterpret_cast<const quint32*>(picture.constScanLine(y)); };
    const quint32 background = row(0)[0];
    const std::vector<quint32> plain_row(std::size_t(w), background);
    const std::size_t row_bytes = std::size_t(w) * 4;
    const auto plain = [&](int y) { return std::memcmp(row(y), plain_row.data(), row_bytes) == 0; };

    int top = 0;
    while (top < h && plain(top)) ++top;
    if (top == h) return std::nullopt;
    int bottom = h;
    while (plain(bottom - 1)) --bottom;

    // Narrow the columns row by row: only the parts still outside the box are looked at.
    int left = w;
    int right = 0;
    for (int y = top; y < bottom; ++y) {
        const quint32* p = row(y);
        for (int x = 0; x < left; ++x) {
            if (p[x] != background) {
                left = x;
                break;
            }
        }
        for (int x = w - 1; x >= right; --x) {
            if (p[x] != background) {
                right = x + 1;
                break;
            }
        }
    }
    return QRect(left, top, right - left, bottom - top);
}

QImage load_frame(const QString& path) {
    QImage image;
    try {
        image = read_png_frame(path);
    } catch (const FrameReadError& e) {
        throw ReportError("Cannot read image file " + path.toStdString() + ": " + e.what());
    }
    // Qt's PNG decoder gives RGB32 for RGB frames: kept as is, it is also the PDF
    // writer's pixel layout. Alpha is dropped.
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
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
