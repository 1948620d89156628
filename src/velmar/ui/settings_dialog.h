#pragma once
// The settings dialog.

#include "velmar/recording/settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace velmar {

// The modal dialog for the capture trigger, the sensitivity, the report page, the
// sessions folder and action detection. It edits a copy: values() gives the new
// record; nothing is saved or sent from here.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(const Settings& settings, QWidget* parent = nullptr);

    // A new record from the controls; the fields the dialog does not show come from
    // the record it was opened with.
    Settings values() const;

    QComboBox* cmb_trigger = nullptr;      // data: trigger code
    QComboBox* cmb_sensitivity = nullptr;  // data: pixel count
    QComboBox* cmb_orientation = nullptr;  // data: orientation code
    QLineEdit* ed_outdir = nullptr;
    QCheckBox* chk_actions = nullptr;

private Q_SLOTS:
    void browse();
    // Capturing on operator actions needs the tracker and ignores the threshold.
    void trigger_changed();

private:
    const Settings settings_;
};

}  // namespace velmar
