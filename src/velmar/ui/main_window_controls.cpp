// Main window: the recording controls, the worker's answers to them, and closing.
#include "velmar/common/log.h"
#include "velmar/common/memory.h"
#include "velmar/common/text.h"
#include "velmar/ui/app.h"
#include "velmar/ui/main_window.h"
#include "velmar/ui/review_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace velmar {

namespace {

QString value_text(const SessionMeta& meta, const char* key) {
    if (!meta.is_object()) return {};
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// "1.5 MB" in mebibytes with one decimal, locale-free; "unknown size" when unreadable.
QString size_text(const QString& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(std::filesystem::path(path.toStdU16String()), ec);
    if (ec) return QStringLiteral("unknown size");
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace

void MainWindow::start_session() {
    const std::optional<CaptureSource> source = current_source();
    if (!source) {
        QMessageBox::warning(this, APP_TITLE, QStringLiteral("Select a capture source first."));
        return;
    }
    settings.hide_desktop = chk_hide_desktop->isChecked();
    SessionMeta meta = SessionMeta::object();
    meta["object"] = text::to_utf8(text::strip(ed_object->text()));
    meta["device"] = text::to_utf8(text::strip(ed_device->text()));
    meta["operator"] = text::to_utf8(text::strip(ed_operator->text()));
    btn_start->setEnabled(false);
    status->showMessage(QString::fromUtf8("Starting…"));
    Q_EMIT startRequested(meta, source->kind, source->id, settings);
}

void MainWindow::on_session_started(bool ok, const QString& error) {
    if (!ok) {
        btn_start->setEnabled(true);
        detail::plain_message(this, QMessageBox::Warning, error);
        return;
    }
    running = true;
    paused = false;
    set_running(true);
}

void MainWindow::on_steps_changed(int count, const QString& detail) {
    const QString text = QStringLiteral("Steps: ") + QString::number(count) + QString::fromUtf8("  ·  ") + detail;
    const bool new_step = count != steps_shown_;
    steps_shown_ = count;
    // A held message gives way to the next step, not to the routine text of every tick.
    if (status_hold->isActive() && !new_step) {
        deferred_steps_ = text;
        return;
    }
    status->showMessage(text);
}

void MainWindow::on_status_message(const QString& text, bool held) {
    if (held) {
        end_status_hold();
        held_message_ = text;
        status_hold->start();
    }
    status->showMessage(text);
}

void MainWindow::end_status_hold() {
    status_hold->stop();
    held_message_.clear();
    deferred_steps_.clear();
}

void MainWindow::toggle_pause() {
    paused = !paused;
    Q_EMIT pauseRequested(paused);
    btn_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void MainWindow::manual_shot() { Q_EMIT snapshotRequested(); }

void MainWindow::stop_session() {
    if (!running) return;
    btn_stop->setEnabled(false);
    status->showMessage(QString::fromUtf8("Preparing the captured steps…"));
    Q_EMIT stopRequested();
}

void MainWindow::on_review_ready(const QString& directory, const StepRecords& steps, const SessionMeta& meta) {
    if (telling_failure_) {
        deferred_offer_ = Offer{directory, steps, meta};
        return;
    }
    running = false;
    set_running(false);
    if (steps.isEmpty()) {
        detail::plain_message(
            this, QMessageBox::Information,
            QStringLiteral("No steps were captured, so there is nothing to report.\n\n") + text::shown_path(directory));
        status->showMessage(QStringLiteral("Nothing captured"));
        Q_EMIT reportDiscarded();
        return;
    }
    // Once the dialog, its rows and the records are gone: a long review leaves GBs behind
    // otherwise. The records live on in the call that brought them (the worker's queued
    // offer) until this returns, so the memory goes back from the next turn of the loop.
    const auto trim = qScopeGuard([this] {
        QMetaObject::invokeMethod(
            this, [] { give_back_memory(); }, Qt::QueuedConnection);
    });
    ReviewDialog dialog(directory, steps, meta, this);
    if (dialog.exec() != QDialog::Accepted) {
        status->showMessage(QStringLiteral("Report cancelled; frames kept"));
        Q_EMIT reportDiscarded();
        return;
    }
    const QList<StepEdit> selection = dialog.selection();
    const SessionMeta edited = dialog.meta();
    ed_object->setText(value_text(edited, "object"));
    ed_device->setText(value_text(edited, "device"));
    ed_operator->setText(value_text(edited, "operator"));
    status->showMessage(QStringLiteral("Building the report from ") + QString::number(selection.size()) +
                        QStringLiteral(" of ") + QString::number(steps.size()) + QString::fromUtf8(" step(s)…"));
    Q_EMIT reportRequested(selection, edited, dialog.compress());
}

void MainWindow::on_session_finished(const QString& report_path, int steps, const QString& error) {
    // Shown and handed to the shell in Windows form on Windows: explorer reads no
    // forward slashes after "/select,".
    const QString path = text::shown_path(report_path);
    if (closed_) {
        qCInfo(lc_ui) << "Report finished after the window closed:" << path << error;
        return;
    }
    running = false;
    set_running(false);
    if (!error.isEmpty()) {
        {
            const QScopedValueRollback<bool> telling(telling_failure_, true);
            detail::plain_message(this, QMessageBox::Critical,
                                  QStringLiteral("Screenshots were saved to:\n") + path +
                                      QStringLiteral("\n\nBut the PDF could not be generated:\n") + error);
        }
        status->showMessage(QStringLiteral("Report failed; screenshots kept"));
        if (deferred_offer_) {
            const Offer offer = std::move(*deferred_offer_);
            deferred_offer_.reset();
            on_review_ready(offer.directory, offer.steps, offer.meta);
        }
        return;
    }
    status->showMessage(QStringLiteral("Done: ") + path);
    const auto answer = detail::plain_message(this, QMessageBox::Question,
                                              QStringLiteral("Report ready: ") + QString::number(steps) +
                                                  QStringLiteral(" steps, ") + size_text(path) +
                                                  QStringLiteral(".\n\n") + path + QStringLiteral("\n\nOpen the PDF?"),
                                              QMessageBox::Yes | QMessageBox::No);
    try {
        if (answer == QMessageBox::Yes) {
            platform::shell().open_with_default(path.toStdString());
        } else {
            platform::shell().show_in_file_manager(path.toStdString());
        }
    } catch (...) {
        // The report is written; a desktop that cannot show it changes nothing.
        qCWarning(lc_ui) << "Report not shown:" << exception_text();
    }
}

void MainWindow::set_running(bool on) {
    btn_start->setEnabled(!on);
    btn_stop->setEnabled(on);
    btn_pause->setEnabled(on);
    btn_shot->setEnabled(on);
    act_open->setEnabled(!on);
    btn_pause->setText(QStringLiteral("Pause"));
    cmb_source->setEnabled(!on);
    chk_hide_desktop->setEnabled(!on);
    ed_object->setEnabled(!on);
    ed_device->setEnabled(!on);
    ed_operator->setEnabled(!on);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (running) {
        const auto answer = QMessageBox::question(
            this, APP_TITLE,
            QString::fromUtf8("A session is being recorded.\n\nYes — stop it and review the captured steps.\n"
                              "No — close now; the frames stay on disk without a report."),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Yes) {
            Q_EMIT stopRequested();
            event->ignore();
            return;
        }
    }
    remember_window();
    closed_ = true;
    Q_EMIT shutdownRequested();
    thread->quit();
    // Closes all the same when the worker is still busy (a long report); the
    // destructor then waits for the thread before anything is destroyed.
    thread->wait(5000);
    event->accept();
}

}  // namespace velmar
