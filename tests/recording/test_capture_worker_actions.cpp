#include "velmar/recording/capture_worker.h"

#include <gtest/gtest.h>

#include <climits>

using velmar::ActionEntry;
using velmar::format_actions;
using velmar::to_frame;

namespace {

const ActionEntry E{"09:41:07", "Save", "Setup", {640, 300}};
const QString DASH_NOTE = QStringLiteral("  \u2014  window ");

TEST(FormatActions, NumbersOneLinePerEntry) {
    EXPECT_EQ(format_actions({E}, "Setup"), QStringList{"1.  09:41:07  Save"});
    EXPECT_EQ(format_actions({E}, "Setup", 4), QStringList{"4.  09:41:07  Save"});
    EXPECT_EQ(format_actions({E, {"09:41:09", "", "", {}}}, "Setup", 4),
              (QStringList{"4.  09:41:07  Save", "5.  09:41:09"}));
    EXPECT_TRUE(format_actions({}, "Setup", 7).isEmpty());
    EXPECT_EQ(format_actions({{"09:41:07", "   ", "", {}}}, ""), QStringList{"1.  09:41:07     "});
}

TEST(FormatActions, NotesAClickInAnotherWindow) {
    const QString noted = "1.  09:41:07  Save" + DASH_NOTE + "\"Setup\"";
    const struct {
        QString entry_window;
        QString step_window;
        QString expected;
    } cases[] = {
        {"Setup", "Tool Options", noted},
        {"Setup", "", noted},
        {"Setup", QString(), noted},
        {" Setup ", "Setup", "1.  09:41:07  Save"},
        {"Setup", "\tSetup\n", "1.  09:41:07  Save"},
        {" Setup ", "Other", "1.  09:41:07  Save" + DASH_NOTE + "\" Setup \""},
        {"setup", "Setup", "1.  09:41:07  Save" + DASH_NOTE + "\"setup\""},
        {"", "Setup", "1.  09:41:07  Save"},
    };
    for (const auto& c : cases) {
        ActionEntry e = E;
        e.window = c.entry_window;
        EXPECT_EQ(format_actions({e}, c.step_window), QStringList{c.expected})
            << c.entry_window.toStdString() << " / " << c.step_window.toStdString();
    }
}

// The tracker collapses and shortens window titles; the step keeps the full title.
TEST(FormatActions, AShortenedTitleOfTheStepWindowIsTheSameWindow) {
    const QString full = "Configurator  -  " + QString(70, 'x');
    ActionEntry e = E;
    e.window = QString("Configurator - " + QString(70, 'x')).left(59) + QChar(0x2026);
    EXPECT_EQ(format_actions({e}, full), QStringList{"1.  09:41:07  Save"});
    EXPECT_EQ(format_actions({e}, "Configurator - other").front().count(DASH_NOTE), 1);
}

TEST(ToFrame, KeepsPointsOnTheFrameOnly) {
    const QSize hd(1920, 1080);
    EXPECT_EQ(to_frame({640, 300}, {0, 0}, hd), QPoint(640, 300));
    EXPECT_EQ(to_frame({0, 0}, {0, 0}, hd), QPoint(0, 0));
    EXPECT_EQ(to_frame({1919, 1079}, {0, 0}, hd), QPoint(1919, 1079));
    EXPECT_EQ(to_frame({1920, 300}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({640, 1080}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({-1, 5}, {0, 0}, hd), std::nullopt);
    EXPECT_EQ(to_frame({-1500, 200}, {-1920, 0}, hd), QPoint(420, 200));
    EXPECT_EQ(to_frame({0, 0}, {0, 0}, QSize(0, 0)), std::nullopt);
    EXPECT_EQ(to_frame({INT_MIN, 0}, {INT_MAX, 0}, hd), std::nullopt);
}

}  // namespace
