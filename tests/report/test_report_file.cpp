// Whole reports read back from the PDF with poppler's tools: every word reaches its
// page, nothing lies below the footer line or off the page, pictures are embedded
// once, and frames of any size Velmar writes can be reported.

#include "report/report_support.h"
#include "support/big_png.h"

#include "velmar/recording/codecs.h"
#include "velmar/report/report.h"
#include "velmar/report/texts.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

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

class ReportFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The PDF is read back with poppler's tools, which the Windows build under Wine lacks.
        QProcess probe;
        probe.start("pdftotext", {"-v"});
        if (!probe.waitForStarted(10000)) GTEST_SKIP() << "poppler's pdftotext cannot be run here";
        probe.waitForFinished(10000);
        use_report_fonts();
        ASSERT_TRUE(dir.isValid());
        session.directory = dir.path();
        session.meta = SessionMeta::object();
        session.meta["device"] = "Pump A";
        session.started_at = "2024-03-05T10:15:00";
        session.finished_at = "2024-03-05T10:21:07";
    }

    Step& add_step(QRect content = QRect(100, 50, 1200, 850), QSize size = QSize(1920, 1080)) {
        return add_frame_step(session, content, size);
    }

    PdfText build(const QString& orientation = "landscape", bool compress = false) {
        out = QDir(dir.path()).filePath(QStringLiteral("r%1.pdf").arg(++built));
        build_pdf(session, out, orientation_from_code(orientation).value(), std::nullopt, compress);
        // Kept in $VELMAR_KEEP_REPORTS when set, to look at.
        if (const QByteArray keep = qgetenv("VELMAR_KEEP_REPORTS"); !keep.isEmpty()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const QString kept = QDir(QString::fromLocal8Bit(keep))
                                     .filePath(
                                         QStringLiteral("%1-%2.pdf").arg(QString::fromUtf8(test->name())).arg(built));
            QFile::remove(kept);
            QFile::copy(out, kept);
        }
        return read_pdf(out);
    }

    QTemporaryDir dir;
    Session session;
    QString out;
    int built = 0;
};

}  // namespace

TEST_F(ReportFile, ADenseStepContinuesOnPagesOfItsOwn) {
    add_step();
    Step& dense = add_step(QRect(0, 0, 1920, 1080));
    dense.window = "Pump Configurator";
    for (int i = 1; i <= 39; ++i) dense.actions << QStringLiteral("10:15:%1  Clicked act%1").arg(i, 2, 10, QChar('0'));
    QString comment;
    for (int i = 1; comment.size() < 6000; ++i) comment += QStringLiteral("w%1 ").arg(i, 4, 10, QChar('0'));
    comment += QString(400, QChar('X'));  // one word wider than the page
    dense.comment = comment;
    add_step().comment = "after";

    for (const char* orientation : {"landscape", "portrait"}) {
        const PdfText pdf = build(orientation);
        ASSERT_GE(pdf.pages, 5) << orientation;  // cover, step 1, step 2 on 2 pages or more, step 3
        expect_all_on_page(pdf);

        // Every page counted in every footer, in order.
        const std::vector<QString> feet = footers(pdf);
        for (int p = 1; p <= pdf.pages; ++p)
            EXPECT_EQ(feet[std::size_t(p - 1)], QStringLiteral("Page %1 of %2").arg(p).arg(pdf.pages)) << orientation;

        // The whole text, in order: the action lines, the comment's words, the long word.
        QStringList acts, words;
        int xs = 0;
        for (const Word& w : pdf.words) {
            if (QRegularExpression("^act\\d\\d$").match(w.text).hasMatch()) acts << w.text;
            if (QRegularExpression("^w\\d{4}$").match(w.text).hasMatch()) words << w.text;
            if (QRegularExpression("^X+$").match(w.text).hasMatch()) xs += int(w.text.size());
        }
        QStringList want_acts, want_words;
        for (int i = 1; i <= 39; ++i) want_acts << QStringLiteral("act%1").arg(i, 2, 10, QChar('0'));
        for (const QString& w : comment.split(' ', Qt::SkipEmptyParts))
            if (w.startsWith('w')) want_words << w;
        EXPECT_EQ(acts.join(' ').toStdString(), want_acts.join(' ').toStdString());
        EXPECT_EQ(words.join(' ').toStdString(), want_words.join(' ').toStdString());
        EXPECT_EQ(xs, 400);

        // The continuation pages say whose they are; the next step starts on its own page.
        EXPECT_TRUE(pdf.page_text(4).startsWith("Step 2 (continued)")) << pdf.page_text(4).left(80).toStdString();
        EXPECT_TRUE(pdf.page_text(pdf.pages).startsWith("Step 3")) << orientation;
        EXPECT_TRUE(pdf.page_text(1).contains(QStringLiteral("3 steps follow")));
    }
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

TEST_F(ReportFile, LosslessPicturesAreEmbeddedPixelForPixelOnTheirOwnPages) {
    const QRect boxes[] = {QRect(100, 50, 1200, 850), QRect(300, 200, 640, 480), QRect(1000, 600, 900, 400)};
    for (const QRect& box : boxes) add_step(box);
    const PdfText pdf = build();
    ASSERT_EQ(pdf.pages, 4);
    const QString images = QDir(dir.path()).filePath("images");
    ASSERT_TRUE(QDir().mkpath(images));
    run("pdfimages", {"-p", "-png", out, QDir(images).filePath("i")});
    for (int k = 0; k < 3; ++k) {
        const int page = k + 2;  // the cover is page 1
        const QStringList shown = QDir(images).entryList({QStringLiteral("i-%1-*.png").arg(page, 3, 10, QChar('0'))});
        ASSERT_EQ(shown.size(), 1) << "page " << page;
        const QImage got = QImage(QDir(images).filePath(shown[0])).convertToFormat(QImage::Format_RGB888);
        const QImage want = frame_with_block(QSize(1920, 1080), boxes[k]).copy(boxes[k]);
        EXPECT_TRUE(got == want) << "page " << page;
    }
}

TEST_F(ReportFile, AFrameAboveQtsImageLimitIsReported) {
    // 16000 x 9000 pixels: over 500 MB decoded, far above Qt's reader limit. The
    // frame is read row by row: only its content's rows are kept.
    const QString name = "step_0001_10-15-00.png";
    write_big_png(QDir(dir.path()).filePath(name), 16000, 9000, QRect(15000, 8000, 300, 200));
    Step step = make_step(1, name);
    step.clicks = {QPoint(15100, 8100)};
    session.steps.push_back(step);
    add_step();
    for (const bool compress : {false, true}) {
        const PdfText pdf = build("landscape", compress);
        EXPECT_EQ(pdf.pages, 3);
        const QStringList rows = run("pdfimages", {"-list", out}).split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].simplified().section(' ', 3, 4), "300 200");  // the cover's
        EXPECT_EQ(rows[1].simplified().section(' ', 3, 4), "300 200");
        EXPECT_EQ(rows[1].simplified().section(' ', 8, 8), compress ? "jpeg" : "image");
        EXPECT_TRUE(pdf.page_text(2).contains("1"));  // the click's mark
    }
    // The review's thumbnail of it, shrunk while decoding.
    const QImage thumb = decode_png(QDir(dir.path()).filePath(name), QSize(160, 90));
    EXPECT_EQ(thumb.size(), QSize(160, 90));
    EXPECT_EQ(thumb.pixelColor(151, 81), QColor(200, 30, 30));
    EXPECT_EQ(thumb.pixelColor(10, 10), QColor(Qt::white));
}

TEST_F(ReportFile, ALongCoverContinuesAfterTheCover) {
    // Header fields of a few hundred characters and a very long note.
    const auto words = [](const char* stem, int n) {
        QStringList list;
        for (int i = 1; i <= n; ++i)
            list << QStringLiteral("%1%2").arg(QString::fromUtf8(stem)).arg(i, 3, 10, QChar('0'));
        return list;
    };
    const QStringList device = words("dev", 40), object = words("obj", 50), op = words("opr", 50);
    QStringList note = words("nte", 700);
    note.insert(350, QString(300, QChar('N')));  // one word wider than any column
    session.meta["device"] = device.join(' ').toStdString();
    session.meta["object"] = object.join(' ').toStdString();
    session.meta["operator"] = op.join(' ').toStdString();
    session.meta["note"] = note.join(' ').toStdString();
    add_step().comment = "first";
    add_step().comment = "second";

    for (const char* orientation : {"landscape", "portrait"}) {
        const PdfText pdf = build(orientation);
        expect_all_on_page(pdf);
        const std::vector<QString> feet = footers(pdf);
        for (int p = 1; p <= pdf.pages; ++p)
            EXPECT_EQ(feet[std::size_t(p - 1)], QStringLiteral("Page %1 of %2").arg(p).arg(pdf.pages)) << orientation;
        EXPECT_TRUE(pdf.page_text(pdf.pages - 1).startsWith("Step 1")) << orientation;
        EXPECT_TRUE(pdf.page_text(pdf.pages).startsWith("Step 2")) << orientation;
        EXPECT_TRUE(pdf.all_text().contains("NOTE (CONTINUED)")) << orientation;

        // Every word of each field, in order (the title's words also name the file).
        for (const auto& [stem, want] : {std::pair{"dev", device}, {"obj", object}, {"opr", op}, {"nte", note}}) {
            QStringList got;
            for (const Word& w : pdf.words)
                if (w.text.startsWith(QString::fromUtf8(stem)) && w.page < pdf.pages - 1) got << w.text;
            QStringList expected = want;
            expected.removeAll(QString(300, QChar('N')));
            EXPECT_EQ(got.join(' ').toStdString(), expected.join(' ').toStdString()) << orientation << " " << stem;
        }
        int ns = 0;
        for (const Word& w : pdf.words)
            if (QRegularExpression("^N+$").match(w.text).hasMatch()) ns += int(w.text.size());
        EXPECT_EQ(ns, 300) << orientation;
    }
}

TEST_F(ReportFile, PicturesBeyondTheWritersSideLimitAreShrunkToFit) {
    // The PDF writer takes no picture wider or higher than 32767 pixels: shrunk to
    // fit with its shape kept (8 x 32767 / 40000 = 6.55 pixels).
    const struct {
        QSize frame;
        const char* placed;
    } cases[] = {{QSize(40000, 8), "32767 7"}, {QSize(8, 40000), "7 32767"}};
    for (const auto& c : cases) {
        session.steps.clear();
        add_step(QRect(QPoint(0, 0), c.frame), c.frame);
        const PdfText pdf = build();
        EXPECT_EQ(pdf.pages, 2);
        const QStringList rows = run("pdfimages", {"-list", out}).split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_EQ(rows.size(), 2);  // the cover's and the step page's
        for (const QString& row : rows) EXPECT_EQ(row.simplified().section(' ', 3, 4), c.placed);
    }
}

namespace {

// The baselines (rounded) of the lines of a step's own text on each page: the
// action lines, the comment and their labels, not the heading or the footer.
std::map<int, std::set<long>> text_lines_by_page(const PdfText& pdf) {
    static const QRegularExpression step_text(R"(^(Detected|actions:|Comment:|act\d\d|w\d{4}|line\d{3})$)");
    std::map<int, std::set<long>> lines;
    for (const Word& w : pdf.words)
        if (step_text.match(w.text).hasMatch()) lines[w.page].insert(std::lround(w.y1 * 10));
    return lines;
}

// No word's box runs into another's on the same page (0.5 pt allowed for the boxes' rounding).
void expect_clear_of_each_other(const PdfText& pdf, const char* what) {
    for (std::size_t i = 0; i < pdf.words.size(); ++i)
        for (std::size_t j = i + 1; j < pdf.words.size(); ++j) {
            const Word& a = pdf.words[i];
            const Word& b = pdf.words[j];
            if (a.page != b.page) continue;
            const bool apart = a.x1 <= b.x0 + 0.5 || b.x1 <= a.x0 + 0.5 || a.y1 <= b.y0 + 0.5 || b.y1 <= a.y0 + 0.5;
            EXPECT_TRUE(apart) << what << " page " << a.page << ": \"" << a.text.toStdString() << "\" over \""
                               << b.text.toStdString() << "\"";
        }
}

// The drawn width in points of the picture on `page`, from its pixels and resolution.
double picture_width(const QString& pdf_path, int page) {
    const QStringList rows = run("pdfimages", {"-list", pdf_path}).split('\n', Qt::SkipEmptyParts).mid(2);
    for (const QString& row : rows) {
        const QStringList cols = row.simplified().split(' ');
        if (cols.value(0).toInt() == page) return cols.value(3).toDouble() / cols.value(12).toDouble() * 72.0;
    }
    return 0.0;
}

// Per step, from the pages' headings: the lines of its text (text_lines_by_page) on
// each of its pages, its first page first.
std::map<int, std::vector<int>> step_lines_by_page(const PdfText& pdf) {
    std::map<int, std::vector<int>> lines_of_step;
    int current = 0;
    const auto by_page = text_lines_by_page(pdf);
    for (int p = 2; p <= pdf.pages; ++p) {
        const QStringList heading = pdf.page_text(p).split(' ').mid(0, 3);
        if (heading.value(0) != "Step") continue;  // the cover's continuation pages
        if (heading.value(2) != "(continued)") current = heading.value(1).toInt();
        const auto it = by_page.find(p);
        lines_of_step[current].push_back(it == by_page.end() ? 0 : int(it->second.size()));
    }
    return lines_of_step;
}

// No page of a step holds one or two lines of its text unless that is all it has, and
// only its first page (under the picture) may hold none.
void expect_three_lines_or_more(const std::map<int, std::vector<int>>& lines_of_step, const std::string& what) {
    for (const auto& [index, counts] : lines_of_step) {
        int total = 0;
        for (int n : counts) total += n;
        for (std::size_t p = 0; p < counts.size(); ++p) {
            if (p == 0 && counts[p] == 0) continue;
            EXPECT_GE(counts[p], std::min(3, total)) << what << " step " << index << ", its page " << p + 1;
            EXPECT_GT(counts[p], 0) << what << " step " << index << ", its page " << p + 1;
        }
    }
}

// The lines of a header value of numbered words ("n0001", "n0002", ... for the note)
// as read back: its words in order and, on each page, the number of its words on
// each baseline (rounded), top down.
struct FieldLines {
    QStringList words;
    std::map<int, std::map<long, int>> lines;
};

FieldLines field_lines(const PdfText& pdf, QChar stem = 'n') {
    const QRegularExpression word(QStringLiteral("^%1\\d{4}$").arg(stem));
    FieldLines out;
    for (const Word& w : pdf.words) {
        if (!word.match(w.text).hasMatch()) continue;
        out.words << w.text;
        ++out.lines[w.page][std::lround(w.y1 * 10)];
    }
    return out;
}

// A value broken after the cover: every word once and in order, no page with fewer
// than three of its lines unless that is all it has, and its label followed by
// "(CONTINUED)" only where part of it stayed on the cover.
void expect_kept_together(const PdfText& pdf, const QStringList& want, const std::string& what, QChar stem = 'n',
                          const QString& label = "NOTE") {
    const FieldLines field = field_lines(pdf, stem);
    EXPECT_EQ(field.words, want) << what;
    std::size_t total = 0;
    for (const auto& [page, on_page] : field.lines) total += on_page.size();
    for (const auto& [page, on_page] : field.lines)
        EXPECT_GE(on_page.size(), std::min<std::size_t>(3, total)) << what << " page " << page;
    EXPECT_EQ(pdf.page_text(2).contains(label + " (CONTINUED)"), field.lines.count(1) > 0 && field.lines.size() > 1)
        << what;
}

// Numbered words "n0001 n0002 ..." (`stem` first), with after each entry of `breaks`
// (a word count) that many line breaks; the words are added to `want`.
QString numbered_words(int words, QStringList* want, const std::map<int, int>& breaks = {}, QChar stem = 'n') {
    QString out;
    for (int i = 1; i <= words; ++i) {
        want->append(QStringLiteral("%1%2").arg(stem).arg(i, 4, 10, QChar('0')));
        out += want->back();
        if (const auto it = breaks.find(i); it != breaks.end()) out += QString(it->second, QChar('\n'));
        if (i < words) out += QChar(' ');
    }
    return out;
}

QString comment_of(int words) {
    QStringList list;
    for (int i = 1; i <= words; ++i) list << QStringLiteral("w%1").arg(i, 4, 10, QChar('0'));
    return list.join(' ');
}

}  // namespace

TEST_F(ReportFile, OverflowingStepsKeepTheirPictureAndLeaveNoLineAlone) {
    const struct {
        const char* orientation;
        int actions;
        int words;
        bool one_page;  // the step fits on one page
    } cases[] = {
        {"landscape", 15, 600, false},  // far over: the picture once shrank to a 40 pt stamp
        {"landscape", 40, 900, false}, {"landscape", 6, 475, true},  // near the limit, on either side of it
        {"landscape", 6, 500, false},  {"portrait", 12, 200, true},  {"portrait", 12, 475, true},
        {"portrait", 12, 500, false},  {"portrait", 30, 700, false}, {"portrait", 60, 30, false},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.orientation) + " " + std::to_string(c.actions) + "/" +
                                 std::to_string(c.words);
        session.steps.clear();
        Step& step = add_step(QRect(0, 0, 1920, 1080));
        for (int i = 1; i <= c.actions; ++i)
            step.actions << QStringLiteral("10:15:%1  Clicked act%1").arg(i, 2, 10, QChar('0'));
        step.comment = comment_of(c.words);
        const PdfText pdf = build(c.orientation);
        expect_all_on_page(pdf);
        expect_clear_of_each_other(pdf, what.c_str());
        EXPECT_EQ(pdf.pages == 2, c.one_page) << what << ": " << pdf.pages << " pages";

        // Overflowing, the picture keeps the size it has with nothing under it: a
        // 16:9 picture fills the text width.
        const double text_width = pdf.width - 2 * 15 * MM;
        const double width = picture_width(out, 2);
        if (c.one_page) {
            EXPECT_GE(width, 40.0 * 16 / 9 * 0.99) << what;  // given way to the text, 40 pt high at least
        } else {
            EXPECT_NEAR(width, text_width, text_width * 0.01) << what;
        }

        // Every page of the step holds three lines of its text or more, or none.
        for (const auto& [page, lines] : text_lines_by_page(pdf))
            EXPECT_GE(lines.size(), 3u) << what << " page " << page;

        // Every word in order.
        QStringList words;
        for (const Word& w : pdf.words)
            if (QRegularExpression("^w\\d{4}$").match(w.text).hasMatch()) words << w.text;
        EXPECT_EQ(words.join(' '), comment_of(c.words)) << what;

        // The cover promises one page each only when it holds.
        const QString cover = pdf.page_text(1);
        EXPECT_EQ(cover.contains("1 step follow, one page each, in the order they were performed."), c.one_page)
            << what << ": " << cover.toStdString();
        EXPECT_EQ(cover.contains("1 step follow, in the order they were performed."), !c.one_page) << what;
    }
}

TEST_F(ReportFile, EveryBreakInAStepsTextLeavesThreeLinesOrMore) {
    // Steps whose comments grow line by line put every possible break between pages.
    for (int lines = 1; lines <= 80; ++lines) {
        Step& step = add_step(QRect(0, 0, 320, 180), QSize(320, 180));  // small: drawn as large as a full HD one
        QStringList comment;
        for (int i = 1; i <= lines; ++i) comment << QStringLiteral("line%1").arg(i, 3, 10, QChar('0'));
        step.comment = comment.join('\n');
        if (lines % 3 == 0) step.actions = {QStringLiteral("Clicked act01"), QStringLiteral("Clicked act02")};
    }
    for (const char* orientation : {"landscape", "portrait"}) {
        const PdfText pdf = build(orientation);
        expect_all_on_page(pdf);
        const std::map<int, std::vector<int>> lines_of_step = step_lines_by_page(pdf);
        int continued = 0;
        for (const auto& [index, counts] : lines_of_step) {
            int total = 0;
            for (int n : counts) total += n;
            for (int n : counts) {
                if (n > 0 && n < 3) {
                    EXPECT_EQ(n, total) << orientation << " step " << index;
                }
            }
            continued += counts.size() > 1;
        }
        EXPECT_GT(continued, 20) << orientation;  // the breaks were there to be made
        expect_three_lines_or_more(lines_of_step, orientation);
        // The comment's lines, every one in order.
        QStringList got;
        for (const Word& w : pdf.words)
            if (w.text.startsWith("line")) got << w.text;
        QStringList want;
        for (int lines = 1; lines <= 80; ++lines)
            for (int i = 1; i <= lines; ++i) want << QStringLiteral("line%1").arg(i, 3, 10, QChar('0'));
        EXPECT_EQ(got, want) << orientation;
    }
}

TEST_F(ReportFile, LongHeadingsAndCaptionsStayOnThePageAndClearOfOtherText) {
    const QString long_time = QStringLiteral("T") + QString(150, QChar('9'));  // no time stamp, no blanks
    QStringList reason_words;
    for (int i = 1; i <= 40; ++i) reason_words << QStringLiteral("reason%1").arg(i);
    Step& first = add_step();
    first.timestamp = long_time;
    first.reason = reason_words.join(' ');
    first.comment = "first";
    add_step().comment = "second";
    for (const char* orientation : {"landscape", "portrait"}) {
        const PdfText pdf = build(orientation);
        expect_all_on_page(pdf);
        expect_clear_of_each_other(pdf, orientation);
        // The heading's right part is there from its start, beside "Step 1" and under
        // it, cut where its third line ends, with "…".
        QStringList got;
        bool ellipsis = false;
        for (const Word& w : pdf.words) {
            if (w.page != 2) continue;
            if (w.text.startsWith("reason")) got << w.text;
            ellipsis = ellipsis || w.text.endsWith(QChar(0x2026));
        }
        EXPECT_TRUE(ellipsis) << orientation;
        QString last = got.isEmpty() ? QString() : got.takeLast();  // portrait: the time fills the lines
        if (last.endsWith(QChar(0x2026))) last.chop(1);
        EXPECT_EQ(got, reason_words.mid(0, got.size())) << orientation;
        EXPECT_TRUE(reason_words.value(got.size()).startsWith(last)) << orientation;
        // The cover's caption is cut to its column and says so.
        bool cut = false;
        for (const Word& w : pdf.words)
            if (w.page == 1 && w.text.startsWith("T999") && w.text.endsWith(QChar(0x2026))) cut = true;
        EXPECT_TRUE(cut) << orientation << ": " << pdf.page_text(1).toStdString();
    }
}

TEST_F(ReportFile, TextContinuedAfterTheCoverUsesTheFullTextWidth) {
    QStringList note;
    for (int i = 1; i <= 600; ++i) note << QStringLiteral("nte%1").arg(i, 3, 10, QChar('0'));
    session.meta["note"] = note.join(' ').toStdString();
    add_step().comment = "first";
    for (const bool with_picture : {true, false}) {
        if (!with_picture) session.steps.front().image = "missing.png";
        const PdfText pdf = build("landscape");
        expect_all_on_page(pdf);
        const double margin = 15 * MM;
        double left = pdf.width, right = 0;
        QStringList got;
        for (const Word& w : pdf.words) {
            if (!w.text.startsWith("nte")) continue;
            got << w.text;
            if (w.page != 2) continue;
            left = std::min(left, w.x0);
            right = std::max(right, w.x1);
        }
        EXPECT_EQ(got, note) << with_picture;
        EXPECT_NEAR(left, margin, 1.0) << with_picture;
        // The cover's columns are 246 and 477 pt wide; the page's text width is 757.
        EXPECT_GT(right, pdf.width - margin - 60) << with_picture;
    }
}

TEST_F(ReportFile, AHeadingOfAnyLengthLeavesTheStepsTextOnItsPages) {
    // Only a hand-made session file has such a reason or time stamp.
    const auto words = [](const char* stem, int n) {
        QStringList list;
        for (int i = 1; i <= n; ++i) list << QStringLiteral("%1%2").arg(QString::fromUtf8(stem)).arg(i);
        return list.join(' ');
    };
    const struct {
        QString timestamp;
        QString reason;
    } cases[] = {
        {"2024-03-05T10:15:01", words("rsn", 3000)},
        {QStringLiteral("T") + QString(3400, QChar('9')), "change"},  // no blank to break at
        {words("ts", 600), words("rsn", 3000)},
    };
    for (const auto& c : cases) {
        session.steps.clear();
        Step& step = add_step(QRect(0, 0, 1920, 1080));
        step.timestamp = c.timestamp;
        step.reason = c.reason;
        for (int i = 1; i <= 12; ++i)
            step.actions << QStringLiteral("10:15:%1  Clicked act%1").arg(i, 2, 10, QChar('0'));
        step.comment = comment_of(400);
        add_step().comment = "after";
        for (const char* orientation : {"landscape", "portrait"}) {
            const std::string what = orientation + std::string(" ") + c.timestamp.left(12).toStdString();
            const PdfText pdf = build(orientation);
            expect_all_on_page(pdf);
            expect_clear_of_each_other(pdf, what.c_str());
            EXPECT_LE(pdf.pages, 6) << what;

            // The step's own text, every word once and in order.
            QStringList acts, got;
            for (const Word& w : pdf.words) {
                if (QRegularExpression("^act\\d\\d$").match(w.text).hasMatch()) acts << w.text;
                if (QRegularExpression("^w\\d{4}$").match(w.text).hasMatch()) got << w.text;
            }
            QStringList want_acts;
            for (int i = 1; i <= 12; ++i) want_acts << QStringLiteral("act%1").arg(i, 2, 10, QChar('0'));
            EXPECT_EQ(acts, want_acts) << what;
            EXPECT_EQ(got.join(' '), comment_of(400)) << what;
            expect_three_lines_or_more(step_lines_by_page(pdf), what);

            // The heading's right part once, on the step's first page, in three lines
            // at most; its continuation pages are headed "Step 1 (continued)" alone.
            static const QRegularExpression heading_word(R"(^(rsn\d+|ts\d+|T9+|9+)\S*$)");
            std::set<long> heading_lines;
            for (const Word& w : pdf.words) {
                if (w.page == 1 || !heading_word.match(w.text).hasMatch()) continue;  // the cover's caption
                EXPECT_EQ(w.page, 2) << what << ": " << w.text.toStdString();
                heading_lines.insert(std::lround(w.y1 * 10));
            }
            EXPECT_GE(heading_lines.size(), 1u) << what;
            EXPECT_LE(heading_lines.size(), 3u) << what;
            EXPECT_TRUE(pdf.page_text(2).contains(QChar(0x2026))) << what;
            for (int p = 3; p < pdf.pages; ++p)
                EXPECT_TRUE(pdf.page_text(p).startsWith("Step 1 (continued) ")) << what << " page " << p;
            EXPECT_TRUE(pdf.page_text(pdf.pages).startsWith("Step 2 ")) << what;
        }
    }
}

TEST_F(ReportFile, EmptyLinesNeitherCountAsTextNorFillAPage) {
    // Comments written as paragraphs, each line followed by none, one or two empty
    // lines, growing so that breaks fall everywhere; then runs of many empty lines.
    const auto numbered = [](int from, int to) {
        QStringList list;
        for (int i = from; i <= to; ++i) list << QStringLiteral("line%1").arg(i, 3, 10, QChar('0'));
        return list;
    };
    std::vector<QStringList> texts;  // each step's text lines
    std::vector<QString> comments;
    for (int lines = 1; lines <= 45; ++lines) {
        QString comment;
        for (const QString& line : numbered(1, lines))
            comment += line + QString((lines + line.right(1).toInt()) % 3 + 1, QChar('\n'));
        texts.push_back(numbered(1, lines));
        comments.push_back(comment);
    }
    const QString many(200, QChar('\n'));
    const std::vector<std::pair<QStringList, QString>> runs = {
        {numbered(1, 4), "line001" + many + "line002\nline003\nline004"},
        {numbered(1, 5), "line001\nline002" + many + "line003\nline004\nline005"},
        {numbered(1, 5), many + "line001\nline002\nline003\nline004\nline005"},
        {numbered(1, 40), numbered(1, 20).join('\n') + many + numbered(21, 40).join('\n') + many},
        {numbered(1, 6), "line001\n" + QString(30, QChar('\n')) + "line002\n" + QString(30, QChar('\n')) + "line003\n" +
                             QString(30, QChar('\n')) + numbered(4, 6).join('\n')},
    };
    for (const auto& [lines, comment] : runs) {
        texts.push_back(lines);
        comments.push_back(comment);
    }
    for (std::size_t k = 0; k < comments.size(); ++k) {
        Step& step = add_step(QRect(0, 0, 320, 180), QSize(320, 180));
        step.comment = comments[k];
        if (k % 4 == 0) step.actions = {QStringLiteral("Clicked act01"), QStringLiteral("Clicked act02")};
    }
    for (const char* orientation : {"landscape", "portrait"}) {
        const PdfText pdf = build(orientation);
        expect_all_on_page(pdf);
        const std::map<int, std::vector<int>> lines_of_step = step_lines_by_page(pdf);
        expect_three_lines_or_more(lines_of_step, orientation);
        int continued = 0;
        for (const auto& [index, counts] : lines_of_step) continued += counts.size() > 1;
        EXPECT_GT(continued, 15) << orientation;  // the breaks were there to be made
        // Every step's lines once, in order, on its own pages.
        QStringList got, want;
        for (const Word& w : pdf.words)
            if (w.text.startsWith("line")) got << w.text;
        for (const QStringList& lines : texts) want << lines;
        EXPECT_EQ(got, want) << orientation;
    }
}

TEST_F(ReportFile, ANoteBrokenAfterTheCoverLeavesThreeLinesOrMoreOnEachPage) {
    // Notes of ordinary paragraphs around the length where the cover's room ends: the
    // landscape cover's picture leaves ten note lines, the portrait cover more.
    const struct {
        const char* orientation;
        int from, to, step;
        int paragraph;  // words per paragraph, an empty line between them; 0: one paragraph
    } cases[] = {
        {"landscape", 150, 210, 4, 0},
        {"landscape", 140, 200, 10, 12},
        {"portrait", 440, 540, 20, 0},
    };
    add_step().comment = "first";
    for (const auto& c : cases) {
        for (int n = c.from; n <= c.to; n += c.step) {
            const std::string what = std::string(c.orientation) + " " + std::to_string(n) + "/" +
                                     std::to_string(c.paragraph);
            QString note;
            QStringList want;
            for (int i = 1; i <= n; ++i) {
                want << QStringLiteral("n%1").arg(i, 4, 10, QChar('0'));
                note += want.back() + (c.paragraph && i % c.paragraph == 0 ? "\n\n" : " ");
            }
            session.meta["note"] = note.toStdString();
            const PdfText pdf = build(c.orientation);
            expect_all_on_page(pdf);
            expect_kept_together(pdf, want, what);
        }
    }
}

TEST_F(ReportFile, AValueOverflowingTheCoverByAFewLinesLeavesThreeOrMoreOnTheNextPage) {
    // A full-screen first frame, as a maximised configurator gives, or none; a note, or
    // a site name only a hand-made file has, of equal words from one line short of the
    // cover's room to four lines over it. What the cover cannot hold is broken again
    // at the page's full width, where three lines of a cover's column can make two.
    add_step(QRect(0, 0, 1920, 1080)).comment = "first";
    const struct {
        const char* key;
        QChar stem;
        const char* label;
    } fields[] = {{"note", 'n', "NOTE"}, {"object", 'o', "SITE / WELL"}};
    for (const bool with_picture : {true, false}) {
        if (!with_picture) session.steps.front().image = "missing.png";
        for (const auto& field : fields) {
            session.meta["note"] = "Second attempt";
            for (const char* orientation : {"landscape", "portrait"}) {
                // The cover's room in lines of how many words, from a far longer value.
                QStringList want;
                session.meta[field.key] = numbered_words(900, &want, {}, field.stem).toStdString();
                const FieldLines probe = field_lines(build(orientation), field.stem);
                ASSERT_EQ(probe.lines.count(1), 1u) << orientation << " " << field.key;
                const int room = int(probe.lines.at(1).size());
                const int per_line = probe.lines.at(1).begin()->second;
                ASSERT_GE(room, 3) << orientation << " " << field.key;
                ASSERT_GE(per_line, 3) << orientation << " " << field.key;
                // A few lengths for each line over, a full last line among them.
                for (int over = 0; over <= 4; ++over) {
                    for (int left_out = 0; left_out < per_line; left_out += (per_line + 2) / 3) {
                        const int n = (room + over) * per_line - left_out;
                        const std::string what = std::string(orientation) + (with_picture ? " picture " : " none ") +
                                                 field.key + " of " + std::to_string(n) + " words";
                        want.clear();
                        session.meta[field.key] = numbered_words(n, &want, {}, field.stem).toStdString();
                        const PdfText pdf = build(orientation);
                        expect_all_on_page(pdf);
                        expect_kept_together(pdf, want, what, field.stem, field.label);
                    }
                }
            }
            session.meta.erase(field.key);
        }
    }
}

TEST_F(ReportFile, RunsOfEmptyLinesInANoteLeaveNoLineAlone) {
    // Only a hand-made session file has such a note: the review's field is one line.
    add_step(QRect(0, 0, 1920, 1080)).comment = "first";
    const struct {
        int words;
        std::map<int, int> breaks;  // after word n, that many line breaks more
    } cases[] = {
        {60, {{59, 200}}},
        {120, {{115, 200}}},
        {45, {{20, 200}, {40, 200}}},
        {300, {{3, 200}}},
        {200, {{100, 60}, {101, 60}, {102, 60}}},
    };
    for (const bool with_picture : {true, false}) {
        if (!with_picture) session.steps.front().image = "missing.png";
        for (const char* orientation : {"landscape", "portrait"}) {
            for (const auto& c : cases) {
                const std::string what = std::string(orientation) + (with_picture ? " picture " : " none ") +
                                         std::to_string(c.words) + " words";
                QStringList want;
                session.meta["note"] = numbered_words(c.words, &want, c.breaks).toStdString();
                const PdfText pdf = build(orientation);
                expect_all_on_page(pdf);
                expect_kept_together(pdf, want, what);
            }
        }
    }
}
