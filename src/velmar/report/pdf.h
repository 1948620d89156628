#pragma once
// The report's PDF writer: TrueType faces registered by name (FreeType, embedded
// as subsets), string widths measured exactly as the text is set (unhinted, no
// kerning), and a drawing surface in PDF coordinates (points, origin bottom-left,
// y upwards) over cairo's PDF surface. Pictures go in losslessly (Flate) or as
// JPEG bytes embedded unchanged (DCT).

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace velmar::report {

// A failure of report building; what() is the text the operator sees.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No usable font file.
class FontNotFoundError : public ReportError {
public:
    using ReportError::ReportError;
};

// An RGB colour as fractions from 0 to 1.
struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    bool operator==(const Rgb&) const = default;
};

namespace pdf {

// Loads a TrueType file and registers it under `name` (again: replaces it).
// Throws ReportError when the file cannot be read or is no usable font.
void register_ttf(const std::string& name, const QString& path);
// Groups registered faces as one family (normal, bold, italic, bold italic).
void register_family(const std::string& family, const std::string& normal, const std::string& bold,
                     const std::string& italic, const std::string& bold_italic);
// The face a family gives for a style; throws ReportError for an unknown family.
std::string family_face(const std::string& family, bool bold, bool italic);
bool font_registered(const std::string& name);
// Width in points of `text` set in the registered font at `size`; the same
// advances the writer uses when it sets the text. Throws for an unknown font.
double string_width(const QString& text, const std::string& font, double size);

}  // namespace pdf

// A picture as the writer takes it: pixels (embedded losslessly) or a JPEG stream
// (embedded unchanged).
struct ImageSource {
    QImage pixels;
    QByteArray jpeg;
    QSize size;

    static ImageSource lossless(const QImage& picture) { return {picture, {}, picture.size()}; }
    static ImageSource from_jpeg(const QByteArray& data, QSize size) { return {{}, data, size}; }
    bool is_jpeg() const { return !jpeg.isEmpty(); }
};

struct GraphicsState {
    std::string font;
    double font_size = 0.0;
    Rgb fill{0.0, 0.0, 0.0};
    Rgb stroke{0.0, 0.0, 0.0};
    double line_width = 1.0;
};

// A drawing surface in PDF coordinates. The state (font, colours, line width) stays
// as last set until changed or restored; primitives use it.
class Canvas {
public:
    virtual ~Canvas() = default;

    // Throws ReportError when `name` is not a registered font.
    void set_font(const std::string& name, double size);
    void set_fill_colour(Rgb c) { state_.fill = c; }
    void set_stroke_colour(Rgb c) { state_.stroke = c; }
    void set_line_width(double w) { state_.line_width = w; }
    void save_state() { saved_.push_back(state_); }
    void restore_state();
    const GraphicsState& state() const { return state_; }

    // Text with its baseline starting at (x, y), centred on x, or ending at x.
    virtual void draw_string(double x, double y, const QString& text) = 0;
    void draw_centred_string(double x, double y, const QString& text);
    void draw_right_string(double x, double y, const QString& text);

    virtual void line(double x1, double y1, double x2, double y2) = 0;
    // Lower-left corner (x, y); fill first, then outline.
    virtual void rect(double x, double y, double w, double h, bool stroke, bool fill) = 0;
    virtual void circle(double x, double y, double r, bool stroke, bool fill) = 0;
    // The picture stretched into the box with lower-left corner (x, y).
    virtual void draw_image(const ImageSource& image, double x, double y, double w, double h) = 0;
    // Ends the current page; the next drawing starts a new one.
    virtual void show_page() = 0;

private:
    GraphicsState state_;
    std::vector<GraphicsState> saved_;
};

// A PDF document streamed to `out` (which must stay open until finish()).
class PdfDocument final : public Canvas {
public:
    PdfDocument(QIODevice& out, double width, double height, const QString& title);
    ~PdfDocument() override;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void draw_string(double x, double y, const QString& text) override;
    void line(double x1, double y1, double x2, double y2) override;
    void rect(double x, double y, double w, double h, bool stroke, bool fill) override;
    void circle(double x, double y, double r, bool stroke, bool fill) override;
    void draw_image(const ImageSource& image, double x, double y, double w, double h) override;
    void show_page() override;
    // The document title; may change until finish().
    void set_title(const QString& title);
    // Completes the file; throws ReportError when anything could not be written.
    void finish();

private:
    void use_colour(Rgb c);
    void outline_and_fill(bool stroke, bool fill);
    void check();
    friend struct PdfSink;
    friend struct LentPicture;

    // Pictures painted on the current page, released once the page is written:
    // cairo reads them at the page's end (a lossless one through a source that
    // only lends it out, so it must stay until then).
    struct PagePicture {
        cairo_surface_t* surface;
        QImage pixels;
    };
    void release_pictures();

    // A lossless picture as the source that lends it to cairo sees it (pdf.cpp,
    // LentPicture); kept, and never moved, until the document is destroyed.
    struct Lent {
        PdfDocument* document;
        cairo_surface_t* surface;
    };
    // cairo's copies of those sources not yet destroyed by cairo.
    std::set<cairo_pattern_t*> source_copies_;
    std::deque<Lent> lent_;

    QIODevice& out_;
    double height_;
    std::vector<PagePicture> pictures_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    bool write_failed_ = false;
};

}  // namespace velmar::report
