#include "velmar/report/picture.h"

#include "velmar/common/lanczos.h"
#include "velmar/common/memory.h"
#include "velmar/common/text.h"
#include "velmar/recording/codecs.h"
#include "velmar/report/texts.h"

#include <QBuffer>
#include <QImageWriter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmar::report::detail {

namespace {

// The running box of a frame's content, fed one row at a time.
class BoxFinder {
public:
    explicit BoxFinder(QSize size) : width_(size.width()) {}

    // Whether row `y` holds content; widens the box by it.
    bool feed(int y, const quint32* p) {
        if (y == 0) plain_row_.assign(std::size_t(width_), p[0]);
        if (std::memcmp(p, plain_row_.data(), std::size_t(width_) * 4) == 0) return false;
        const quint32 background = plain_row_.front();
        if (top_ < 0) top_ = y;
        bottom_ = y + 1;
        // Only the parts still outside the box are looked at.
        for (int x = 0; x < left_; ++x) {
            if (p[x] != background) {
                left_ = x;
                break;
            }
        }
        for (int x = width_ - 1; x >= right_; --x) {
            if (p[x] != background) {
                right_ = x + 1;
                break;
            }
        }
        return true;
    }

    int top() const { return top_; }
    quint32 background() const { return plain_row_.empty() ? 0 : plain_row_.front(); }
    std::optional<QRect> box() const {
        if (top_ < 0) return std::nullopt;
        return QRect(left_, top_, right_ - left_, bottom_ - top_);
    }

private:
    int width_;
    std::vector<quint32> plain_row_;
    int top_ = -1;
    int bottom_ = 0;
    int left_ = width_;
    int right_ = 0;
};

template <typename Start, typename Row>
void read_frame(const QString& path, Start&& start, Row&& row) {
    try {
        read_png_rows(path, start, row);
    } catch (const PngReadError& e) {
        throw ReportError(e.what());
    }
}

[[noreturn]] void out_of_memory(const QString& path, QSize size) {
    throw ReportError("Cannot read image file " + text::shown_path(path).toStdString() +
                      ": not enough memory for a picture of " + std::to_string(size.width()) + " x " +
                      std::to_string(size.height()) + " pixels.");
}

void free_pixels(void* data) { std::free(data); }

// A picture of `size` in a buffer of its own, outside the heap (see take_buffer):
// decoded on helper threads, large pictures would otherwise stay in those threads'
// heaps after the report, where trimming does not reach. Null when out of memory.
QImage picture_buffer(QSize size, QImage::Format format) {
    const int depth = format == QImage::Format_RGB888 ? 3 : 4;
    const qsizetype line = (qsizetype(size.width()) * depth + 3) / 4 * 4;
    void* data = take_buffer(std::size_t(line) * std::size_t(size.height()));
    if (!data) return {};
    QImage picture(static_cast<uchar*>(data), size.width(), size.height(), line, format, give_back_buffer, data);
    if (picture.isNull()) give_back_buffer(data);
    return picture;
}

}  // namespace

FrameBox frame_box(const QString& path) {
    FrameBox result;
    std::optional<BoxFinder> finder;
    read_frame(
        path,
        [&](QSize size) {
            result.frame_size = size;
            finder.emplace(size);
            return true;
        },
        [&](int y, const quint32* p) {
            finder->feed(y, p);
            return true;
        });
    result.box = finder->box();
    return result;
}

std::optional<Trimmed> load_trimmed(const QString& path) {
    // Rows are kept from the first one with content on, and a row without content
    // only once content follows it: the frame's plain border never takes memory. The
    // rows kept are then narrowed in place to the box's columns.
    QSize size;
    std::optional<BoxFinder> finder;
    quint32* pixels = nullptr;
    const auto release = qScopeGuard([&] { std::free(pixels); });
    int written = 0;  // rows of `pixels` filled so far, from the box's top
    read_frame(
        path,
        [&](QSize s) {
            size = s;
            finder.emplace(s);
            return true;
        },
        [&](int y, const quint32* p) {
            if (!finder->feed(y, p)) return true;
            const std::size_t w = std::size_t(size.width());
            if (!pixels) {
                pixels = static_cast<quint32*>(std::malloc(w * std::size_t(size.height() - y) * 4));
                if (!pixels) out_of_memory(path, size);
            }
            const int row = y - finder->top();
            std::fill(pixels + std::size_t(written) * w, pixels + std::size_t(row) * w, finder->background());
            std::memcpy(pixels + std::size_t(row) * w, p, w * 4);
            written = row + 1;
            return true;
        });
    const auto box = finder->box();
    if (!box) return std::nullopt;
    const std::size_t w = std::size_t(size.width());
    const std::size_t nw = std::size_t(box->width());
    if (nw != w) {
        for (int r = 0; r < box->height(); ++r)
            std::memmove(pixels + std::size_t(r) * nw, pixels + std::size_t(r) * w + std::size_t(box->left()), nw * 4);
    }
    if (box->height() != size.height() - box->top() || nw != w) {
        if (auto* smaller = static_cast<quint32*>(std::realloc(pixels, nw * std::size_t(box->height()) * 4)))
            pixels = smaller;
    }
    QImage picture(reinterpret_cast<uchar*>(pixels), box->width(), box->height(), qsizetype(nw * 4),
                   QImage::Format_RGB32, free_pixels, pixels);
    if (picture.isNull()) out_of_memory(path, box->size());
    pixels = nullptr;  // owned by the picture from here on
    return Trimmed{picture, box->topLeft()};
}

QImage load_box(const QString& path, QRect box, QImage::Format format) {
    QImage picture;
    read_frame(
        path,
        [&](QSize size) {
            if (!QRect(QPoint(0, 0), size).contains(box)) return false;
            picture = picture_buffer(box.size(), format);
            if (picture.isNull()) out_of_memory(path, box.size());
            return true;
        },
        [&](int y, const quint32* p) {
            if (y < box.top()) return true;
            uchar* line = picture.scanLine(y - box.top());
            const quint32* from = p + box.left();
            if (format == QImage::Format_RGB888) {
                for (int x = 0; x < box.width(); ++x, line += 3) {
                    line[0] = uchar(from[x] >> 16);
                    line[1] = uchar(from[x] >> 8);
                    line[2] = uchar(from[x]);
                }
            } else {
                std::memcpy(line, from, std::size_t(box.width()) * 4);
            }
            return y < box.bottom();
        });
    return picture;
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
