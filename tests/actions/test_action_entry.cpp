#include "velmar/actions/action_entry.h"

#include <gtest/gtest.h>

using velmar::ActionEntry;
using velmar::format_actions;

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

}  // namespace
