#pragma once
// Logging categories, one per subsystem. What Velmar passes over by design (a dropped
// click, a label lookup that threw, a window picture that could not be had) leaves a
// warning here, and start-up says which platform backend and click naming are live.
// Everything below critical is quiet unless enabled, e.g.
//     QT_LOGGING_RULES="velmar.*=true"
//     QT_LOGGING_RULES="velmar.actions.warning=true;velmar.platform.info=true"

#include <QLoggingCategory>
#include <QString>

namespace velmar {

Q_DECLARE_LOGGING_CATEGORY(lc_capture)    // velmar.capture
Q_DECLARE_LOGGING_CATEGORY(lc_actions)    // velmar.actions
Q_DECLARE_LOGGING_CATEGORY(lc_recording)  // velmar.recording
Q_DECLARE_LOGGING_CATEGORY(lc_report)     // velmar.report
Q_DECLARE_LOGGING_CATEGORY(lc_ui)         // velmar.ui
Q_DECLARE_LOGGING_CATEGORY(lc_platform)   // velmar.platform

// The readable text of the exception in flight; only inside a catch block.
QString exception_text();

// From now on the platform layer's reports go to velmar.platform, at their own level.
void forward_platform_reports();

}  // namespace velmar
