#include "velmar/ui/settings_dialog.h"

#include "velmar/common/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmar {

namespace {

const char* const TRIGGER_TIP =
    "What makes Velmar save a frame.\n\n"
    "Screen changes suits a configurator that sits still between steps. Operator actions suits a "
    "panel that redraws by itself -- a live chart or a moving reading -- where waiting for the "
    "screen to change would save a frame every few seconds and none of them would mark anything "
    "the operator did.\n\n"
    "Operator actions needs Detect actions, and uses it as the trigger: a frame is saved just "
    "after each click.";

const char* const SENSITIVITY_TIP =
    "How much of the screen has to change before a frame is saved. Each setting is named by the "
    "smallest thing it still catches.\n\n"
    "High is the default. Maximum also catches a bare tick mark, but a panel whose readings move "
    "by themselves will then save a frame almost every check; Minimum saves one only when the "
    "screen changes wholesale.\n\n"
    "When unsure, err towards the sensitive end: extra pages are dropped in the review step in "
    "one click, while a step that was never captured cannot be recovered.";

// Selects the item whose data equals `value`; returns false (and changes nothing) when none does.
bool select_data(QComboBox* box, const QVariant& value) {
    const int i = box->findData(value, Qt::UserRole, Qt::MatchExactly);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

}  // namespace

SettingsDialog::SettingsDialog(const Settings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    cmb_trigger = new QComboBox(this);
    for (const CaptureTriggerEntry& t : CAPTURE_TRIGGERS) {
        cmb_trigger->addItem(QString::fromUtf8(t.label), QString::fromUtf8(t.code));
    }
    if (!select_data(cmb_trigger, trigger_code(settings.capture_trigger))) cmb_trigger->setCurrentIndex(0);
    cmb_trigger->setToolTip(QString::fromUtf8(TRIGGER_TIP));
    // Connected only now, so that choosing the opening item does not run the slot.
    connect(cmb_trigger, &QComboBox::currentIndexChanged, this, &SettingsDialog::trigger_changed);

    cmb_sensitivity = new QComboBox(this);
    for (const SensitivityLevel& level : SENSITIVITY_LEVELS) {
        cmb_sensitivity->addItem(QString::fromUtf8(level.label), QVariant::fromValue(level.min_changed_pixels));
    }
    if (!select_data(cmb_sensitivity, QVariant::fromValue(settings.min_changed_pixels)) &&
        !select_data(cmb_sensitivity, QVariant::fromValue(DEFAULT_SENSITIVITY))) {
        cmb_sensitivity->setCurrentIndex(0);
    }
    cmb_sensitivity->setToolTip(QString::fromUtf8(SENSITIVITY_TIP));

    cmb_orientation = new QComboBox(this);
    cmb_orientation->addItem(QStringLiteral("Landscape"), QStringLiteral("landscape"));
    cmb_orientation->addItem(QStringLiteral("Portrait"), QStringLiteral("portrait"));
    if (!select_data(cmb_orientation, orientation_code(settings.page_orientation))) {
        cmb_orientation->setCurrentIndex(0);
    }
    cmb_orientation->setToolTip(QStringLiteral("Page orientation of the generated PDF report."));

    form->addRow(QStringLiteral("Capture on:"), cmb_trigger);
    form->addRow(QStringLiteral("Sensitivity:"), cmb_sensitivity);
    form->addRow(QStringLiteral("Report page:"), cmb_orientation);

    auto* folder_row = new QHBoxLayout;
    ed_outdir = new QLineEdit(settings.out_dir, this);
    auto* browse_button = new QPushButton(QStringLiteral("\u2026"), this);
    browse_button->setFixedWidth(30);
    connect(browse_button, &QPushButton::clicked, this, &SettingsDialog::browse);
    folder_row->addWidget(ed_outdir);
    folder_row->addWidget(browse_button);
    form->addRow(QStringLiteral("Sessions folder:"), folder_row);

    chk_actions = new QCheckBox(QStringLiteral("Detect actions (clicked buttons, window titles)"), this);
    chk_actions->setChecked(settings.detect_actions);
    trigger_changed();
    form->addRow(QString(), chk_actions);

    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void SettingsDialog::trigger_changed() {
    const bool by_action = trigger_from_code(cmb_trigger->currentData().toString()) == CaptureTrigger::action;
    if (by_action) chk_actions->setChecked(true);
    chk_actions->setEnabled(!by_action);
    cmb_sensitivity->setEnabled(!by_action);
}

void SettingsDialog::browse() {
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Sessions folder"), ed_outdir->text());
    if (!path.isEmpty()) ed_outdir->setText(text::shown_path(path));
}

Settings SettingsDialog::values() const {
    Settings s;
    s.tick_seconds = settings_.tick_seconds;
    s.capture_trigger = trigger_from_code(cmb_trigger->currentData().toString()).value_or(CaptureTrigger::change);
    s.min_changed_pixels = cmb_sensitivity->currentData().toLongLong();
    s.out_dir = text::strip(ed_outdir->text());  // empty: repair() puts the default folder
    s.detect_actions = chk_actions->isChecked();
    s.hide_desktop = settings_.hide_desktop;
    s.page_orientation =
        orientation_from_code(cmb_orientation->currentData().toString()).value_or(PageOrientation::landscape);
    s.window_state = settings_.window_state;
    s.last_source = settings_.last_source;
    s.repair();
    return s;
}

}  // namespace velmar
