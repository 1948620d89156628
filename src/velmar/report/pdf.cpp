#include "velmar/report/pdf.h"

#include "velmar/common/file_io.h"
#include "velmar/common/text.h"

#include <QFile>
#include <QIODevice>

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

namespace velmar::report {

namespace pdf {

namespace {

// What a cairo face needs alive: the FreeType face and the file bytes it reads from.
struct FaceData {
    QByteArray bytes;
    FT_Face face = nullptr;
    ~FaceData() {
        if (face) FT_Done_Face(face);
    }
};

const cairo_user_data_key_t FACE_DATA_KEY{};

void destroy_face_data(void* data) { delete static_cast<FaceData*>(data); }

FT_Library freetype() {
    // Kept for the life of the process, like the registered faces.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) throw ReportError("Cannot start the font engine (FreeType).");
        return lib;
    }();
    return library;
}

struct Registry {
    std::map<std::string, cairo_font_face_t*> faces;
    std::map<std::pair<std::string, double>, cairo_scaled_font_t*> scaled;
    std::map<std::string, std::vector<std::string>> families;
    cairo_font_options_t* options = nullptr;

    void drop_scaled(const std::string& name) {
        for (auto it = scaled.begin(); it != scaled.end();) {
            if (it->first.first == name) {
                cairo_scaled_font_destroy(it->second);
                it = scaled.erase(it);
            } else {
                ++it;
            }
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// A text as cairo sets it, in UTF-8. A NUL has no form to show, and cairo's UTF-8
// reading stops at one even when the length is given: it is left out, so that the
// rest of the text is set (and measured) in full.
QByteArray settable(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0')) utf8.replace(QByteArray(1, '\0'), QByteArray());
    return utf8;
}

// A UTF-8 text as glyphs of `font` from (x, y) in cairo's coordinates, with the
// clusters that map them back to the text; the length is passed along.
struct Glyphs {
    Glyphs(cairo_scaled_font_t* font, double x, double y, const QByteArray& utf8_text);
    ~Glyphs() { release(); }
    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;

    QByteArray utf8;
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int cluster_count = 0;
    cairo_text_cluster_flags_t flags{};

private:
    void release();
};

Glyphs::Glyphs(cairo_scaled_font_t* font, double x, double y, const QByteArray& utf8_text) : utf8(utf8_text) {
    const cairo_status_t status = cairo_scaled_font_text_to_glyphs(font, x, y, utf8.constData(), int(utf8.size()),
                                                                   &glyphs, &count, &clusters, &cluster_count, &flags);
    if (status != CAIRO_STATUS_SUCCESS) {
        release();
        throw ReportError(std::string("Cannot set a text in the report: ") + cairo_status_to_string(status));
    }
}

void Glyphs::release() {
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    glyphs = nullptr;
    clusters = nullptr;
    count = 0;
    cluster_count = 0;
}

// The font options of cairo's PDF surface (unhinted outlines and metrics, glyph
// positions not rounded): measuring with them gives the advances the PDF gets.
const cairo_font_options_t* pdf_font_options() {
    Registry& r = registry();
    if (!r.options) {
        r.options = cairo_font_options_create();
        cairo_surface_t* s = cairo_pdf_surface_create_for_stream(discard, nullptr, 1, 1);
        cairo_surface_get_font_options(s, r.options);
        cairo_surface_destroy(s);
    }
    return r.options;
}

cairo_font_face_t* face_of(const std::string& name) {
    const auto it = registry().faces.find(name);
    if (it == registry().faces.end()) throw ReportError("Font \"" + name + "\" is not registered.");
    return it->second;
}

cairo_scaled_font_t* scaled_font(const std::string& name, double size) {
    Registry& r = registry();
    const auto key = std::make_pair(name, size);
    if (const auto it = r.scaled.find(key); it != r.scaled.end()) return it->second;
    cairo_matrix_t font_matrix;
    cairo_matrix_init_scale(&font_matrix, size, size);
    cairo_matrix_t ctm;
    cairo_matrix_init_identity(&ctm);
    cairo_scaled_font_t* font = cairo_scaled_font_create(face_of(name), &font_matrix, &ctm, pdf_font_options());
    if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_scaled_font_status(font));
        cairo_scaled_font_destroy(font);
        throw ReportError("Cannot use font \"" + name + "\": " + why);
    }
    r.scaled.emplace(key, font);
    return font;
}

}  // namespace

void register_ttf(const std::string& name, const QString& path) {
    auto data = std::make_unique<FaceData>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError("Cannot open font file " + text::shown_path(path).toStdString() + ": " +
                          file.errorString().toStdString());
    data->bytes = file.readAll();
    if (data->bytes.isEmpty()) throw ReportError("Cannot read font file " + text::shown_path(path).toStdString() + ".");
    if (FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(data->bytes.constData()),
                           FT_Long(data->bytes.size()), 0, &data->face) != 0 ||
        !FT_IS_SFNT(data->face) || !FT_IS_SCALABLE(data->face))
        throw ReportError("Font file " + text::shown_path(path).toStdString() + " is not a usable TrueType font.");

    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(data->face, 0);
    if (cairo_font_face_set_user_data(face, &FACE_DATA_KEY, data.get(), destroy_face_data) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        throw ReportError("Cannot register font file " + text::shown_path(path).toStdString() + ".");
    }
    data.release();  // owned by the cairo face from here on

    Registry& r = registry();
    r.drop_scaled(name);
    if (const auto it = r.faces.find(name); it != r.faces.end()) {
        cairo_font_face_destroy(it->second);
        it->second = face;
    } else {
        r.faces.emplace(name, face);
    }
}

void register_family(const std::string& family, const std::string& normal, const std::string& bold,
                     const std::string& italic, const std::string& bold_italic) {
    registry().families[family] = {normal, bold, italic, bold_italic};
}

std::string family_face(const std::string& family, bool bold, bool italic) {
    const auto it = registry().families.find(family);
    if (it == registry().families.end()) throw ReportError("Font family \"" + family + "\" is not registered.");
    return it->second[(bold ? 1 : 0) + (italic ? 2 : 0)];
}

bool font_registered(const std::string& name) { return registry().faces.count(name) != 0; }

double string_width(const QString& text, const std::string& font, double size) {
    cairo_scaled_font_t* scaled = scaled_font(font, size);
    if (text.isEmpty()) return 0.0;
    const Glyphs glyphs(scaled, 0.0, 0.0, settable(text));
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(scaled, glyphs.glyphs, glyphs.count, &extents);
    return extents.x_advance;
}

}  // namespace pdf

// ---------------------------------------------------------------------------

void Canvas::set_font(const std::string& name, double size) {
    if (!pdf::font_registered(name)) throw ReportError("Font \"" + name + "\" is not registered.");
    state_.font = name;
    state_.font_size = size;
}

void Canvas::restore_state() {
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
}

void Canvas::draw_centred_string(double x, double y, const QString& text) {
    draw_string(x - pdf::string_width(text, state_.font, state_.font_size) / 2.0, y, text);
}

void Canvas::draw_right_string(double x, double y, const QString& text) {
    draw_string(x - pdf::string_width(text, state_.font, state_.font_size), y, text);
}

// ---------------------------------------------------------------------------

struct PdfSink {
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        auto* doc = static_cast<PdfDocument*>(closure);
        if (doc->write_failed_) return CAIRO_STATUS_WRITE_ERROR;
        if (!write_all(doc->out_, reinterpret_cast<const char*>(data), qint64(length))) {
            doc->write_failed_ = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }
};

// A lossless picture reaches cairo as a raster source that lends out the picture's
// image surface whenever cairo reads its pixels. Painted as a surface, the picture
// gets a copy-on-write snapshot that stays attached to it after the page is written,
// and releasing the surface then makes cairo copy the whole picture (33 MB at 4K,
// into freshly mapped memory) only to free the copy at once; cairo owning the pixels
// would not spare it. Lent out, the picture gets no snapshot and nothing is copied.
// The PDF gets the same image, byte for byte.
//
// cairo's PDF writer never destroys the copy of a raster source it keeps in its list
// of the page's images (up to cairo 1.17 at least): the copies cairo makes and has
// not destroyed when the document is gone are those, and are destroyed then.
struct LentPicture {
    static cairo_pattern_t* source(PdfDocument& document, cairo_surface_t* surface) {
        document.lent_.push_back({&document, surface});
        cairo_pattern_t* source = cairo_pattern_create_raster_source(&document.lent_.back(), CAIRO_CONTENT_COLOR,
                                                                     cairo_image_surface_get_width(surface),
                                                                     cairo_image_surface_get_height(surface));
        if (cairo_pattern_status(source) != CAIRO_STATUS_SUCCESS) {
            cairo_pattern_destroy(source);
            throw ReportError("Cannot place a picture in the report.");
        }
        cairo_raster_source_pattern_set_acquire(source, lend, take_back);
        cairo_raster_source_pattern_set_copy(source, copied);
        cairo_raster_source_pattern_set_finish(source, finished);
        return source;
    }

    // The copies cairo forgot; called once cairo is done with the document.
    static void destroy_forgotten(PdfDocument& document) {
        const std::set<cairo_pattern_t*> forgotten = std::move(document.source_copies_);
        document.source_copies_.clear();
        for (cairo_pattern_t* copy : forgotten) cairo_pattern_destroy(copy);
    }

private:
    static cairo_surface_t* lend(cairo_pattern_t*, void* lent, cairo_surface_t*, const cairo_rectangle_int_t*) {
        return cairo_surface_reference(static_cast<PdfDocument::Lent*>(lent)->surface);
    }
    static void take_back(cairo_pattern_t*, void*, cairo_surface_t* surface) { cairo_surface_destroy(surface); }
    static cairo_status_t copied(cairo_pattern_t* copy, void* lent, const cairo_pattern_t*) {
        try {
            static_cast<PdfDocument::Lent*>(lent)->document->source_copies_.insert(copy);
            return CAIRO_STATUS_SUCCESS;
        } catch (...) {
            return CAIRO_STATUS_NO_MEMORY;
        }
    }
    static void finished(cairo_pattern_t* pattern, void* lent) {
        static_cast<PdfDocument::Lent*>(lent)->document->source_copies_.erase(pattern);
    }
};

namespace {

void free_bytes(void* data) { delete static_cast<QByteArray*>(data); }

cairo_surface_t* checked(cairo_surface_t* surface, QSize size) {
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_destroy(surface);
    throw ReportError("Cannot place a picture of " + std::to_string(size.width()) + " x " +
                      std::to_string(size.height()) + " pixels in the report.");
}

// cairo takes no image wider or higher than this.
constexpr int CAIRO_MAX_SIDE = 32767;

// Format_RGB32 is 0xffRRGGBB per pixel: cairo's RGB24 layout, so cairo reads the
// picture's own rows. A picture wider or higher than cairo takes is shrunk to fit,
// keeping its shape: on an A4 page that still leaves thousands of pixels to the inch.
QImage cairo_pixels(const QImage& picture) {
    const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture
                                                                : picture.convertToFormat(QImage::Format_RGB32);
    const int longest = std::max(rgb.width(), rgb.height());
    if (longest <= CAIRO_MAX_SIDE) return rgb;
    const double scale = double(CAIRO_MAX_SIDE) / longest;
    const auto side = [scale](int length) { return std::clamp(int(std::lround(length * scale)), 1, CAIRO_MAX_SIDE); };
    return rgb.scaled(side(rgb.width()), side(rgb.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

PdfDocument::PdfDocument(QIODevice& out, double width, double height, const QString& title)
    : out_(out), height_(height) {
    surface_ = cairo_pdf_surface_create_for_stream(PdfSink::write, this, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(surface_));
        cairo_surface_destroy(surface_);
        throw ReportError("Cannot start the PDF document: " + why);
    }
    set_title(title);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Velmar");
    cr_ = cairo_create(surface_);
}

PdfDocument::~PdfDocument() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    LentPicture::destroy_forgotten(*this);
    release_pictures();
}

void PdfDocument::release_pictures() {
    for (PagePicture& p : pictures_) cairo_surface_destroy(p.surface);
    pictures_.clear();
}

void PdfDocument::use_colour(Rgb c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }

void PdfDocument::outline_and_fill(bool stroke, bool fill) {
    if (fill) {
        use_colour(state().fill);
        cairo_fill_preserve(cr_);
    }
    if (stroke) {
        use_colour(state().stroke);
        cairo_set_line_width(cr_, state().line_width);
        cairo_stroke_preserve(cr_);
    }
    cairo_new_path(cr_);
}

void PdfDocument::draw_string(double x, double y, const QString& text) {
    cairo_set_font_face(cr_, pdf::face_of(state().font));
    cairo_set_font_size(cr_, state().font_size);
    use_colour(state().fill);
    // What cairo_show_text does, with the text's length given instead of read up to a NUL.
    if (!text.isEmpty()) {
        const pdf::Glyphs glyphs(cairo_get_scaled_font(cr_), x, height_ - y, pdf::settable(text));
        cairo_show_text_glyphs(cr_, glyphs.utf8.constData(), int(glyphs.utf8.size()), glyphs.glyphs, glyphs.count,
                               glyphs.clusters, glyphs.cluster_count, glyphs.flags);
    }
    cairo_new_path(cr_);
}

void PdfDocument::line(double x1, double y1, double x2, double y2) {
    cairo_move_to(cr_, x1, height_ - y1);
    cairo_line_to(cr_, x2, height_ - y2);
    outline_and_fill(true, false);
}

void PdfDocument::rect(double x, double y, double w, double h, bool stroke, bool fill) {
    cairo_rectangle(cr_, x, height_ - y - h, w, h);
    outline_and_fill(stroke, fill);
}

void PdfDocument::circle(double x, double y, double r, bool stroke, bool fill) {
    cairo_new_path(cr_);
    cairo_arc(cr_, x, height_ - y, r, 0.0, 2.0 * std::numbers::pi);
    cairo_close_path(cr_);
    outline_and_fill(stroke, fill);
}

void PdfDocument::draw_image(const ImageSource& image, double x, double y, double w, double h) {
    if (image.size.isEmpty() || !(w > 0.0) || !(h > 0.0)) return;
    PagePicture picture{nullptr, {}};
    if (image.is_jpeg()) {
        // The pixels are never read: the JPEG bytes go into the file as they are.
        picture.surface = checked(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.size.width(), image.size.height()), image.size);
        auto* bytes = new QByteArray(image.jpeg);
        if (cairo_surface_set_mime_data(
                picture.surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(bytes->constData()),
                static_cast<unsigned long>(bytes->size()), free_bytes, bytes) != CAIRO_STATUS_SUCCESS) {
            delete bytes;
            cairo_surface_destroy(picture.surface);
            throw ReportError("Cannot place a JPEG picture in the report.");
        }
    } else {
        picture.pixels = cairo_pixels(image.pixels);
        picture.surface = checked(
            cairo_image_surface_create_for_data(const_cast<uchar*>(picture.pixels.constBits()), CAIRO_FORMAT_RGB24,
                                                picture.pixels.width(), picture.pixels.height(),
                                                int(picture.pixels.bytesPerLine())),
            image.size);
        // The same pixels drawn again (the first step's picture on the cover and on
        // its own page) are embedded once: cairo shares the image between surfaces
        // of one unique id, and a picture's cache key names its pixel data.
        auto* id = new QByteArray("velmar-picture-" + QByteArray::number(picture.pixels.cacheKey()));
        if (cairo_surface_set_mime_data(
                picture.surface, CAIRO_MIME_TYPE_UNIQUE_ID, reinterpret_cast<const unsigned char*>(id->constData()),
                static_cast<unsigned long>(id->size()), free_bytes, id) != CAIRO_STATUS_SUCCESS) {
            delete id;
            cairo_surface_destroy(picture.surface);
            throw ReportError("Cannot place a picture in the report.");
        }
    }
    pictures_.push_back(picture);
    // A JPEG picture stays a surface: cairo embeds its bytes only from a surface.
    cairo_pattern_t* lent = image.is_jpeg() ? nullptr : LentPicture::source(*this, picture.surface);

    cairo_save(cr_);
    cairo_translate(cr_, x, height_ - y - h);
    // The surface's own size: a picture shrunk to cairo's limit fills the same box.
    cairo_scale(cr_, w / cairo_image_surface_get_width(picture.surface),
                h / cairo_image_surface_get_height(picture.surface));
    if (lent) {
        cairo_set_source(cr_, lent);
        cairo_pattern_destroy(lent);
    } else {
        cairo_set_source_surface(cr_, picture.surface, 0.0, 0.0);
    }
    cairo_paint(cr_);
    cairo_restore(cr_);
    check();
}

void PdfDocument::show_page() {
    cairo_show_page(cr_);
    release_pictures();
    check();
}

void PdfDocument::set_title(const QString& title) {
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.toUtf8().constData());
}

void PdfDocument::check() {
    cairo_status_t status = cairo_status(cr_);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
    if (status == CAIRO_STATUS_SUCCESS) return;
    if (write_failed_) throw ReportError("Cannot write the PDF file: " + write_failure(out_).toStdString());
    throw ReportError(std::string("Cannot write the PDF file: ") + cairo_status_to_string(status));
}

void PdfDocument::finish() {
    check();
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    release_pictures();
    const cairo_status_t status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (write_failed_) throw ReportError("Cannot write the PDF file: " + write_failure(out_).toStdString());
        throw ReportError(std::string("Cannot write the PDF file: ") + cairo_status_to_string(status));
    }
}

}  // namespace velmar::report
