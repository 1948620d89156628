#pragma once
// Catches what Velmar logs while it lives, from any thread, with the given logging
// rules in force (e.g. "velmar.actions.warning=true"); restores both on destruction.

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <vector>

namespace velmar::test {

struct LoggedMessage {
    QtMsgType type;
    QString category;
    QString text;
};

class LogCapture {
public:
    explicit LogCapture(const QString& rules = {}) {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        if (!rules.isEmpty()) QLoggingCategory::setFilterRules(rules);
    }
    ~LogCapture() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Whether a message of this type and category holds `part`.
    bool has(QtMsgType type, const QString& category, const QString& part) const {
        for (const LoggedMessage& m : messages())
            if (m.type == type && m.category == category && m.text.contains(part)) return true;
        return false;
    }

private:
    static std::atomic<LogCapture*>& current() {
        static std::atomic<LogCapture*> c{nullptr};
        return c;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        LogCapture* c = current().load();
        if (c == nullptr) return;
        std::lock_guard lock(c->mutex_);
        c->messages_.push_back({type, QString::fromUtf8(context.category ? context.category : ""), text});
    }

    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<LoggedMessage> messages_;
};

}  // namespace velmar::test
