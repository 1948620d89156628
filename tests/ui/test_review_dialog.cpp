// The review dialog and its step rows.
#include "velmar/ui/review_dialog.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "support/big_png.h"
#include "support/file_checks.h"
#include "support/widget_tests.h"

using namespace velmar;
using velmar::detail::StepRow;
using Json = nlohmann::ordered_json;

namespace {

QString repeat(int n) { return QString(n, QLatin1Char('a')); }

TEST(Elide, CollapsesWhiteSpaceAndCutsCodePoints) {
    const QString face = QString::fromUtf8("\U0001F600");  // outside the BMP: one code point
    const struct {
        QString text;
        int limit;
        QString expected;
    } cases[] = {
        {repeat(70), 70, repeat(70)},
        {repeat(71), 70, repeat(69) + QString::fromUtf8("…")},
        {"  Setup\t\n  wizard\u2028 ", 70, "Setup wizard"},
        {face.repeated(5), 4, face.repeated(3) + QString::fromUtf8("…")},
        {"   ", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::elide(c.text, c.limit), c.expected) << c.text.toStdString();
}

// The texts of the row's labels, in order.
QStringList label_texts(const QWidget& w) {
    QStringList texts;
    for (auto* label : w.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// A frame of four 4K monitors side by side and more: above what Qt's reader decodes.
TEST(StepRow, ThumbnailsAFrameOfAHugeDesktop) {
    QTemporaryDir dir;
    test::write_big_png(dir.filePath("step_0001.png"), 16000, 9000, QRect(0, 0, 8000, 9000));
    const Json step = {{"index", 1}, {"timestamp", "2024-05-01T10:20:30"}, {"image", "step_0001.png"}};
    StepRow row(step, dir.path());
    for (auto* label : row.findChildren<QLabel*>()) {
        if (label->frameShape() != QFrame::Box) continue;
        ASSERT_EQ(label->pixmap().size(), QSize(240, 135));
        const QImage thumb = label->pixmap().toImage();
        EXPECT_EQ(thumb.pixelColor(10, 60), QColor(200, 30, 30));  // the left half
        EXPECT_EQ(thumb.pixelColor(230, 60), QColor(Qt::white));
    }
}

TEST(StepRow, ShowsTheRecord) {
    QTemporaryDir dir;
    QImage frame(1920, 1080, QImage::Format_RGB888);
    frame.fill(Qt::blue);
    ASSERT_TRUE(frame.save(dir.filePath("step_0003.png")));
    const Json step = {{"index", 3},
                       {"timestamp", "2024-05-01T10:20:30"},
                       {"image", "step_0003.png"},
                       {"comment", "checked the gauge"},
                       {"reason", "change"},
                       {"window", "Setup\n\nwizard"},
                       {"actions", {"1.  10:20:29  OK", "2.  10:20:30"}},
                       {"included", false}};
    StepRow row(step, dir.path());
    EXPECT_EQ(row.index, 3);
    EXPECT_FALSE(row.included());
    EXPECT_EQ(row.check->toolTip(), "Include this step in the report");
    const QStringList labels = label_texts(row);
    EXPECT_TRUE(labels.contains(
        QString::fromUtf8("<b>Step 3</b> &nbsp; 10:20:30 &nbsp; <span style='color:gray'>change</span>")));
    EXPECT_TRUE(labels.contains("Window: Setup wizard"));
    EXPECT_TRUE(labels.contains(QString::fromUtf8("Detected actions — edit or delete lines:")));
    EXPECT_EQ(row.actions_edit->toPlainText(), "1.  10:20:29  OK\n2.  10:20:30");
    EXPECT_EQ(row.actions_edit->height(), 74);
    EXPECT_EQ(row.comment_edit->toPlainText(), "checked the gauge");
    for (auto* label : row.findChildren<QLabel*>()) {
        if (label->frameShape() == QFrame::Box) {
            EXPECT_EQ(label->size(), QSize(240, 150));
            EXPECT_EQ(label->pixmap().size(), QSize(240, 135));
        }
    }
}

TEST(StepRow, MissingValuesTakeTheirDefaults) {
    const struct {
        Json step;
        QString time;
        bool window_line;
        bool ticked;
    } cases[] = {
        {{{"index", 1}, {"image", "x.png"}}, QString::fromUtf8("—"), false, true},
        {{{"index", 1}, {"image", "x.png"}, {"timestamp", "2024-05-01T"}, {"window", ""}},
         QString::fromUtf8("—"),
         false,
         true},
        {{{"index", 1}, {"image", "x.png"}, {"window", "   "}, {"included", true}}, QString::fromUtf8("—"), true, true},
    };
    for (const auto& c : cases) {
        StepRow row(c.step, "/nonexistent");
        EXPECT_EQ(row.included(), c.ticked);
        const QStringList labels = label_texts(row);
        EXPECT_TRUE(labels.contains(QString::fromUtf8("<b>Step 1</b> &nbsp; ") + c.time +
                                    " &nbsp; <span style='color:gray'></span>"));
        EXPECT_EQ(labels.contains("Window: "), c.window_line);
        EXPECT_TRUE(labels.contains("no image"));
        EXPECT_TRUE(row.actions_edit->toPlainText().isEmpty());
        EXPECT_EQ(row.actions_edit->placeholderText(), "No actions detected for this step");
    }
}

// Titles, times and reasons come from other programs and from session files: shown
// as they are, never read as markup (which could also load a picture from anywhere).
TEST(StepRow, OutsideTextsShowLiterally) {
    const Json step = {{"index", 2},
                       {"timestamp", "2024-05-01T<i>10:20</i>"},
                       {"image", "x.png"},
                       {"reason", "<img src=\"/etc/probe.png\">"},
                       {"window", "Using <b>bold</b> tags & <img src=x.png>"}};
    StepRow row(step, "/nonexistent");
    QLabel* heading = nullptr;
    QLabel* window = nullptr;
    for (auto* label : row.findChildren<QLabel*>()) {
        if (label->text().startsWith("<b>Step 2</b>")) heading = label;
        if (label->text().startsWith("Window: ")) window = label;
    }
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->textFormat(), Qt::RichText);
    EXPECT_EQ(heading->text(),
              "<b>Step 2</b> &nbsp; &lt;i&gt;10:20&lt;/i&gt; &nbsp; <span style='color:gray'>"
              "&lt;img src=&quot;/etc/probe.png&quot;&gt;</span>");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->text(), "Window: Using <b>bold</b> tags & <img src=x.png>");
}

// Only a bare PNG file inside the session folder becomes a thumbnail; every other name
// or file shows "no image" at once (a pipe must not stop the window).
TEST(StepRow, ThumbnailsOnlyFromPngFilesInTheFolder) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("session");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(tmp.filePath("outside.png")));
    ASSERT_TRUE(picture.save(QDir(folder).filePath("good.png")));
    ASSERT_TRUE(picture.save(QDir(folder).filePath("bitmap.png"), "BMP"));
    if (velmar::test::POSIX_FILES) {
        ASSERT_TRUE(velmar::test::make_fifo(QDir(folder).filePath("fifo.png")));
    }
    ASSERT_TRUE(QFile::link(tmp.filePath("outside.png"), QDir(folder).filePath("link.png")));
    const struct {
        QString image;
        bool shown;
    } cases[] = {
        {"good.png", true},    {"../outside.png", false}, {tmp.filePath("outside.png"), false}, {"link.png", false},
        {"bitmap.png", false}, {"fifo.png", false},       {"//server/share/x.png", false},      {"C:x.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        StepRow row(Json{{"index", 1}, {"image", c.image.toStdString()}}, folder);
        for (auto* label : row.findChildren<QLabel*>()) {
            if (label->frameShape() != QFrame::Box) continue;
            EXPECT_EQ(!label->pixmap().isNull(), c.shown);
            EXPECT_EQ(label->text() == "no image", !c.shown);
        }
    }
}

// The threads making thumbnails share a memory budget: whatever becomes of a frame, what
// it took is given back, or the next review's threads would wait for ever.
TEST(StepRow, AThumbnailGivesBackTheMemoryItTook) {
    QTemporaryDir dir;
    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(dir.filePath("good.png")));
    velmar::test::write_big_png(dir.filePath("large.png"), 8000, 4500, QRect(10, 10, 100, 100));
    QFile garbage(dir.filePath("garbage.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture");
    garbage.close();
    QSemaphore budget(detail::THUMBNAIL_MEMORY_MIB);
    for (const char* name : {"good.png", "large.png", "garbage.png", "missing.png"}) {
        const QImage thumb = detail::load_thumbnail(Json{{"index", 1}, {"image", name}}, dir.path(), &budget);
        EXPECT_EQ(thumb.isNull(), QByteArray(name) == "garbage.png" || QByteArray(name) == "missing.png") << name;
        EXPECT_EQ(budget.available(), detail::THUMBNAIL_MEMORY_MIB) << name;
    }
}

TEST(StepRow, EditsComeBackTrimmed) {
    StepRow row(Json{{"index", 7}, {"image", "x.png"}}, "/nonexistent");
    row.actions_edit->setPlainText("  1.  10:00:00  OK  \n\n   \n2.  10:00:01\r\n");
    row.comment_edit->setPlainText("  two\nlines \n");
    const StepEdit edit = row.to_dict();
    EXPECT_EQ(edit.index, 7);
    EXPECT_EQ(edit.actions, (QStringList{"1.  10:00:00  OK", "2.  10:00:01"}));
    EXPECT_EQ(edit.comment, "two\nlines");
    row.actions_edit->clear();
    row.comment_edit->setPlainText(" \t ");
    EXPECT_TRUE(row.to_dict().actions.isEmpty());
    EXPECT_TRUE(row.to_dict().comment.isEmpty());

    QSignalSpy toggled(row.check, &QCheckBox::toggled);
    row.set_included(true);  // already ticked
    EXPECT_EQ(toggled.count(), 0);
    row.set_included(false);
    EXPECT_EQ(toggled.count(), 1);
}

// The thumbnail box of a row.
const QLabel* thumbnail_of(const StepRow& row) {
    for (const auto* label : row.findChildren<QLabel*>())
        if (label->frameShape() == QFrame::Box) return label;
    return nullptr;
}

StepRecords records(const QList<std::pair<int, bool>>& steps) {
    StepRecords list;
    for (auto [index, included] : steps)
        list.append(Json{{"index", index}, {"image", "x.png"}, {"included", included}});
    return list;
}

TEST(ReviewDialog, SummaryFollowsTheTicks) {
    QList<std::pair<int, bool>> twelve;
    for (int i = 1; i <= 12; ++i) twelve.append({i, true});
    ReviewDialog d("/nonexistent", records(twelve), SessionMeta{{"object", "W"}, {"device", "D"}, {"operator", "O"}});
    EXPECT_EQ(d.windowTitle(), "Review report");
    EXPECT_EQ(d.summary->text(), "12 of 12 step(s) will be included.");
    EXPECT_TRUE(d.create->isEnabled());
    EXPECT_TRUE(d.ed_note->text().isEmpty());
    EXPECT_EQ(d.ed_note->placeholderText(), "Optional note for the title page");
    EXPECT_FALSE(d.chk_compress->isChecked());

    QPushButton *check_all = nullptr, *uncheck_all = nullptr;
    for (auto* b : d.findChildren<QPushButton*>()) {
        if (b->text() == "Check all") check_all = b;
        if (b->text() == "Uncheck all") uncheck_all = b;
    }
    ASSERT_TRUE(check_all && uncheck_all);
    uncheck_all->click();
    EXPECT_EQ(d.summary->text(), "0 of 12 step(s) will be included.");
    EXPECT_FALSE(d.create->isEnabled());
    d.row_widget(4)->check->click();
    EXPECT_EQ(d.summary->text(), "1 of 12 step(s) will be included.");
    EXPECT_TRUE(d.create->isEnabled());
    check_all->click();
    EXPECT_EQ(d.summary->text(), "12 of 12 step(s) will be included.");
}

TEST(ReviewDialog, SelectionInDisplayOrderAndTrimmedHeader) {
    ReviewDialog d("/nonexistent", records({{5, true}, {2, false}, {3, true}}),
                   SessionMeta{{"object", " Well 7 "}, {"device", "Gauge"}, {"note", "earlier"}, {"extra", "x"}});
    EXPECT_EQ(d.summary->text(), "2 of 3 step(s) will be included.");
    EXPECT_EQ(d.selected_indices(), (QList<qint64>{5, 3}));
    d.row_widget(2)->comment_edit->setPlainText(" fine ");
    const QList<StepEdit> selection = d.selection();
    ASSERT_EQ(selection.size(), 2);
    EXPECT_EQ(selection[0].index, 5);
    EXPECT_EQ(selection[1].comment, "fine");
    EXPECT_EQ(d.ed_object->text(), " Well 7 ");
    EXPECT_EQ(d.ed_note->text(), "earlier");
    EXPECT_EQ(d.meta().dump(), R"({"object":"Well 7","device":"Gauge","operator":"","note":"earlier"})");
    d.chk_compress->setChecked(true);
    EXPECT_TRUE(d.compress());
    bool intro = false;
    for (auto* label : d.findChildren<QLabel*>()) {
        if (label->text().startsWith("<b>3 step(s) captured.</b> Uncheck anything")) intro = true;
    }
    EXPECT_TRUE(intro);
}

TEST(ReviewDialog, NothingTickedOrNoStepsDisablesCreate) {
    ReviewDialog none("/nonexistent", records({{1, false}, {2, false}}));
    EXPECT_FALSE(none.create->isEnabled());
    ReviewDialog empty("/nonexistent", {});
    EXPECT_EQ(empty.summary->text(), "0 of 0 step(s) will be included.");
    EXPECT_FALSE(empty.create->isEnabled());
    EXPECT_EQ(empty.meta().dump(), R"({"object":"","device":"","operator":"","note":""})");
}

// Thumbnails decoded ahead of the rows, several at once, are the pictures each row
// shows: every row its own frame, in record order, and "no image" for a missing file
// or one that is not a picture.
TEST(ReviewDialog, EveryRowShowsItsOwnFrame) {
    QTemporaryDir dir;
    StepRecords steps;
    QList<QImage> expected;  // null: "no image"
    for (int i = 1; i <= 20; ++i) {
        const QString name = QStringLiteral("step_%1.png").arg(i);
        if (i % 7 == 0) {
            QFile garbage(dir.filePath(name));
            ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
            garbage.write("not a picture");
            expected.append(QImage());
        } else if (i % 5 == 0) {
            expected.append(QImage());  // no file at all
        } else {
            QImage frame(400 + 10 * i, 300, QImage::Format_RGB888);
            frame.fill(QColor::fromHsv(i * 17, 200, 200));
            for (int y = 0; y < 300; y += 10) frame.setPixelColor(i * 3 % 400, y, Qt::black);
            ASSERT_TRUE(frame.save(dir.filePath(name)));
            QPixmap straight;
            ASSERT_TRUE(straight.load(dir.filePath(name)));
            expected.append(straight.scaled(240, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage());
        }
        steps.append(Json{{"index", i}, {"image", name.toStdString()}});
    }
    ReviewDialog dialog(dir.path(), steps);
    ASSERT_EQ(dialog.row_count(), 20);
    for (int i = 0; i < 20; ++i) {
        const StepRow* row = dialog.row_widget(i);
        EXPECT_EQ(row->index, i + 1);
        const QLabel* thumb = thumbnail_of(*row);
        ASSERT_NE(thumb, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.thumbnails_pending() == 0; }, 10000))
            << "row " << i + 1 << " still waits for its thumbnail";
        if (expected[i].isNull()) {
            EXPECT_EQ(thumb->text(), "no image") << i + 1;
        } else {
            EXPECT_EQ(thumb->pixmap().toImage(), expected[i]) << i + 1;
        }
    }
}

// Rows have widgets only while in view; what the operator did to a row stays with
// that row when its widgets go to another, and reaches the selection either way.
TEST(ReviewDialog, EachRowKeepsItsOwnChoicesOutOfView) {
    StepRecords steps;
    for (int i = 1; i <= 300; ++i) {
        steps.append(Json{{"index", i % 2 ? 1 : i},  // step numbers may repeat: a tick still belongs to its row
                          {"image", "x.png"},
                          {"comment", "note " + std::to_string(i)},
                          {"actions", {"1.  10:00:00  Apply"}},
                          {"window", i % 3 ? "Setup" : ""}});
    }
    ReviewDialog d("/nonexistent", steps);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_LT(d.findChildren<StepRow*>().size(), 40);  // not one per step

    StepRow* first = d.row_widget(0);
    first->comment_edit->setPlainText("typed here");
    StepRow* third = d.row_widget(2);
    third->set_included(false);
    StepRow* last = d.row_widget(299);
    EXPECT_EQ(last->index, 300);
    EXPECT_EQ(last->comment(), "note 300");
    last->actions_edit->setPlainText("  2.  10:00:01  OK \n\n");
    d.row_widget(150);
    EXPECT_EQ(d.summary->text(), "299 of 300 step(s) will be included.");

    const QList<StepEdit> selection = d.selection();
    ASSERT_EQ(selection.size(), 299);
    EXPECT_EQ(selection[0], (StepEdit{1, "typed here", {"1.  10:00:00  Apply"}}));
    EXPECT_EQ(selection[1], (StepEdit{2, "note 2", {"1.  10:00:00  Apply"}}));
    EXPECT_EQ(selection[2], (StepEdit{4, "note 4", {"1.  10:00:00  Apply"}}));  // the third row is out
    EXPECT_EQ(selection[298], (StepEdit{300, "note 300", {"2.  10:00:01  OK"}}));

    // Back in view, each row shows its own state again.
    EXPECT_EQ(d.row_widget(0)->comment(), "typed here");
    EXPECT_TRUE(d.row_widget(0)->included());
    EXPECT_FALSE(d.row_widget(2)->included());
    EXPECT_TRUE(d.row_widget(4)->included());
    EXPECT_EQ(d.row_widget(299)->actions(), QStringList{"2.  10:00:01  OK"});

    // "Uncheck all" reaches the rows out of view as well; one tick then counts.
    QPushButton* uncheck_all = nullptr;
    for (auto* b : d.findChildren<QPushButton*>())
        if (b->text() == "Uncheck all") uncheck_all = b;
    ASSERT_NE(uncheck_all, nullptr);
    uncheck_all->click();
    EXPECT_TRUE(d.selection().isEmpty());
    EXPECT_FALSE(d.row_widget(120)->included());
    d.row_widget(200)->check->click();
    EXPECT_EQ(d.summary->text(), "1 of 300 step(s) will be included.");
    EXPECT_EQ(d.selected_indices(), QList<qint64>{1});  // row 201 is numbered 1
    EXPECT_TRUE(d.create->isEnabled());
}

// A text from outside pasted into an editor: a log of 156,000 characters, in lines.
QString pasted_log() {
    QString log;
    for (int i = 0; log.size() < 156000; ++i)
        log += QStringLiteral("2026-12-17 10:%1 INFO tool string PCT-4410: gauge range set\n")
                   .arg(i % 60, 2, 10, QChar('0'));
    log.truncate(156000);
    return log;
}

// Pastes `text` at the end of `editor`, then types a few more characters and a line break.
void paste_and_type(QPlainTextEdit* editor, const QString& text) {
    QApplication::clipboard()->setText(text);
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::End);
    editor->paste();
    QTest::keyClicks(editor, "more");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "x");
}
void paste_and_type(QLineEdit* editor, const QString& text) {
    QApplication::clipboard()->setText(text);
    editor->setFocus(Qt::OtherFocusReason);
    editor->end(false);
    editor->paste();
    QTest::keyClicks(editor, "more");
}

// Every editor of the review filled past its end with a pasted log and typing: each stops
// at its limit and says so; a step's texts together stay within what the session file
// reads back, also beside a long window title and action lines recorded near that bound;
// texts the session brings longer than an editor's limit stay whole. The session
// written from the review's edits, as the report does, opens again with every edit.
TEST(ReviewDialog, EditsUpToTheEditorsLimitsAreReadBack) {
    QTemporaryDir base;
    const QString kept_device(40000, QLatin1Char('d'));  // longer than an editor takes, within the header's bound
    Session recorded = Session::create(base.path(),
                                       SessionMeta{{"object", "Well 7"}, {"device", kept_device.toStdString()}});
    QImage frame(64, 48, QImage::Format_RGB888);
    frame.fill(Qt::gray);
    QStringList near_bound;  // action lines of 125,000 characters
    for (int i = 0; i < 1250; ++i) near_bound << QString(100, QChar('a' + i % 26));
    const QString kept_comment(20000, QLatin1Char('c'));
    recorded.add_frame(frame, "change", "", "Setup", {"1.  10:00:00  Apply"});
    recorded.add_frame(frame, "action", "", QString(2000, QLatin1Char('w')), near_bound);
    recorded.add_frame(frame, "change", kept_comment, "Setup", {});
    recorded.save();

    Session session = Session::load(recorded.directory);
    StepRecords records;
    for (const Step& step : session.steps) records.append(step.to_dict());
    const QString log = pasted_log();
    QList<StepEdit> selection;
    SessionMeta edited;
    {
        ReviewDialog d(session.directory, records, session.meta);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        for (int i = 0; i < 3; ++i) {
            StepRow* row = d.row_widget(i);
            paste_and_type(row->actions_edit, log);
            paste_and_type(row->comment_edit, log);
        }
        for (QLineEdit* edit : {d.ed_object, d.ed_device, d.ed_operator, d.ed_note}) paste_and_type(edit, log);
        EXPECT_EQ(QToolTip::text(), "Full. Holds at most 4096 characters.");

        StepRow* row = d.row_widget(0);
        EXPECT_EQ(row->actions_edit->length(), detail::ACTION_LINES_LIMIT);
        EXPECT_EQ(row->comment_edit->length(), detail::COMMENT_LIMIT);
        EXPECT_EQ(row->comment_edit->toolTip(), "Holds at most 8192 characters.");
        EXPECT_TRUE(row->comment_edit->toPlainText().startsWith(log.left(100)));
        row = d.row_widget(1);
        EXPECT_EQ(row->actions_edit->length(), 125000);  // it has no room left for more
        const Step& second = session.steps[1];
        EXPECT_EQ(row->comment_edit->length(), STEP_TEXT_LIMIT - 125000 - second.window.size() -
                                                   second.timestamp.size() - second.image.size() -
                                                   second.reason.size());
        row = d.row_widget(2);
        EXPECT_EQ(row->comment(), kept_comment);
        for (const QLineEdit* edit : {d.ed_object, d.ed_operator, d.ed_note})
            EXPECT_EQ(edit->text().size(), detail::TITLE_VALUE_LIMIT);
        EXPECT_EQ(d.ed_device->text(), kept_device);
        selection = d.selection();
        edited = d.meta();
    }
    ASSERT_EQ(selection.size(), 3);
    for (const auto& [key, value] : edited.items()) session.meta[key] = value;
    for (const StepEdit& edit : selection) session.apply_edits(edit.index, edit.comment, edit.actions);
    session.save();

    Session reopened;
    ASSERT_NO_THROW(reopened = Session::load(session.directory));
    ASSERT_EQ(reopened.steps.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reopened.steps[i].comment, selection[i].comment) << i + 1;
        EXPECT_EQ(reopened.steps[i].actions, selection[i].actions) << i + 1;
    }
    EXPECT_EQ(reopened.meta, session.meta);
    EXPECT_EQ(reopened.meta["device"], kept_device.toStdString());
}

// A full editor takes no key that would add to it, however the key adds; what removes or
// replaces text still works.
TEST(StepRow, AFullEditorTakesNoMoreKeys) {
    const QString face = QString::fromUtf8("\U0001F600");  // two UTF-16 units, as the session file counts
    const Json step = {{"index", 1},
                       {"timestamp", "2024-05-01T10:20:30"},
                       {"image", "x.png"},
                       {"comment", std::string(detail::COMMENT_LIMIT - 1, 'c')},
                       {"actions", {std::string(detail::ACTION_LINES_LIMIT, 'a')}}};
    StepRow row(step, QImage());
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    } keys[] = {
        {Qt::Key_X, Qt::NoModifier, "x"},
        {Qt::Key_X, Qt::ShiftModifier, "X"},
        {Qt::Key_At, Qt::ControlModifier | Qt::AltModifier, "@"},  // AltGr on Windows
        {Qt::Key_Tab, Qt::NoModifier, "\t"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        {Qt::Key_Return, Qt::ShiftModifier, "\r"},
        {Qt::Key_Return, Qt::ControlModifier, "\r"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r"},
        {Qt::Key_unknown, Qt::NoModifier, face},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(QString::number(k.key, 16).toStdString() + " " + QString::number(k.modifiers, 16).toStdString());
        row.show_record(step);
        // The comment has room for one unit: a key that adds one goes in, the next is refused.
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        row.comment_edit->setFocus();
        row.comment_edit->moveCursor(QTextCursor::End);
        QApplication::sendEvent(row.comment_edit, &press);
        QApplication::sendEvent(row.comment_edit, &press);
        const bool adds = k.text != face && k.modifiers != Qt::ControlModifier;  // Ctrl+Return adds nothing
        EXPECT_EQ(row.comment_edit->length(), detail::COMMENT_LIMIT - (adds ? 0 : 1));
        // The action lines are full; a new line of nothing may start.
        row.actions_edit->setFocus();
        row.actions_edit->moveCursor(QTextCursor::End);
        QApplication::sendEvent(row.actions_edit, &press);
        EXPECT_EQ(row.actions_edit->length(), detail::ACTION_LINES_LIMIT);
    }
    // Deleting and replacing still work.
    row.comment_edit->selectAll();
    QTest::keyClicks(row.comment_edit, "short");
    EXPECT_EQ(row.comment(), "short");
    row.actions_edit->moveCursor(QTextCursor::End);
    QTest::keyClick(row.actions_edit, Qt::Key_Backspace);
    EXPECT_EQ(row.actions_edit->length(), detail::ACTION_LINES_LIMIT - 1);
}

// The step list itself: the dialog's scroll area, not an editor's.
QAbstractScrollArea* step_list(const ReviewDialog& d) {
    for (auto* area : d.findChildren<QAbstractScrollArea*>(Qt::FindDirectChildrenOnly)) return area;
    return nullptr;
}

// The row widgets the list shows that its bottom edge cuts, top first.
StepRow* cut_row(QAbstractScrollArea& list) {
    const int bottom = list.viewport()->height();
    for (auto* row : list.viewport()->findChildren<StepRow*>()) {
        if (row->isVisible() && row->geometry().top() < bottom && row->geometry().bottom() >= bottom) return row;
    }
    return nullptr;
}

// A click on the box of the row the list's bottom edge cuts ticks it off where it was
// pressed, and leaves the list where it is; Tab into such a row brings all of it into view.
TEST(ReviewDialog, TheBoxOfARowShownInPartTakesTheClick) {
    StepRecords steps;
    for (int i = 1; i <= 30; ++i) steps.append(Json{{"index", i}, {"image", "x.png"}, {"comment", "c"}});
    ReviewDialog d("/nonexistent", steps);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QAbstractScrollArea* list = step_list(d);
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(2 * list->viewport()->height());  // room to move either way
    for (const int shown : {40, 90}) {              // px of the row in view: its box only, and more
        SCOPED_TRACE(shown);
        StepRow* row = cut_row(*list);
        ASSERT_NE(row, nullptr);
        bar->setValue(bar->value() + row->geometry().top() - (list->viewport()->height() - shown));
        row = cut_row(*list);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->geometry().top(), list->viewport()->height() - shown);
        const qint64 index = row->index;
        const int before = bar->value();
        const QPoint at = row->check->mapTo(&d, row->check->rect().center());
        QTest::mouseClick(d.windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(d.selected_indices().contains(index)) << "step " << index << " is still ticked";
        EXPECT_EQ(bar->value(), before);
        QTest::mouseClick(d.windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(d.selected_indices().contains(index)) << "step " << index << " is not ticked again";
        EXPECT_EQ(d.summary->text(), "30 of 30 step(s) will be included.");
    }
    // The box taking the focus as Tab gives it (an editor keeps its Tab key) shows all of the row.
    StepRow* row = cut_row(*list);
    ASSERT_NE(row, nullptr);
    const qint64 index = row->index;
    // Focus arrives only in the active window; on a shared desktop another program's may be.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 15000)) << "the dialog did not become the active window";
    d.chk_compress->setFocus(Qt::OtherFocusReason);  // the clicks left it on the box
    row->check->setFocus(Qt::TabFocusReason);
    StepRow* focused = nullptr;
    for (auto* r : list->viewport()->findChildren<StepRow*>())
        if (r->isVisible() && r->isAncestorOf(d.focusWidget())) focused = r;
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->index, index);
    EXPECT_LE(focused->geometry().bottom(), list->viewport()->height());
    EXPECT_GE(focused->geometry().top(), 0);
}

// Opening a long review decodes the frames of the rows in view, not of every step.
TEST(ReviewDialog, OnlyTheRowsInViewAreDecoded) {
    QTemporaryDir dir;
    StepRecords steps;
    for (int i = 1; i <= 500; ++i) steps.append(Json{{"index", i}, {"image", "step_" + std::to_string(i) + ".png"}});
    ReviewDialog d(dir.path(), steps);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.thumbnails_pending() == 0; }, 10000));
    const int widgets = int(d.findChildren<StepRow*>().size());
    EXPECT_GT(d.thumbnails_decoded(), 0);
    EXPECT_LE(d.thumbnails_decoded(), widgets);
    EXPECT_LT(widgets, 40);
}

// Many steps naming one frame file cost one decoding for the whole review.
TEST(ReviewDialog, AFrameNamedByManyStepsIsDecodedOnce) {
    QTemporaryDir dir;
    QImage frame(800, 600, QImage::Format_RGB888);
    frame.fill(Qt::darkCyan);
    ASSERT_TRUE(frame.save(dir.filePath("same.png")));
    StepRecords steps;
    for (int i = 1; i <= 40; ++i) steps.append(Json{{"index", i}, {"image", i == 40 ? "other.png" : "same.png"}});
    ReviewDialog d(dir.path(), steps);
    d.show();
    for (int i = 0; i < 40; ++i) {
        const StepRow* row = d.row_widget(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.thumbnails_pending() == 0; }, 10000))
            << "row " << i + 1 << " still waits for its thumbnail";
        const QLabel* thumb = thumbnail_of(*row);
        EXPECT_EQ(thumb->pixmap().isNull(), i == 39) << i + 1;
    }
    EXPECT_EQ(d.thumbnails_decoded(), 2);
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_widget_tests(argc, argv); }
