#include "test_report_support.h"

#include "velmar/report.h"
#include "velmar/report_build.h"
#include "velmar/report_page.h"
#include "velmar/report_texts.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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

int page_count(const QByteArray& pdf) { return count_of(pdf, "/Type /Page\n") + count_of(pdf, "/Type /Page ") - 0; }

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
        const qint64 index = qint64(session.steps.size()) + 1;
        const QString name = QStringLiteral("step_%1_10-15-00.png").arg(index, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(frame_with_block(size, content).save(QDir(dir.path()).filePath(name)));
        session.steps.push_back(make_step(index, name));
        return session.steps.back();
    }

    QTemporaryDir dir;
    Session session;
};

// A report with every kind of step; kept in $VELMAR_KEEP_REPORTS when set, to look at.
void write_sample(ReportBuild& t, Session& s, const QString& orientation, bool compress, const QString& name) {
    (void)t;
    const QString out = QDir(s.directory).filePath(name);
    build_pdf(s, out, orientation, std::nullopt, compress);
    const QByteArray keep = qgetenv("VELMAR_KEEP_REPORTS");
    if (!keep.isEmpty()) {
        QFile::remove(QDir(QString::fromLocal8Bit(keep)).filePath(name));
        QFile::copy(out, QDir(QString::fromLocal8Bit(keep)).filePath(name));
    }
}

}  // namespace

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

    write_sample(*this, session, "landscape", false, "wide.pdf");
    write_sample(*this, session, "portrait", true, "tall.pdf");
    EXPECT_EQ(page_count(read_all(QDir(dir.path()).filePath("wide.pdf"))), 4);
}
