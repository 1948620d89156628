#include "velmar/ui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/file_checks.h"
#include "support/widget_tests.h"

using velmar::CaptureTrigger;
using velmar::PageOrientation;
using velmar::Settings;
using velmar::SettingsDialog;
using velmar::test::windows_form;

namespace {

Settings opening() {
    Settings s;
    s.tick_seconds = 2.5;
    s.hide_desktop = false;
    s.window_state = QStringLiteral("AdnQywADAAAAAA==");
    s.last_source = QStringLiteral("window:Setup");
    s.out_dir = windows_form("/data/sessions");  // as a repaired record holds it
    return s;
}

TEST(SettingsDialog, ShowsItsRowsTextsAndTooltips) {
    SettingsDialog d(opening());
    EXPECT_EQ(d.windowTitle(), "Settings");
    EXPECT_EQ(d.minimumWidth(), 420);
    ASSERT_EQ(d.cmb_trigger->count(), 2);
    EXPECT_EQ(d.cmb_trigger->itemText(1), "Operator actions");
    EXPECT_EQ(d.cmb_trigger->itemData(1), "action");
    ASSERT_EQ(d.cmb_sensitivity->count(), 5);
    EXPECT_EQ(d.cmb_sensitivity->itemText(0), QString::fromUtf8("Maximum — a checkbox or a toggle"));
    EXPECT_EQ(d.cmb_sensitivity->itemData(4).toLongLong(), 100000);
    EXPECT_EQ(d.cmb_orientation->itemText(1), "Portrait");
    EXPECT_EQ(d.cmb_orientation->toolTip(), "Page orientation of the generated PDF report.");
    EXPECT_TRUE(d.cmb_trigger->toolTip().startsWith("What makes Velmar save a frame.\n\nScreen changes"));
    EXPECT_TRUE(d.cmb_trigger->toolTip().contains("a live chart or a moving reading -- where"));
    EXPECT_TRUE(d.cmb_sensitivity->toolTip().endsWith("while a step that was never captured cannot be recovered."));
    EXPECT_EQ(d.chk_actions->text(), "Detect actions (clicked buttons, window titles)");

    auto* form = d.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* item = form->itemAt(row, QFormLayout::LabelRole);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        labels << (label ? label->text() : QString());
    }
    EXPECT_EQ(labels, (QStringList{"Capture on:", "Sensitivity:", "Report page:", "Sessions folder:", ""}));
    QPushButton* dots = nullptr;
    for (auto* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QString(QChar(0x2026))) dots = b;
    }
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->minimumWidth(), 30);
    EXPECT_EQ(dots->maximumWidth(), 30);
}

TEST(SettingsDialog, OkWithoutChangesGivesTheOpeningValueBack) {
    Settings s = opening();
    s.page_orientation = PageOrientation::portrait;
    s.min_changed_pixels = 8000;
    s.detect_actions = false;
    SettingsDialog d(s);
    EXPECT_EQ(d.cmb_orientation->currentText(), "Portrait");
    EXPECT_EQ(d.values(), s);
}

TEST(SettingsDialog, AnActionTriggerForcesDetectionAndFreezesTheSensitivity) {
    Settings s = opening();
    s.capture_trigger = CaptureTrigger::action;
    s.detect_actions = false;
    s.min_changed_pixels = 1000;
    SettingsDialog d(s);
    EXPECT_TRUE(d.chk_actions->isChecked());
    EXPECT_FALSE(d.chk_actions->isEnabled());
    EXPECT_FALSE(d.cmb_sensitivity->isEnabled());
    EXPECT_TRUE(d.values().detect_actions);
    EXPECT_EQ(d.values().min_changed_pixels, 1000);  // also while disabled

    // Back to screen changes: both enabled again, the box stays ticked.
    d.cmb_trigger->setCurrentIndex(0);
    EXPECT_TRUE(d.chk_actions->isEnabled());
    EXPECT_TRUE(d.cmb_sensitivity->isEnabled());
    EXPECT_TRUE(d.chk_actions->isChecked());
    EXPECT_EQ(d.values().capture_trigger, CaptureTrigger::change);

    d.chk_actions->setChecked(false);
    d.cmb_trigger->setCurrentIndex(1);
    EXPECT_TRUE(d.chk_actions->isChecked());
    EXPECT_EQ(d.values().capture_trigger, CaptureTrigger::action);
}

TEST(SettingsDialog, StoredValuesThatMatchNoItem) {
    Settings s = opening();
    s.min_changed_pixels = 500;
    SettingsDialog d(s);
    EXPECT_EQ(d.cmb_sensitivity->currentText(), QString::fromUtf8("High — a button or a value"));
    EXPECT_EQ(d.values().min_changed_pixels, 120);
    EXPECT_EQ(d.values().page_orientation, PageOrientation::landscape);
    EXPECT_EQ(d.values().capture_trigger, CaptureTrigger::change);
}

TEST(SettingsDialog, FolderTextIsTrimmedOrFallsBackToTheDefault) {
    const struct {
        QString typed;
        QString expected;
    } cases[] = {
        // On Windows the folder goes on in Windows form, however it was typed.
        {"  /srv/velmar sessions \t", windows_form("/srv/velmar sessions")},
        {"   ", velmar::default_out_dir()},
        {"", velmar::default_out_dir()},
        {QString::fromUtf8("\u001f/x\u2028"), windows_form("/x")},
        {"C:/work/sessions", windows_form("C:/work/sessions")},
    };
    for (const auto& c : cases) {
        SettingsDialog d(opening());
        d.ed_outdir->setText(c.typed);
        const Settings v = d.values();
        EXPECT_EQ(v.out_dir, c.expected) << c.typed.toStdString();
        EXPECT_EQ(v.tick_seconds, 2.5);
        EXPECT_FALSE(v.hide_desktop);
        EXPECT_EQ(v.window_state, "AdnQywADAAAAAA==");
        EXPECT_EQ(v.last_source, "window:Setup");
    }
}

// Clicks "…" and lets `answer` handle the folder picker once it is up.
void browse_with(SettingsDialog& d, const std::function<void(QFileDialog*)>& answer) {
    QPushButton* dots = nullptr;
    for (auto* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QString(QChar(0x2026))) dots = b;
    }
    ASSERT_NE(dots, nullptr);
    bool answered = false;
    std::function<void()> poll = [&] {
        if (auto* picker = d.findChild<QFileDialog*>(); picker && picker->isVisible()) {
            answered = true;
            answer(picker);
            return;
        }
        QTimer::singleShot(10, poll);
    };
    QTimer::singleShot(0, poll);
    dots->click();
    EXPECT_TRUE(answered);
}

TEST(SettingsDialog, FolderPickerCancelKeepsTheTextAndAChoiceReplacesIt) {
    QTemporaryDir tmp;
    SettingsDialog d(opening());
    d.ed_outdir->setText(" /data/sessions ");

    browse_with(d, [](QFileDialog* picker) {
        EXPECT_EQ(picker->windowTitle(), "Sessions folder");
        picker->reject();
    });
    EXPECT_EQ(d.ed_outdir->text(), " /data/sessions ");

    browse_with(d, [&](QFileDialog* picker) {
        picker->setDirectory(tmp.path());
        picker->selectFile(tmp.path());
        static_cast<QDialog*>(picker)->accept();
    });
    EXPECT_EQ(QDir(d.ed_outdir->text()).canonicalPath(), QDir(tmp.path()).canonicalPath());
    // The picker's choice in Windows form, in the field and so in the settings file.
    EXPECT_EQ(d.ed_outdir->text(), windows_form(d.ed_outdir->text()));
    EXPECT_EQ(d.values().out_dir, d.ed_outdir->text());
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_widget_tests(argc, argv); }
