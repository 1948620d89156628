#pragma once
// Huge frames for tests, written without holding them in memory.

#include <QFile>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

namespace velmar::test {

// A PNG written row by row, run-length deflated: a huge frame of one colour with a
// block of another (none for an empty `block`) takes little room on disk, little
// memory and little time here.
inline void write_big_png(const QString& path, int width, int height, QRect block) {
    FILE* fp = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);  // fast on runs of one colour
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<unsigned char> plain(std::size_t(width) * 3, 255);
    std::vector<unsigned char> with_block = plain;
    for (int x = block.left(); x <= block.right(); ++x) {
        with_block[std::size_t(x) * 3] = 200;
        with_block[std::size_t(x) * 3 + 1] = 30;
        with_block[std::size_t(x) * 3 + 2] = 30;
    }
    for (int y = 0; y < height; ++y)
        png_write_row(png, (y >= block.top() && y <= block.bottom() ? with_block : plain).data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

}  // namespace velmar::test
