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
