#include "velmar/recording/session.h"

#include "support/file_checks.h"
#include "velmar/common/text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using velmar::Session;
using velmar::SessionError;
using velmar::SessionMeta;
using velmar::Step;

namespace {

using velmar::test::read_bytes;

void write_bytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(velmar::test::write_bytes(path, bytes)) << path.toStdString();
}

QString session_file(const Session& s) { return QDir(s.directory).filePath("session.json"); }

SessionMeta header() {
    SessionMeta meta = SessionMeta::object();
    meta["object"] = "Well 7";
    meta["device"] = "ESP-400";
    meta["operator"] = "J\u00f6rg Wei\u00df";
    return meta;
}

QImage frame(int w = 37, int h = 11) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x * 6 % 256, y * 20 % 256, (x + y) % 256));
    return img;
}

// The lines joined the way the file joins them: CR LF, no final line end.
QByteArray crlf(const QStringList& lines) { return lines.join("\r\n").toUtf8(); }

QStringList names_in(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

class SessionTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path(); }
    Session new_session() { return Session::create(tmp.filePath("sessions"), header()); }
};

TEST_F(SessionTest, WritesTheExampleSessionFileByteForByte) {
    Session s;
    s.directory = dir();
    s.meta = header();
    s.started_at = "2025-05-06T14:03:05";
    Step step;
    step.index = 1;
    step.timestamp = "2025-05-06T14:03:05";
    step.image = "step_0001_14-03-05.png";
    step.reason = "start";
    step.window = "Configurator \u2014 Setup";
    step.origin = {-960, 0};
    step.clicks = {{412, 230}};
    s.steps.push_back(step);
    s.save();

    const QByteArray expected = crlf({
        "{",
        "  \"meta\": {",
        "    \"object\": \"Well 7\",",
        "    \"device\": \"ESP-400\",",
        "    \"operator\": \"J\u00f6rg Wei\u00df\"",
        "  },",
        "  \"started_at\": \"2025-05-06T14:03:05\",",
        "  \"finished_at\": \"\",",
        "  \"steps\": [",
        "    {",
        "      \"index\": 1,",
        "      \"timestamp\": \"2025-05-06T14:03:05\",",
        "      \"image\": \"step_0001_14-03-05.png\",",
        "      \"comment\": \"\",",
        "      \"reason\": \"start\",",
        "      \"window\": \"Configurator \u2014 Setup\",",
        "      \"actions\": [],",
        "      \"included\": true,",
        "      \"origin\": [",
        "        -960,",
        "        0",
        "      ],",
        "      \"clicks\": [",
        "        [",
        "          412,",
        "          230",
        "        ]",
        "      ]",
        "    }",
        "  ]",
        "}",
    });
    ASSERT_EQ(expected.count("\r\n"), 30);
    EXPECT_EQ(read_bytes(session_file(s)), expected);

    const Session back = Session::load(dir());
    EXPECT_EQ(back.meta, s.meta);
    EXPECT_EQ(back.started_at, s.started_at);
    EXPECT_EQ(back.steps, s.steps);
    EXPECT_EQ(back.to_file_text(), expected);
}

TEST_F(SessionTest, EscapesControlCharactersAndKeepsOtherTextAsUtf8) {
    Session s;
    s.directory = dir();
    Step step;
    step.index = 1;
    step.timestamp = "t";
    step.image = "i.png";
    step.comment = QString::fromUtf8(
        "q\"b\\n\nt\tb\bf\fr\rc\x01\x1f"
        "d\x7f \u00e9\u2014\U0001F600");
    s.steps.push_back(step);
    s.save();
    const QByteArray text = read_bytes(session_file(s));
    EXPECT_TRUE(text.contains(
        "\"comment\": \"q\\\"b\\\\n\\nt\\tb\\bf\\fr\\rc\\u0001\\u001fd\x7f \xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\""))
        << text.toStdString();
    EXPECT_FALSE(text.startsWith("\xef\xbb\xbf"));
    EXPECT_EQ(Session::load(dir()).steps.front().comment, step.comment);
}

TEST_F(SessionTest, CreateWritesTheSessionFileAtOnceUnderNewParents) {
    const Session s = new_session();
    const QString name = QFileInfo(s.directory).fileName();
    EXPECT_TRUE(QRegularExpression("^session_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$").match(name).hasMatch())
        << name.toStdString();
    const QByteArray text = read_bytes(session_file(s));
    EXPECT_TRUE(text.contains("\r\n  \"finished_at\": \"\",\r\n  \"steps\": []\r\n}"));
    EXPECT_TRUE(text.endsWith("}"));
    EXPECT_EQ(QString::fromUtf8(text).count(QRegularExpression("[^\r]\n")), 0);
    EXPECT_EQ(s.started_at.size(), 19);
    // The folder's name and the start time are two readings of the clock: a second may pass between.
    const QDateTime named = QDateTime::fromString(name.mid(8), "yyyy-MM-dd_HH-mm-ss");
    const QDateTime started = QDateTime::fromString(s.started_at, "yyyy-MM-dd'T'HH:mm:ss");
    ASSERT_TRUE(named.isValid() && started.isValid());
    EXPECT_GE(named.secsTo(started), 0);
    EXPECT_LE(named.secsTo(started), 1);
}

// The clock is not ours to set, so the folders for the next few seconds are prepared.
TEST_F(SessionTest, CreateNeverReusesAFolderThatHoldsASessionFile) {
    const QString base = tmp.filePath("sessions");
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 4; ++i) {
        const QString folder = QDir(base).filePath("session_" + now.addSecs(i).toString("yyyy-MM-dd_HH-mm-ss"));
        ASSERT_TRUE(QDir().mkpath(folder));
        write_bytes(QDir(folder).filePath("session.json"), "earlier");
    }
    const Session s = Session::create(base, header());
    EXPECT_TRUE(s.directory.endsWith("_2")) << s.directory.toStdString();
    const QString earlier = s.directory.chopped(2);
    EXPECT_EQ(read_bytes(QDir(earlier).filePath("session.json")), "earlier");
    EXPECT_NE(read_bytes(session_file(s)), "earlier");
}

// A folder named like the next session that Velmar did not make itself (made in advance
// on a shared sessions folder, or a link to somebody's folder) is never used.
TEST_F(SessionTest, CreateUsesOnlyAFolderItMadeItself) {
    if (!velmar::test::POSIX_FILES) GTEST_SKIP() << "no symbolic links to folders here";
    const QString base = tmp.filePath("sessions");
    const QString elsewhere = tmp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 4; ++i) {
        const QString name = "session_" + now.addSecs(i).toString("yyyy-MM-dd_HH-mm-ss");
        ASSERT_TRUE(QDir().mkpath(QDir(base).filePath(name)));
        // The same names with "_2": links to a folder outside.
        ASSERT_TRUE(QFile::link(elsewhere, QDir(base).filePath(name + "_2")));
    }
    const Session s = Session::create(base, header());
    EXPECT_TRUE(s.directory.endsWith("_3")) << s.directory.toStdString();
    EXPECT_TRUE(QFileInfo::exists(session_file(s)));
    EXPECT_FALSE(QFileInfo(s.directory).isSymLink());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QDir(base).filePath(name) == s.directory) continue;
        EXPECT_TRUE(QDir(QDir(base).filePath(name)).isEmpty()) << name.toStdString();
    }
}

TEST_F(SessionTest, CreateFailsWhenTheFolderCannotBeMade) {
    write_bytes(tmp.filePath("file"), "x");
    try {
        Session::create(tmp.filePath("file/sessions"), header());
        FAIL() << "no failure";
    } catch (const SessionError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("sessions")) << e.what();
    }
}

TEST_F(SessionTest, AddFrameWritesTheFrameThenTheStep) {
    Session s = new_session();
    const Step first = s.add_frame(frame(), "start", "", "Setup", {}, {-960, 0});
    EXPECT_EQ(first.index, 1);
    ASSERT_EQ(first.timestamp.size(), 19);
    EXPECT_EQ(first.image, "step_0001_" + first.timestamp.mid(11).replace(':', '-') + ".png");
    const QImage back(s.frame_path(first));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB888), frame());

    const Step second = s.add_frame(frame(), "change", "", "Setup", {"1.  09:00:00  Save"}, {}, {{3, 4}});
    EXPECT_EQ(second.index, 2);
    EXPECT_TRUE(second.image.startsWith("step_0002_"));
    EXPECT_EQ(Session::load(s.directory).steps, s.steps);
}

TEST_F(SessionTest, StepNumbersPastFourDigitsAppearInFull) {
    Session s = new_session();
    Step filler;
    filler.timestamp = "t";
    filler.image = "x.png";
    s.steps.assign(9999, filler);
    EXPECT_TRUE(s.add_frame(frame(4, 4)).image.startsWith("step_10000_"));
}

TEST_F(SessionTest, AddFrameNeverReplacesAnExistingFrameFile) {
    Session s = new_session();
    const QByteArray before = read_bytes(session_file(s));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 4; ++i) {
        write_bytes(QDir(s.directory).filePath("step_0001_" + now.addSecs(i).toString("HH-mm-ss") + ".png"), "keep");
    }
    EXPECT_THROW(s.add_frame(frame()), SessionError);
    EXPECT_TRUE(s.steps.empty());
    EXPECT_EQ(read_bytes(session_file(s)), before);
    for (const QString& name : names_in(s.directory)) {
        if (name.endsWith(".png")) {
            EXPECT_EQ(read_bytes(QDir(s.directory).filePath(name)), "keep");
        }
    }
}

TEST_F(SessionTest, AFailedFrameWriteLeavesNoFileAndNoStep) {
    Session s = new_session();
    const QByteArray before = read_bytes(session_file(s));
    QImage noise(400, 400, QImage::Format_RGB888);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb(x * 7919 % 251, y * 104729 % 241, (x ^ y) & 255));
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    {
        velmar::test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        EXPECT_THROW(s.add_frame(noise), SessionError);
    }
    EXPECT_TRUE(s.steps.empty());
    EXPECT_EQ(names_in(s.directory), QStringList{"session.json"});
    EXPECT_EQ(read_bytes(session_file(s)), before);
}

TEST_F(SessionTest, AFailedSaveLeavesThePreviousFileWhole) {
    Session s = new_session();
    s.add_frame(frame(), "start");
    const QByteArray before = read_bytes(session_file(s));
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    {
        velmar::test::FileSizeLimit limit(static_cast<std::uint64_t>(before.size()) + 64);
        ASSERT_TRUE(limit.active());
        EXPECT_THROW(s.append_actions(1, {QString(10000, 'x')}), SessionError);
    }
    EXPECT_EQ(read_bytes(session_file(s)), before);
    EXPECT_EQ(s.steps.front().actions.size(), 1);  // the change stays in memory
    EXPECT_EQ(names_in(s.directory).size(), 2);    // no temporary file left behind
    s.save();
    EXPECT_EQ(Session::load(s.directory).steps.front().actions, s.steps.front().actions);
}

TEST_F(SessionTest, TheNextSaveRemovesOnlyLeftoversOfAnInterruptedSave) {
    Session s = new_session();
    s.add_frame(frame(), "start");
    const QDir folder(s.directory);
    // What a Velmar that died while saving leaves, and names that only look alike.
    const QStringList leftovers = {".session.json.1.tmp", ".session.json.3735928559.tmp"};
    const QStringList kept = {
        ".session.json.tmp",         ".session.json..tmp",   ".session.json.12a.tmp", "session.json.123.tmp",
        ".session.json.123.tmp.bak", ".settings.json.5.tmp", ".Session.json.123.tmp", "notes.txt"};
    for (const QString& name : leftovers + kept) write_bytes(folder.filePath(name), "{\"partial\": ");
    ASSERT_TRUE(folder.mkdir(".session.json.77.tmp"));
    const QString outside = tmp.filePath("outside.txt");
    write_bytes(outside, "keep me");
    if (velmar::test::POSIX_FILES) {
        ASSERT_TRUE(QFile::link(outside, folder.filePath(".session.json.55.tmp")));
    }

    Session reopened = Session::load(s.directory);
    reopened.save();
    for (const QString& name : leftovers) EXPECT_FALSE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();
    for (const QString& name : kept) EXPECT_TRUE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath(".session.json.77.tmp")).isDir());
    if (velmar::test::POSIX_FILES) {
        EXPECT_TRUE(QFileInfo(folder.filePath(".session.json.55.tmp")).isSymLink());
    }
    EXPECT_EQ(read_bytes(outside), "keep me");
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(s.steps.front().image)));
}

// A step of a long recording in change mode: three action lines and their click points,
// every tenth with a comment.
Step recorded_step(int i) {
    Step step;
    step.index = i;
    step.timestamp = "2025-05-06T10:00:00";
    step.image = QStringLiteral("step_%1_10-00-00.png").arg(i, 4, 10, QLatin1Char('0'));
    step.reason = "change";
    step.window = "ESP Configurator 4.2 - Well 7 / Pump A - Setup";
    for (int a = 1; a <= 3; ++a)
        step.actions
            << QStringLiteral("%1.  10:00:0%1  Button \"Apply settings\"  \u2014  window \"Motor protection\"").arg(a);
    step.clicks = {QPoint(412, 230), QPoint(1022, 688), QPoint(87, 1015)};
    if (i % 10 == 0) step.comment = "Checked the underload delay against the data sheet.";
    return step;
}

TEST_F(SessionTest, ADayLongRecordingIsWrittenWithinTheRecordingLimitsAndLoadsWhole) {
    // 24 hours at a step a second: the recording does not end early, and what it wrote opens.
    Session s = new_session();
    for (int i = 1; i <= 86400; ++i) s.steps.push_back(recorded_step(i));
    s.finish();
    const qint64 size = QFileInfo(session_file(s)).size();
    EXPECT_GT(size, 65'000'000);
    EXPECT_EQ(std::size_t(size), s.file_bytes());
    EXPECT_LT(s.file_bytes(), velmar::RECORDING_FILE_LIMIT);
    EXPECT_LT(s.file_items(), velmar::RECORDING_FILE_ITEMS);
    const Session loaded = Session::load(s.directory);
    EXPECT_EQ(loaded.steps, s.steps);
    EXPECT_EQ(loaded.finished_at, s.finished_at);
}

TEST_F(SessionTest, AStepAtTheTextLimitIsWrittenAndLoadsWhole) {
    Session s = new_session();
    s.add_frame(frame(), "start", QString(), "Setup");
    const qsizetype room = velmar::STEP_TEXT_LIMIT - velmar::step_text_length(s.steps[0]);
    // Characters the file writes as six bytes ("\u0001") and as three (UTF-8) count one each.
    s.append_actions(1, {QString(room / 2, QChar(1)), QString(room - room / 2, QChar(0x20ac))});
    ASSERT_EQ(velmar::step_text_length(s.steps[0]), velmar::STEP_TEXT_LIMIT);
    EXPECT_EQ(Session::load(s.directory).steps, s.steps);
    s.append_actions(1, {"x"});
    EXPECT_THROW(Session::load(s.directory), SessionError);
}

// The writer lays out again only the steps that changed; the file must stay what a
// layout of the whole session gives, whatever changed and however.
TEST_F(SessionTest, EverySaveWritesWhatAWholeLayoutGives) {
    Session s = new_session();
    const auto check = [&](const char* after) {
        const QByteArray bytes = read_bytes(session_file(s));
        EXPECT_EQ(bytes, s.to_file_text()) << after;
        EXPECT_EQ(std::size_t(bytes.size()), s.file_bytes()) << after;
        const auto shape = velmar::text::json_shape(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                                    1000, std::numeric_limits<std::size_t>::max());
        EXPECT_EQ(shape.items, s.file_items()) << after;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"created", [] {}},
        {"first frame", [&] { s.add_frame(frame(), "start", QString(), "Setup \u00e4\u4e2d"); }},
        {"second frame",
         [&] {
             s.add_frame(frame(), "change", QString(), "Setup", {"1.  10:00:00  a"}, {-5, 7});
         }},
        {"lines on the first",
         [&] {
             s.append_actions(1, {"1.  x \"quoted\" \\ tab\t", QString(QChar(0x1f))});
         }},
        {"points on the first",
         [&] {
             s.append_clicks(1, {{1, 2}, {-3, 4}});
         }},
        {"comment on the last", [&] { s.comment_last("line one\nline two"); }},
        {"third frame", [&] { s.add_frame(frame(), "manual"); }},
        {"header changed",
         [&] {
             s.meta["note"] = std::string(5000, 'n');
             s.save();
         }},
        {"a middle step edited",
         [&] {
             s.apply_edits(2, "a comment", {"1.  edited"});
             s.save();
         }},
        {"header shorter",
         [&] {
             s.meta.erase("note");
             s.save();
         }},
        {"ticks set",
         [&] {
             s.steps[0].included = false;
             s.save();
         }},
        {"deferred",
         [&] {
             s.defer_saves(true);
             s.add_frame(frame(), "change");
             s.append_actions(3, {"1.  later"});
             s.defer_saves(false);
             s.save();
         }},
        {"header not an object",
         [&] {
             s.meta = "x";
             s.save();
         }},
        {"finished",
         [&] {
             s.meta = header();
             s.finish();
         }},
        {"reloaded",
         [&] {
             s = Session::load(s.directory);
             s.save();
         }},
        {"all steps gone",
         [&] {
             s.steps.clear();
             s.save();
         }},
        {"one again",
         [&] {
             s.steps.push_back(recorded_step(1));
             s.save();
         }},
    };
    for (const auto& [after, change] : changes) {
        change();
        check(after);
    }
}

// A save never shows a reader a half-written file: every read while steps are saved
// finds a whole file with at least the steps saved before the read began.
TEST_F(SessionTest, AReaderAtAnyMomentFindsAWholeFile) {
    // Windows refuses to replace a file another thread holds open: that is no half file.
    if (!velmar::test::POSIX_FILES) GTEST_SKIP() << "replacing an open file is refused here";
    Session s = new_session();
    s.add_frame(frame(), "start");
    std::atomic<std::size_t> saved{1};
    std::atomic<bool> done{false};
    std::string failure;
    int reads = 0;
    std::thread reader([&] {
        while (!done.load()) {
            const std::size_t before = saved.load();
            try {
                const std::size_t count = Session::load(s.directory).steps.size();
                if (count < before) failure = "a read found " + std::to_string(count) + " of " + std::to_string(before);
            } catch (const SessionError& e) {
                failure = e.what();
            }
            ++reads;
            if (!failure.empty()) return;
        }
    });
    for (int i = 2; i <= 400 && failure.empty(); ++i) {
        s.steps.push_back(recorded_step(i));
        s.steps.back().index = i;
        s.save();
        saved.store(s.steps.size());
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_GT(reads, 0);
}

TEST_F(SessionTest, AttachingToNoStepOrWithNoLinesWritesNothing) {
    Session s = new_session();
    s.add_frame(frame(), "start");
    const std::vector<Step> steps = s.steps;
    QFile::remove(session_file(s));  // any write would bring it back
    s.append_actions(1, {});
    s.append_actions(9, {"1.  x"});
    s.append_clicks(9, {{1, 2}});
    s.apply_edits(9, "c", {"a"});
    EXPECT_FALSE(QFile::exists(session_file(s)));
    EXPECT_EQ(s.steps, steps);

    s.append_actions(1, {"1.  a", "2.  b"});
    s.append_clicks(1, {{5, 6}, {7, 8}});
    EXPECT_EQ(s.steps.front().actions, (QStringList{"1.  a", "2.  b"}));
    EXPECT_EQ(s.steps.front().clicks, (QList<QPoint>{{5, 6}, {7, 8}}));
    EXPECT_EQ(Session::load(s.directory).steps, s.steps);
}

TEST_F(SessionTest, ApplyEditsChangesTheRecordsOnly) {
    Session s = new_session();
    s.add_frame(frame(), "start", "old", "", {"1.  a"});
    const QByteArray before = read_bytes(session_file(s));
    s.apply_edits(1, "new", {"x"});
    EXPECT_EQ(read_bytes(session_file(s)), before);
    EXPECT_EQ(s.steps.front().comment, "new");
    EXPECT_EQ(s.steps.front().actions, QStringList{"x"});
}

TEST_F(SessionTest, CommentLastAppendsOnANewLine) {
    Session s = new_session();
    const QByteArray empty = read_bytes(session_file(s));
    EXPECT_FALSE(s.comment_last("x").has_value());
    EXPECT_EQ(read_bytes(session_file(s)), empty);

    s.add_frame(frame(), "start");
    EXPECT_EQ(s.comment_last("  first ")->comment, "  first ");
    EXPECT_EQ(s.comment_last(" second \n")->comment, "first \n second");
    EXPECT_EQ(Session::load(s.directory).steps.back().comment, "first \n second");
}

TEST_F(SessionTest, FinishSetsTheFinishTime) {
    Session s = new_session();
    s.finish();
    EXPECT_EQ(s.finished_at.size(), 19);
    EXPECT_EQ(Session::load(s.directory).finished_at, s.finished_at);
}

TEST_F(SessionTest, LoadFillsDefaultsAndDropsUnknownMembers) {
    write_bytes(tmp.filePath("session.json"),
                R"({"extra": 1, "steps": [
                     {"index": 3, "timestamp": "t", "image": "a.png"},
                     {"index": 4, "timestamp": "t", "image": "b.png", "included": null, "origin": [-5, 7], "x": 2},
                     {"index": 5, "timestamp": "t", "image": "c.png", "included": 0},
                     {"index": 6, "timestamp": "t", "image": "d.png", "included": ""},
                     {"index": 7, "timestamp": "t", "image": "e.png", "included": []},
                     {"index": 8, "timestamp": "t", "image": "f.png", "included": "no"}]})");
    Session s = Session::load(dir());
    EXPECT_EQ(s.directory, dir());
    EXPECT_TRUE(s.meta.is_object() && s.meta.empty());
    EXPECT_EQ(s.started_at, "");
    EXPECT_EQ(s.finished_at, "");
    ASSERT_EQ(s.steps.size(), 6u);
    const Step& bare = s.steps[0];
    EXPECT_EQ(bare.index, 3);
    EXPECT_EQ(bare.comment, "");
    EXPECT_EQ(bare.reason, "");
    EXPECT_EQ(bare.window, "");
    EXPECT_TRUE(bare.actions.isEmpty());
    EXPECT_TRUE(bare.included);
    EXPECT_EQ(bare.origin, QPoint(0, 0));
    EXPECT_TRUE(bare.clicks.isEmpty());
    EXPECT_EQ(s.steps[1].origin, QPoint(-5, 7));
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(s.steps[i].included) << i;
    EXPECT_TRUE(s.steps[5].included);

    s.save();
    const QByteArray text = read_bytes(tmp.filePath("session.json"));
    EXPECT_FALSE(text.contains("extra"));
    EXPECT_FALSE(text.contains("\"x\""));
    EXPECT_TRUE(text.contains("\"started_at\": \"\""));
}

TEST_F(SessionTest, LoadRejectsUnusableFilesWithAReadableError) {
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"byte-order mark", "\xef\xbb\xbf{}"},
        {"invalid UTF-8", "{\"meta\": {\"object\": \"\xc3\x28\"}}"},
        {"encoded surrogate", "{\"started_at\": \"\xed\xa0\x80\"}"},
        {"not JSON", "{\"steps\": ["},
        {"zero byte after the object", QByteArray("{}", 2) + '\0' + "x"},
        {"empty", ""},
        {"top level array", "[]"},
        {"no index", R"({"steps": [{"timestamp": "t", "image": "a.png"}]})"},
        {"no timestamp", R"({"steps": [{"index": 1, "image": "a.png"}]})"},
        {"no image", R"({"steps": [{"index": 1, "timestamp": "t"}]})"},
        {"index as text", R"({"steps": [{"index": "1", "timestamp": "t", "image": "a.png"}]})"},
        {"origin of three", R"({"steps": [{"index": 1, "timestamp": "t", "image": "a", "origin": [1, 2, 3]}]})"},
        {"steps not a list", R"({"steps": {}})"},
        {"meta not an object", R"({"meta": "x"})"},
        {"number beyond any double", R"({"steps": [], "x": 1e400})"},
    };
    for (const auto& c : cases) {
        write_bytes(tmp.filePath("session.json"), c.content);
        try {
            Session::load(dir());
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const SessionError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("session.json")) << c.what << ": " << e.what();
        }
    }
    QFile::remove(tmp.filePath("session.json"));
    EXPECT_THROW(Session::load(dir()), SessionError);
}

TEST_F(SessionTest, LoadSaysWhatIsWrongWithTheFile) {
    const QString shown = QDir::toNativeSeparators(tmp.filePath("session.json"));
    const struct {
        QByteArray content;
        QString error;
    } cases[] = {
        {"\xef\xbb\xbf{}", "The session file \"" + shown + "\" begins with a byte-order mark"},
        {"{\"a\": \"\xc3\x28\"}", "The session file \"" + shown + "\" is not valid UTF-8 text"},
        {QByteArray("{}", 2) + '\0', "The session file \"" + shown + "\" is not valid JSON: it holds a zero byte"},
        {QByteArray(40, '[') + QByteArray(40, ']'),
         "The session file \"" + shown + "\" is not valid JSON: it nests deeper than 32 levels"},
        {"{\"x\": 1e400}", "The session file \"" + shown + "\" is not valid JSON: number overflow parsing '1e400'"},
        {"[]", "The session file \"" + shown + "\" does not hold an object"},
        // A review's tick reaches the report through the step number: two rows of one
        // number could not be kept apart.
        {R"({"steps": [{"index": 1, "timestamp": "", "image": "a.png"}, {"index": 2, "timestamp": "", "image": "b.png"},
                       {"index": 1, "timestamp": "", "image": "c.png"}]})",
         "The session file \"" + shown + "\" cannot be used: step number 1 is used by more than one step"},
        // Packed small values cost many times the file's size once read.
        {"{\"x\": [" + QByteArray("0,").repeated(qsizetype(velmar::SESSION_FILE_ITEMS)) + "0]}",
         "The session file \"" + shown + "\" holds more than " + QString::number(velmar::SESSION_FILE_ITEMS) +
             " values, more than a session can have"},
        // Texts the review would take seconds to lay out.
        {R"({"steps": [{"index": 1, "timestamp": "", "image": "", "comment": ")" + QByteArray(100'000, 'c') +
             R"(", "actions": [")" + QByteArray(31'073, 'a') + R"("]}]})",
         "The session file \"" + shown + "\" cannot be used: step 1 holds more than 131072 characters of text"},
        {R"({"meta": {"object": "W", "note": ")" + QByteArray(65'537, 'n') + R"("}})",
         "The session file \"" + shown +
             "\" cannot be used: the title-page value \"note\" is longer than 65536 characters"},
        {R"({"meta": {"device": [)" + QByteArray("1000,").repeated(13'107) + R"(1]}})",
         "The session file \"" + shown +
             "\" cannot be used: the title-page value \"device\" is longer than 65536 characters"},
    };
    for (const auto& c : cases) {
        write_bytes(tmp.filePath("session.json"), c.content);
        try {
            Session::load(dir());
            ADD_FAILURE() << c.error.toStdString() << ": loaded";
        } catch (const SessionError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
        }
    }
    QFile::remove(tmp.filePath("session.json"));
    try {
        Session::load(dir());
        ADD_FAILURE() << "loaded without a file";
    } catch (const SessionError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Cannot read the session file \"" + shown + "\": "))
            << e.what();
    }
}

// Texts at the limits load: they are counted in characters, not bytes, and a header
// member the review does not show may be of any length.
TEST_F(SessionTest, TextsUpToTheLimitsLoad) {
    const QByteArray e_acute = "\xc3\xa9";
    write_bytes(tmp.filePath("session.json"),
                R"({"meta": {"object": ")" + e_acute.repeated(65'536) + R"(", "extra": ")" + QByteArray(200'000, 'x') +
                    R"("}, "steps": [{"index": 1, "timestamp": "", "image": "", "comment": ")" +
                    e_acute.repeated(100'000) + R"(", "actions": [")" + QByteArray(31'072, 'a') + R"("]}]})");
    const Session s = Session::load(dir());
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.steps[0].comment.size(), 100'000);
    EXPECT_EQ(s.meta["extra"].get_ref<const std::string&>().size(), 200'000u);
}

TEST_F(SessionTest, OnlyBareImageNamesLeadToFrameFiles) {
    write_bytes(tmp.filePath("session.json"),
                R"({"steps": [{"index": 1, "timestamp": "t", "image": "step_0001_10-00-00.png"},
                              {"index": 2, "timestamp": "t", "image": "../outside.png"},
                              {"index": 3, "timestamp": "t", "image": "C:\\Windows\\x.png"},
                              {"index": 4, "timestamp": "t", "image": "/etc/passwd"},
                              {"index": 5, "timestamp": "t", "image": ".."}]})");
    const Session s = Session::load(dir());
    EXPECT_EQ(s.frame_path(s.steps[0]), QDir(dir()).filePath("step_0001_10-00-00.png"));
    for (std::size_t i = 1; i < s.steps.size(); ++i) EXPECT_EQ(s.frame_path(s.steps[i]), QString()) << i;
    EXPECT_EQ(s.steps[1].image, "../outside.png");  // kept as read, never used as a path
}

TEST_F(SessionTest, ToDictAndFromDictAreInverse) {
    Step step;
    step.index = 12;
    step.timestamp = "2025-05-06T14:03:05";
    step.image = "step_0012_14-03-05.png";
    step.comment = "c\nd";
    step.reason = "manual";
    step.window = "W";
    step.actions = {"1.  a", "2.  b"};
    step.included = false;
    step.origin = {-1920, -30};
    step.clicks = {{1, 2}, {0, 0}};
    EXPECT_EQ(Step::from_dict(step.to_dict()), step);
}

}  // namespace
