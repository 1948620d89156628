#include "velmar/common/log.h"

#include "platform/platform.h"

#include <exception>

namespace velmar {

// Critical is the lowest level shown without a rule: the rest is for whoever looks.
Q_LOGGING_CATEGORY(lc_capture, "velmar.capture", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_actions, "velmar.actions", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_recording, "velmar.recording", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_report, "velmar.report", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_ui, "velmar.ui", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_platform, "velmar.platform", QtCriticalMsg)

QString exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void forward_platform_reports() {
    platform::set_report_sink([](platform::ReportLevel level, const std::string& text) {
        const QString message = QString::fromStdString(text);
        switch (level) {
        case platform::ReportLevel::info: qCInfo(lc_platform).noquote() << message; break;
        case platform::ReportLevel::warning: qCWarning(lc_platform).noquote() << message; break;
        case platform::ReportLevel::critical: qCCritical(lc_platform).noquote() << message; break;
        }
    });
}

}  // namespace velmar
