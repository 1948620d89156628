#include "report/report_support.h"

#include "velmar/recording/codecs.h"
#include "velmar/report/build.h"
#include "velmar/report/page.h"
#include "velmar/report/report.h"
#include "velmar/report/texts.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "support/file_checks.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <ios>
#include <limits>
#include <regex>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::report;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

int count_of(const QByteArray& data, const char* needle) {
    int n = 0;
    for (qsizetype at = data.indexOf(needle); at >= 0; at = data.indexOf(needle, at + 1)) ++n;
    return n;
}

class ReportBuild : public ::testing::Test {
protected:
    void SetUp() override {
        use_report_fonts();
        ASSERT_TRUE(dir.isValid());
        session.directory = dir.path();
        session.meta = SessionMeta::object();
        session.meta["object"] = "Well 7";
        session.meta["device"] = "Pump A";
        session.meta["operator"] = "J. Smith";
        session.started_at = "2024-03-05T10:15:00";
        session.finished_at = "2024-03-05T10:21:07";
    }

    // Adds a step whose frame is a white 1920 x 1080 picture with a window at `content`.
    Step& add_step(QRect content = QRect(100, 50, 1200, 850), QSize size = QSize(1920, 1080)) {
        return add_frame_step(session, content, size);
    }

    QTemporaryDir dir;
    Session session;
};

// Draws the prepared report of `session` on a recording canvas.
RecordingCanvas draw(const Session& session, const std::optional<std::set<qint64>>& include = std::nullopt,
                     PageOrientation orientation = PageOrientation::landscape) {
    RecordingCanvas canvas;
    detail::draw_report(canvas, detail::page_size(orientation), session, detail::prepare(session, include), false);
    return canvas;
}

// The ops of page `n` (1 = cover).
std::vector<DrawOp> page_ops(const RecordingCanvas& c, int n) {
    std::vector<DrawOp> out;
    int page = 1;
    for (const auto& op : c.ops) {
        if (op.kind == DrawOp::page) {
            ++page;
            continue;
        }
        if (page == n) out.push_back(op);
    }
    return out;
}

std::optional<DrawOp> find_text(const std::vector<DrawOp>& ops, const QString& s) {
    for (const auto& op : ops)
        if (op.kind == DrawOp::text && op.str == s) return op;
    return std::nullopt;
}

DrawOp text_in(const std::vector<DrawOp>& ops, const QString& s) {
    if (const auto op = find_text(ops, s)) return *op;
    ADD_FAILURE() << "no text " << s.toStdString();
    return make_op(DrawOp::text);
}

// The document title as the file states it: a literal string or UTF-16 in hex.
QString pdf_title(const QByteArray& pdf) {
    const qsizetype at = pdf.indexOf("/Title ");
    if (at < 0) return {};
    qsizetype i = at + 7;
    if (pdf.at(i) == '<') {
        const QByteArray hex = QByteArray::fromHex(pdf.mid(i + 1, pdf.indexOf('>', i) - i - 1));
        QString out;
        for (qsizetype k = 2; k + 1 < hex.size(); k += 2)
            out += QChar(char16_t((uchar(hex[k]) << 8) | uchar(hex[k + 1])));
        return out;
    }
    QByteArray out;
    for (++i; pdf.at(i) != ')'; ++i) out += pdf.at(i) == '\\' ? pdf.at(++i) : pdf.at(i);
    return QString::fromLatin1(out);
}

std::vector<DrawOp> of_kind(const std::vector<DrawOp>& ops, DrawOp::Kind k) {
    std::vector<DrawOp> out;
    for (const auto& op : ops)
        if (op.kind == k) out.push_back(op);
    return out;
}

}  // namespace

TEST_F(ReportBuild, StepPageWorkedExample) {
    // Content on every edge: the frame is not trimmed.
    QImage frame(1920, 1080, QImage::Format_RGB888);
    frame.fill(Qt::white);
    for (int x = 0; x < 1920; ++x) frame.setPixelColor(x, 540, Qt::black);
    for (int y = 0; y < 1080; ++y) frame.setPixelColor(960, y, Qt::black);
    ASSERT_TRUE(frame.save(QDir(dir.path()).filePath("full.png")));
    Step step = make_step(1, "full.png");
    step.window = "Configurator";
    step.actions = {"one", "two", "three"};
    step.comment = "first line\nsecond line";
    session.steps.push_back(step);

    const RecordingCanvas canvas = draw(session);
    const auto ops = page_ops(canvas, 2);
    const DrawOp image = of_kind(ops, DrawOp::image).at(0);
    EXPECT_NEAR(595.28 - (image.y + image.h), 86.39, 0.01);  // the writing position before the picture
    EXPECT_NEAR(image.h, 356.95, 0.01);
    EXPECT_NEAR(image.w, 634.57, 0.01);
    EXPECT_NEAR(image.x, 103.66, 0.01);

    const DrawOp heading = text_in(ops, "Step 1");
    EXPECT_NEAR(heading.y, 595.2756 - 42.5197 - 13, 1e-4);
    EXPECT_EQ(heading.state.font, FONT_BOLD);
    const DrawOp window = text_in(ops, "Window: Configurator");
    EXPECT_EQ(window.state.font_size, 9);
    EXPECT_EQ(window.state.fill, (Rgb{0.35, 0.35, 0.35}));
    const DrawOp rule = of_kind(ops, DrawOp::line).at(0);
    EXPECT_NEAR(595.2756 - rule.y, 42.5197 + 17.55 + 12.15 + MM, 1e-4);

    // Under the picture: 5 mm, the actions, 1 mm, the comment.
    const double below = 595.2756 - image.y + 5 * MM;
    const DrawOp actions = text_in(ops, "Detected actions:");
    EXPECT_NEAR(actions.y, 595.2756 - below - 10, 1e-4);
    EXPECT_EQ(actions.state.font, FONT_BOLD);
    const DrawOp first = text_in(ops, "\u2022 one");
    EXPECT_NEAR(first.y, 595.2756 - below - 13.5 - 9, 1e-4);
    EXPECT_EQ(first.state.fill, (Rgb{0.24, 0.24, 0.24}));
    const DrawOp comment = text_in(ops, "Comment:");
    EXPECT_NEAR(comment.y, 595.2756 - below - 13.5 - 3 * 12.15 - MM - 10, 1e-4);
    EXPECT_NEAR(find_text(ops, "second line")->y, comment.y - 13.5 - 13.5, 1e-4);
    EXPECT_TRUE(find_text(ops, "Page 2 of 2"));
}

TEST_F(ReportBuild, SelectionNumberingAndFooters) {
    for (int i = 0; i < 4; ++i) add_step();
    const RecordingCanvas canvas = draw(session, std::set<qint64>{1, 3, 4, 99});
    EXPECT_EQ(canvas.of(DrawOp::page).size(), 4u);
    const struct {
        int page;
        const char* heading;
        const char* footer;
    } pages[] = {{1, nullptr, "Page 1 of 4"},
                 {2, "Step 1", "Page 2 of 4"},
                 {3, "Step 3", "Page 3 of 4"},
                 {4, "Step 4", "Page 4 of 4"}};
    for (const auto& p : pages) {
        const auto ops = page_ops(canvas, p.page);
        if (p.heading) {
            EXPECT_TRUE(find_text(ops, p.heading)) << p.heading;
        }
        EXPECT_TRUE(find_text(ops, p.footer)) << p.footer;
        // The cover's brand is the large one.
        EXPECT_EQ(find_text(ops, "KELDO")->state.font_size, p.page == 1 ? 14.0 : 7.5);
    }
    EXPECT_TRUE(find_text(page_ops(canvas, 1), "3 steps follow, one page each, in the order they were performed."));
}

TEST_F(ReportBuild, EmptySelectionsGiveTheCoverAlone) {
    add_step();
    for (const auto& s : {std::optional<std::set<qint64>>(std::set<qint64>{}), std::optional<std::set<qint64>>()}) {
        Session subject = session;
        if (!s) subject.steps.clear();
        const RecordingCanvas canvas = draw(subject, s);
        EXPECT_EQ(canvas.of(DrawOp::page).size(), 1u);
        EXPECT_TRUE(canvas.of(DrawOp::image).empty());
        EXPECT_TRUE(canvas.has_text("Page 1 of 1"));
        EXPECT_TRUE(canvas.has_text("0 steps follow, one page each, in the order they were performed."));
        EXPECT_FALSE(canvas.has_text("The screen at the start  \u00b7  "));
    }
}

TEST_F(ReportBuild, Orientation) {
    const struct {
        PageOrientation orientation;
        bool landscape;
    } cases[] = {{PageOrientation::landscape, true}, {PageOrientation::portrait, false}};
    for (const auto& c : cases) {
        const auto [w, h] = detail::page_size(c.orientation);
        EXPECT_EQ(w > h, c.landscape) << c.landscape;
        EXPECT_NEAR(std::min(w, h), 595.2756, 1e-4);
        EXPECT_NEAR(std::max(w, h), 841.8898, 1e-4);
    }
}

TEST_F(ReportBuild, StepsWithoutPictures) {
    // 1: frame missing, nothing else: no page. 2: missing with a comment. 3: uniform
    // frame, nothing else: no page. 4: uniform frame with an action. 5: a name that
    // is not a bare file name counts as missing although the file exists.
    Step missing = make_step(1, "gone.png");
    Step commented = make_step(2, "gone.png");
    commented.comment = "lost";
    QImage white(64, 48, QImage::Format_RGB888);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QDir(dir.path()).filePath("white.png")));
    Step uniform = make_step(3, "white.png");
    Step uniform_action = make_step(4, "white.png");
    uniform_action.actions = {"clicked"};
    QDir(dir.path()).mkdir("sub");
    ASSERT_TRUE(frame_with_block({64, 48}, QRect(8, 8, 30, 20)).save(QDir(dir.path()).filePath("sub/f.png")));
    Step nested = make_step(5, "sub/f.png");
    nested.comment = "elsewhere";
    session.steps = {missing, commented, uniform, uniform_action, nested};

    const RecordingCanvas canvas = draw(session);
    EXPECT_EQ(canvas.of(DrawOp::page).size(), 4u);  // cover + steps 2, 4, 5
    EXPECT_TRUE(canvas.of(DrawOp::image).empty());
    const DrawOp red = text_in(page_ops(canvas, 2), "Screenshot file missing: gone.png");
    EXPECT_EQ(red.state.fill, (Rgb{0.7, 0.24, 0.24}));
    EXPECT_EQ(red.state.font_size, 10);
    EXPECT_TRUE(find_text(page_ops(canvas, 2), "lost"));
    EXPECT_FALSE(find_text(page_ops(canvas, 3), "Screenshot file missing: white.png"));
    EXPECT_TRUE(find_text(page_ops(canvas, 3), "\u2022 clicked"));
    EXPECT_TRUE(find_text(page_ops(canvas, 4), "Screenshot file missing: sub/f.png"));
    // The first reported step has no picture: the cover shows neither picture nor caption.
    EXPECT_FALSE(canvas.has_text("The screen at the start  \u00b7  05.03.2024 10:15:02"));
    EXPECT_TRUE(canvas.has_text("3 steps follow, one page each, in the order they were performed."));
}

TEST_F(ReportBuild, CoverTakesTheFirstReportedStepsPicture) {
    Step& first = add_step(QRect(100, 50, 400, 300));
    first.comment = "first";
    add_step(QRect(10, 10, 800, 600));
    const RecordingCanvas canvas = draw(session);
    const auto cover_images = of_kind(page_ops(canvas, 1), DrawOp::image);
    ASSERT_EQ(cover_images.size(), 1u);
    EXPECT_EQ(cover_images[0].image_size, QSize(400, 300));
    EXPECT_TRUE(canvas.has_text("The screen at the start  \u00b7  05.03.2024 10:15:01"));
    EXPECT_EQ(of_kind(page_ops(canvas, 2), DrawOp::image).at(0).image_size, QSize(400, 300));
    EXPECT_EQ(of_kind(page_ops(canvas, 3), DrawOp::image).at(0).image_size, QSize(800, 600));

    // Without a picture of its own the cover has none, but the caption's step stays.
    session.steps[0].image = "gone.png";
    const RecordingCanvas second = draw(session);
    EXPECT_TRUE(of_kind(page_ops(second, 1), DrawOp::image).empty());
    EXPECT_FALSE(second.has_text("The screen at the start  \u00b7  05.03.2024 10:15:01"));
}

TEST_F(ReportBuild, ClickPointsBecomeMarksOnTheTrimmedPicture) {
    Step& step = add_step(QRect(QPoint(100, 50), QPoint(1299, 899)));
    step.clicks = {QPoint(150, 60), QPoint(1300, 60),  QPoint(100, 50), QPoint(99, 60),
                   QPoint(150, 49), QPoint(1299, 899), QPoint(150, 900)};
    const auto report = detail::prepare(session, std::nullopt);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].box, QRect(100, 50, 1200, 850));
    EXPECT_EQ(report.entries[0].marks, (QList<QPoint>{QPoint(50, 10), QPoint(0, 0), QPoint(1199, 849)}));
    const RecordingCanvas canvas = draw(session);
    EXPECT_TRUE(canvas.has_text("1") && canvas.has_text("2") && canvas.has_text("3"));
    EXPECT_FALSE(canvas.has_text("4"));

    session.steps[0].clicks = {QPoint(5, 5), QPoint(1900, 1000)};  // all outside: picture alone
    EXPECT_TRUE(draw(session).of(DrawOp::circle).empty());

    // Clicks from a session file may lie anywhere in int's range: placed without overflow.
    const int lo = std::numeric_limits<int>::min();
    const int hi = std::numeric_limits<int>::max();
    session.steps[0].clicks = {QPoint(lo, lo), QPoint(hi, hi), QPoint(lo, 60), QPoint(150, hi)};
    EXPECT_TRUE(detail::prepare(session, std::nullopt).entries.at(0).marks.isEmpty());
}

TEST_F(ReportBuild, HeadingTexts) {
    const struct {
        const char* reason;
        const char* timestamp;
        const char* right;
    } cases[] = {
        {"interval", "2024-03-05T10:15:00", "05.03.2024 10:15:00  \u00b7  periodic snapshot"},
        {"reboot", "2024-03-05T10:15:00", "05.03.2024 10:15:00  \u00b7  reboot"},
        {"", "2024-03-05T10:15:00", "05.03.2024 10:15:00  \u00b7  "},
        {"change", "", "\u2014  \u00b7  screen change"},
        {"manual", "noon", "noon  \u00b7  manual snapshot"},
    };
    for (const auto& c : cases) {
        session.steps.clear();
        Step& step = add_step();
        step.reason = QString::fromUtf8(c.reason);
        step.timestamp = QString::fromUtf8(c.timestamp);
        const DrawOp right = text_in(page_ops(draw(session), 2), QString::fromUtf8(c.right));
        EXPECT_NEAR(right.state.font_size, 10.14, 1e-9);
    }
}

TEST_F(ReportBuild, ReservedSpaceAndThe40PointFloor) {
    add_step(QRect(100, 100, 800, 1700), QSize(1080, 1920));  // a tall picture: its height limits it
    // No window, no actions, no comment: the rule sits 12.15 pt higher and 7 mm are kept.
    RecordingCanvas canvas = draw(session);
    auto ops = page_ops(canvas, 2);
    const double rule_y = 595.2756 - of_kind(ops, DrawOp::line).at(0).y;
    EXPECT_NEAR(rule_y, 42.5197 + 17.55 + MM, 1e-4);
    const DrawOp image = of_kind(ops, DrawOp::image).at(0);
    EXPECT_EQ(image.image_size, QSize(800, 1700));
    const double space_left = 595.2756 - 42.5197 - (rule_y + 4 * MM);
    EXPECT_NEAR(image.h, space_left - 7 * MM, 1e-4);

    QString comment;
    for (int i = 0; i < 60; ++i) comment += QStringLiteral("line %1\n").arg(i);
    session.steps[0].comment = comment;
    canvas = draw(session);
    // Text that needs another page even under a 40 pt picture leaves the picture at the
    // size it has with nothing under it, and continues on pages of the same step.
    EXPECT_NEAR(of_kind(page_ops(canvas, 2), DrawOp::image).at(0).h, space_left - 7 * MM, 1e-4);
    EXPECT_EQ(canvas.of(DrawOp::page).size(), 4u);
    EXPECT_TRUE(find_text(page_ops(canvas, 3), "Step 1 (continued)"));
    EXPECT_TRUE(find_text(page_ops(canvas, 4), "line 59"));
    EXPECT_TRUE(find_text(page_ops(canvas, 4), "Page 4 of 4"));
}

// --- the file ---------------------------------------------------------------------

TEST_F(ReportBuild, WritesThePdfWithTitleFontsAndPictureEncodings) {
    Step& a = add_step();
    a.clicks = {QPoint(200, 100)};
    add_step(QRect(0, 0, 1920, 1080));
    const QString folder = QDir(dir.path()).filePath("reports/new");
    const struct {
        bool compress;
        int images;
        int dct;
    } cases[] = {{false, 2, 0}, {true, 3, 2}};
    for (const auto& c : cases) {
        SessionMeta meta = session.meta;
        const QString out = report_path(meta, folder);
        EXPECT_EQ(build_pdf(session, out, PageOrientation::landscape, std::nullopt, c.compress), out);
        const QByteArray pdf = read_all(out);
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        EXPECT_EQ(count_of(pdf, "/Type /Page\n") + count_of(pdf, "/Type /Page "), 3);
        // The cover shows the first step's pixels: one image unless its page has a JPEG.
        EXPECT_EQ(count_of(pdf, "/Subtype /Image"), c.images);
        EXPECT_EQ(count_of(pdf, "/DCTDecode"), c.dct);  // the cover's never
        EXPECT_GE(count_of(pdf, "/FontFile2"), 2);      // both faces embedded
        EXPECT_EQ(pdf_title(pdf), QFileInfo(out).completeBaseName());
    }
    // The second report got the numbered name, and its title says so.
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("Pump A Configuration Report (2).pdf")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);  // no temporary file left
}

TEST_F(ReportBuild, FailuresLeaveNothingAtTheReportPathAndKeepEarlierReports) {
    add_step();
    Step& broken = add_step();
    QFile junk(QDir(dir.path()).filePath(broken.image));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write("no picture here");
    junk.close();
    const QString folder = QDir(dir.path()).filePath("out");
    const QString out = QDir(folder).filePath("report.pdf");
    EXPECT_THROW(build_pdf(session, out), ReportError);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(QDir(folder).exists());  // the folder made for it stays
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // An existing file at the path is never written over.
    session.steps.pop_back();
    QFile earlier(out);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier report");
    earlier.close();
    EXPECT_EQ(build_pdf(session, out), QDir(folder).filePath("report (2).pdf"));
    EXPECT_EQ(read_all(out), QByteArray("earlier report"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(ReportBuild, ANameTakenDuringTheBuildGivesWayToTheNextNumberedOne) {
    add_step();
    // The chosen name (and maybe more) appeared after it was chosen.
    // Chosen again by the rule that chose it: a name numbered from the header's stem
    // is numbered from that stem again; any other name (one whose note ends in a
    // number in brackets) is numbered as a whole.
    const struct {
        const char* chosen;
        std::vector<const char*> taken;
        const char* written;
        const char* note = "";
    } cases[] = {
        {"R.pdf", {"R.pdf"}, "R (2).pdf"},
        {"R.pdf", {"R.pdf", "R (2).pdf"}, "R (3).pdf"},
        {"R (2).pdf", {"R (2).pdf", "R (3).pdf"}, "R (2) (2).pdf"},
        {"R.pdf", {"R.pdf/"}, "R (2).pdf"},
        {"R (x).pdf", {"R (x).pdf"}, "R (x) (2).pdf"},
        {"Pump A Configuration Report (2).pdf",
         {"Pump A Configuration Report.pdf", "Pump A Configuration Report (2).pdf"},
         "Pump A Configuration Report (3).pdf"},
        {"Pump A Configuration Report_Well (5).pdf",
         {"Pump A Configuration Report_Well (5).pdf"},
         "Pump A Configuration Report_Well (5) (2).pdf",
         "Well (5)"},
        {"Pump A Configuration Report_Well (5) (2).pdf",
         {"Pump A Configuration Report_Well (5).pdf", "Pump A Configuration Report_Well (5) (2).pdf"},
         "Pump A Configuration Report_Well (5) (3).pdf",
         "Well (5)"},
    };
    for (const auto& c : cases) {
        QTemporaryDir out_dir;
        session.meta["note"] = c.note;
        // Before the build, the same header and names give the same choice.
        if (QString::fromUtf8(c.chosen).startsWith("Pump A")) {
            QTemporaryDir before;
            for (const char* name : c.taken)
                if (QString::fromUtf8(name) != QString::fromUtf8(c.chosen)) {
                    QFile f(QDir(before.path()).filePath(QString::fromUtf8(name)));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                }
            EXPECT_EQ(report_path(session.meta, before.path()), QDir(before.path()).filePath(c.chosen));
        }
        for (const char* name : c.taken) {
            const QString n = QString::fromUtf8(name);
            if (n.endsWith('/')) {
                QDir(out_dir.path()).mkdir(n.chopped(1));
            } else {
                QFile f(QDir(out_dir.path()).filePath(n));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("other");
            }
        }
        const QString written = QDir(out_dir.path()).filePath(QString::fromUtf8(c.written));
        EXPECT_EQ(build_pdf(session, QDir(out_dir.path()).filePath(QString::fromUtf8(c.chosen))), written) << c.chosen;
        const QByteArray pdf = read_all(written);
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        EXPECT_EQ(pdf_title(pdf), QFileInfo(written).completeBaseName());
        for (const char* name : c.taken) {
            if (!QString::fromUtf8(name).endsWith('/')) {
                EXPECT_EQ(read_all(QDir(out_dir.path()).filePath(QString::fromUtf8(name))), QByteArray("other"));
            }
        }
    }
}

// A frame is a regular PNG file or no picture at all: never another format, a pipe
// that would stop the build, or a device read without end.
TEST_F(ReportBuild, FramesThatAreNoPngFilesFailTheBuildAtOnce) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> plant;
        bool posix_only = false;  // FIFOs and devices: Windows has neither in its folders
    } frames[] = {
        {"a BMP named .png",
         [](const QString& p) {
             return frame_with_block({64, 48}, {8, 8, 16, 16}).save(p, "BMP");
         }},
        {"a FIFO", [](const QString& p) { return velmar::test::make_fifo(p); }, true},
        {"a link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); }, true},
    };
    add_step();
    Step& hostile = add_step();
    const QString path = QDir(dir.path()).filePath(hostile.image);
    for (const auto& f : frames) {
        if (f.posix_only && !velmar::test::POSIX_FILES) continue;
        SCOPED_TRACE(f.name);
        QFile::remove(path);
        ASSERT_TRUE(f.plant(path));
        const QString out = QDir(dir.path()).filePath("report.pdf");
        try {
            build_pdf(session, out);
            ADD_FAILURE() << "built";
        } catch (const ReportError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(hostile.image)) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// A PDF cut short by the disk says why, never "Unknown error".
TEST_F(ReportBuild, AShortPdfWriteSaysWhy) {
    // A picture that does not compress: the writer's large blocks cross the limit.
    Step& step = add_step();
    QImage noise(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb(x * 7919 % 251, y * 104729 % 241, (x ^ y) & 255));
    ASSERT_TRUE(noise.save(QDir(dir.path()).filePath(step.image)));
    const QString out = QDir(dir.path()).filePath("report.pdf");
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    velmar::test::FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.active());
    try {
        build_pdf(session, out);
        ADD_FAILURE() << "built";
    } catch (const ReportError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))) << e.what();
    }
}

TEST_F(ReportBuild, TheReportFileFollowsTheUmaskAsFramesDo) {
#ifdef VELMAR_TEST_POSIX_FILES
    add_step();
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077), mode_t(002)}) {
        const mode_t old = ::umask(mask);
        const QString out = build_pdf(session, QDir(dir.path()).filePath("report.pdf"));
        const QString frame = QDir(dir.path()).filePath(QStringLiteral("frame_%1.png").arg(int(mask)));
        write_png(QImage(4, 4, QImage::Format_RGB888), frame);
        ::umask(old);
        struct stat pdf {};
        struct stat png {};
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &pdf), 0);
        ASSERT_EQ(::stat(QFile::encodeName(frame).constData(), &png), 0);
        EXPECT_EQ(pdf.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        EXPECT_EQ(pdf.st_mode & 07777, png.st_mode & 07777) << std::oct << mask;
    }
#else
    GTEST_SKIP() << "no umask here";
#endif
}

TEST_F(ReportBuild, PagesDecodeTheirFramesAgainAndNoticeAChangedFrame) {
    add_step();
    add_step(QRect(300, 200, 600, 400));
    const auto report = detail::prepare(session, std::nullopt);
    EXPECT_FALSE(report.cover_picture.isNull());  // the only picture the preparation keeps
    // The frame shrinks between the passes: its box no longer fits.
    ASSERT_TRUE(
        frame_with_block({640, 480}, QRect(0, 0, 64, 48)).save(QDir(dir.path()).filePath(session.steps[1].image)));
    RecordingCanvas canvas;
    EXPECT_THROW(detail::draw_report(canvas, detail::page_size(PageOrientation::landscape), session, report, false),
                 ReportError);
}

// A report with every kind of step; kept in $VELMAR_KEEP_REPORTS when set, to look at.
TEST_F(ReportBuild, SampleReportsBuild) {
    session.meta["note"] = "Rig 4, second attempt after the firmware update";
    Step& first = add_step();
    first.reason = "start";
    first.window = "Pump Configurator - Pump A";
    first.clicks = {QPoint(150, 60), QPoint(700, 400), QPoint(1300, 60)};
    Step& second = add_step(QRect(0, 0, 1920, 1080));
    second.reason = "action";
    second.window = "Pump Configurator - Pump A";
    second.actions = {"10:15:03  Clicked \"Apply\" in Pump Configurator", "10:15:04  Clicked \"OK\""};
    second.comment = "Pressure limit set to 350 bar.\nChecked twice.";
    second.clicks = {QPoint(960, 540), QPoint(980, 560)};
    Step missing = make_step(3, "step_0003_10-15-00.png", "manual");
    missing.comment = "Frame lost";
    session.steps.push_back(missing);

    const QByteArray keep = qgetenv("VELMAR_KEEP_REPORTS");
    const struct {
        const char* name;
        PageOrientation orientation;
        bool compress;
    } samples[] = {{"wide.pdf", PageOrientation::landscape, false}, {"tall.pdf", PageOrientation::portrait, true}};
    for (const auto& s : samples) {
        const QString out = QDir(dir.path()).filePath(QString::fromUtf8(s.name));
        build_pdf(session, out, s.orientation, std::nullopt, s.compress);
        EXPECT_EQ(count_of(read_all(out), "/Type /Page\n") + count_of(read_all(out), "/Type /Page "), 4);
        if (!keep.isEmpty()) {
            const QString kept = QDir(QString::fromLocal8Bit(keep)).filePath(QString::fromUtf8(s.name));
            QFile::remove(kept);
            QFile::copy(out, kept);
        }
    }
    // A portrait-shaped first picture on a wide cover.
    ASSERT_TRUE(frame_with_block({1080, 1920}, QRect(40, 40, 900, 1800))
                    .save(QDir(dir.path()).filePath(session.steps[0].image)));
    const QString out = QDir(dir.path()).filePath("wide-tall-picture.pdf");
    build_pdf(session, out, PageOrientation::landscape);
    if (!keep.isEmpty()) QFile::copy(out, QDir(QString::fromLocal8Bit(keep)).filePath("wide-tall-picture.pdf"));
}
