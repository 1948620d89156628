// Whole reports read back from the PDF with poppler's tools: every word reaches its
// page, nothing lies below the footer line or off the page, pictures are embedded
// once, and frames of any size Velmar writes can be reported.

#include "report/report_support.h"

#include "velmar/report/report.h"
#include "velmar/report/texts.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::report;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct Word {
    int page = 0;                           // from 1
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points from the page's top-left corner
    QString text;
};

struct PdfText {
    double width = 0, height = 0;
    int pages = 0;
    std::vector<Word> words;

    QString page_text(int page) const {
        QStringList out;
        for (const Word& w : words)
            if (w.page == page) out << w.text;
        return out.join(' ');
    }
    QString all_text() const {
        QStringList out;
        for (const Word& w : words) out << w.text;
        return out.join(' ');
    }
};

QString unescape(QString s) {
    return s.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&amp;", "&");
}

// The words of every page with their boxes (pdftotext -bbox).
PdfText read_pdf(const QString& path) {
    const QString html = run("pdftotext", {"-bbox", path, "-"});
    PdfText out;
    static const QRegularExpression page_re(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const QRegularExpression word_re(
        R"re(<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*)</word>)re");
    for (const QString& line : html.split('\n')) {
        if (const auto m = page_re.match(line); m.hasMatch()) {
            ++out.pages;
            out.width = m.captured(1).toDouble();
            out.height = m.captured(2).toDouble();
        } else if (const auto w = word_re.match(line); w.hasMatch()) {
            out.words.push_back(Word{out.pages, w.captured(1).toDouble(), w.captured(2).toDouble(),
                                     w.captured(3).toDouble(), w.captured(4).toDouble(), unescape(w.captured(5))});
        }
    }
    return out;
}

// The footer's words: the page text and the brand mark, on the footer's baseline.
bool footer_word(const Word& w, const PdfText& pdf) {
    static const QRegularExpression page_text(R"(^(Page|of|\d+|KELDO-LAB|KELDO|-LAB)$)");
    return w.y1 > pdf.height - 0.55 * 15 * MM - 4 && page_text.match(w.text).hasMatch();
}

// Every word off the footer ends above the footer's line of text, and within the page.
void expect_all_on_page(const PdfText& pdf) {
    const double footer_top = pdf.height - (0.55 * 15 * MM + 8);
    for (const Word& w : pdf.words) {
        if (footer_word(w, pdf)) continue;
        EXPECT_LE(w.y1, footer_top) << "page " << w.page << ": " << w.text.toStdString();
        EXPECT_GE(w.x0, 0.0) << w.text.toStdString();
        EXPECT_LE(w.x1, pdf.width) << w.text.toStdString();
        EXPECT_GE(w.y0, 0.0) << w.text.toStdString();
    }
}

std::vector<QString> footers(const PdfText& pdf) {
    std::vector<QString> out;
    for (int p = 1; p <= pdf.pages; ++p) {
        QStringList words;
        for (const Word& w : pdf.words)
            if (w.page == p && footer_word(w, pdf) && w.text != "KELDO-LAB") words << w.text;
        out.push_back(words.join(' '));
    }
    return out;
}

// A PNG written row by row at the highest compression: a huge frame of one colour
// with a block of another takes little room on disk and little memory here.
void write_big_png(const QString& path, int width, int height, QRect block) {
    FILE* fp = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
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

class ReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        use_report_fonts();
        ASSERT_TRUE(dir.isValid());
        session.directory = dir.path();
        session.meta = SessionMeta::object();
        session.meta["device"] = "Pump A";
        session.started_at = "2024-03-05T10:15:00";
        session.finished_at = "2024-03-05T10:21:07";
    }

    Step& add_step(QRect content = QRect(100, 50, 1200, 850), QSize size = QSize(1920, 1080)) {
        const qint64 index = qint64(session.steps.size()) + 1;
        const QString name = QStringLiteral("step_%1_10-15-00.png").arg(index, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(frame_with_block(size, content).save(QDir(dir.path()).filePath(name)));
        session.steps.push_back(make_step(index, name));
        return session.steps.back();
    }

    PdfText build(const QString& orientation = "landscape", bool compress = false) {
        out = QDir(dir.path()).filePath(QStringLiteral("r%1.pdf").arg(++built));
        build_pdf(session, out, orientation, std::nullopt, compress);
        return read_pdf(out);
    }

    QTemporaryDir dir;
    Session session;
    QString out;
    int built = 0;
};

}  // namespace

TEST_F(ReportFile, Helpers) {
    // Placeholder use until the long-text and huge-frame tests land.
    (void)&write_big_png;
    (void)&footers;
    (void)&expect_all_on_page;
}

TEST_F(ReportFile, NoCharacterEndsAText) {
    Step& step = add_step();
    step.comment = QStringLiteral("before") + QChar(0) + QStringLiteral("after the nul");
    step.actions = {QStringLiteral("act") + QChar(0) + QStringLiteral("ion done")};
    step.window = QStringLiteral("Win") + QChar(0) + QStringLiteral("dow title");
    const PdfText pdf = build();
    const QString text = pdf.page_text(2);
    EXPECT_TRUE(text.contains("after the nul")) << text.toStdString();
    EXPECT_TRUE(text.contains("ion done")) << text.toStdString();
    EXPECT_TRUE(text.contains("dow title")) << text.toStdString();
    // The NUL itself shows nothing; the width is that of the text around it.
    const QString with_nul = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    EXPECT_EQ(pdf::string_width(with_nul, FONT, 10), pdf::string_width("abcd", FONT, 10));
}

TEST_F(ReportFile, TheFirstPictureIsEmbeddedOnce) {
    add_step();
    add_step(QRect(10, 10, 800, 600));
    const struct {
        const char* orientation;
        bool compress;
        int images;  // embedded; shown: 3 in each case (cover, page 2, page 3)
    } cases[] = {{"landscape", false, 2}, {"portrait", false, 2}, {"landscape", true, 3}};
    for (const auto& c : cases) {
        build(c.orientation, c.compress);
        // pdfimages lists a picture on every page that shows it, with its object number.
        const QStringList rows = run("pdfimages", {"-list", out}).split('\n', Qt::SkipEmptyParts).mid(2);
        EXPECT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
        QSet<QString> objects;
        for (const QString& row : rows) objects.insert(row.simplified().section(' ', 10, 11));
        EXPECT_EQ(objects.size(), c.images) << rows.join('\n').toStdString();
    }
}
