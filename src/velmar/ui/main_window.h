#pragma once
// The main window: report header, capture-source picker, recording controls, menus,
// and the queued link to the capture worker on its own thread.

#include "platform/platform.h"
#include "velmar/recording/session.h"
#include "velmar/recording/settings.h"
#include "velmar/worker/capture_worker.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QThread;
class QTimer;

namespace velmar {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    Settings settings;
    bool running = false;
    bool paused = false;
    QList<CaptureSource> sources;  // one per entry of cmb_source, same order

    QLineEdit* ed_object = nullptr;
    QLineEdit* ed_device = nullptr;
    QLineEdit* ed_operator = nullptr;
    QComboBox* cmb_source = nullptr;
    QCheckBox* chk_hide_desktop = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_shot = nullptr;
    QPushButton* btn_stop = nullptr;
    QStatusBar* status = nullptr;
    QAction* act_open = nullptr;

    // While a held worker message is shown: runs for STATUS_HOLD_MS, then lets the step
    // texts back in.
    QTimer* status_hold = nullptr;

    QThread* thread = nullptr;  // child of the window
    // The worker lives on `thread` and is deleted there when the thread ends.
    // Null once the thread has ended: the worker is deleted on its own thread then.
    CaptureWorker* worker() const { return worker_.data(); }

Q_SIGNALS:
    void startRequested(const velmar::SessionMeta& meta, velmar::SourceKind source_kind, qint64 source_id,
                        const velmar::Settings& settings);
    void stopRequested();
    void reportRequested(const QList<velmar::StepEdit>& selection, const velmar::SessionMeta& meta, bool compress);
    void reportDiscarded();
    void openSessionRequested(const QString& directory);
    void snapshotRequested();
    void pauseRequested(bool paused);
    void settingsChanged(const velmar::Settings& settings);
    void shutdownRequested();

public Q_SLOTS:
    void open_existing_session();
    void open_settings();
    void open_sessions_folder();
    void show_about();
    void refresh_sources();
    void start_session();
    void manual_shot();
    void toggle_pause();
    void stop_session();

public:
    // The selected source, or none when no valid entry is current.
    std::optional<CaptureSource> current_source() const;
    // Index of the entry that settings.last_source names, or -1.
    int remembered_source_index() const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void start_worker();
    void build_ui();
    void build_menu();
    void restore_window();
    void remember_window();
    QIcon window_icon(platform::Hwnd hwnd) const;
    void remember_source();
    void on_source_changed();
    void on_hide_desktop_toggled(bool checked);
    void on_session_open_failed(const QString& message);
    void on_session_started(bool ok, const QString& error);
    void on_steps_changed(int count, const QString& detail);
    void on_status_message(const QString& text, bool held);
    void end_status_hold();
    void on_review_ready(const QString& directory, const velmar::StepRecords& steps, const velmar::SessionMeta& meta);
    void on_session_finished(const QString& path, int steps, const QString& error);
    void set_running(bool running);

    std::optional<platform::Hkl> english_layout_;
    // The held message, and the latest step text that came while it was held.
    QString held_message_;
    QString deferred_steps_;
    int steps_shown_ = -1;  // the step count of the last step text
    bool refreshing_ = false;
    // A review offered while a report's failure is being told (the worker offers it
    // again when the session file could not be saved) opens once that message is closed,
    // not on top of it.
    struct Offer {
        QString directory;
        StepRecords steps;
        SessionMeta meta;
    };
    bool telling_failure_ = false;
    std::optional<Offer> deferred_offer_;
    // Set once the window has closed: a report the worker finishes after that is not
    // announced, since no one is left to answer (and the program could not end).
    bool closed_ = false;
    QPointer<CaptureWorker> worker_;
};

// How long a held worker message stays in sight when no new step comes: long enough to
// be read.
inline constexpr int STATUS_HOLD_MS = 10000;

namespace detail {

// A message box like QMessageBox's static helpers, titled APP_TITLE, but with its text
// always shown as plain text: the texts carry paths, window titles and error texts
// from outside, which must never be read as markup.
QMessageBox::StandardButton plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace detail

}  // namespace velmar
