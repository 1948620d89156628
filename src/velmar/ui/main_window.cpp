// Main window: construction, the worker link, layout and menus, geometry, the
// input-language switch and the menu commands.
#include "velmar/ui/main_window.h"

#include "velmar/common/log.h"
#include "velmar/common/text.h"
#include "velmar/ui/about_dialog.h"
#include "velmar/ui/app.h"
#include "velmar/ui/settings_dialog.h"

#include <QAction>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace velmar {

MainWindow::MainWindow() : QMainWindow(nullptr) {
    setWindowTitle(APP_TITLE);
    setMinimumWidth(460);
    english_layout_ = english_keyboard_layout();
    settings = Settings::load();
    build_ui();
    build_menu();
    restore_window();
    start_worker();
    refresh_sources();
}

MainWindow::~MainWindow() {
    // A report still being built when the close handler gave up waiting finishes
    // first: the worker and its thread must not be destroyed while the thread runs.
    if (thread) {
        thread->quit();
        thread->wait();
    }
    delete worker_.data();  // only when the thread never ran
}

void MainWindow::start_worker() {
    thread = new QThread(this);
    worker_ = new CaptureWorker;
    CaptureWorker* w = worker_.data();
    w->moveToThread(thread);
    // Its timer and tracker belong to the worker thread: they are torn down there.
    connect(thread, &QThread::finished, w, &QObject::deleteLater);

    connect(this, &MainWindow::startRequested, w, &CaptureWorker::start_session);
    connect(this, &MainWindow::stopRequested, w, &CaptureWorker::stop_session);
    connect(this, &MainWindow::reportRequested, w, &CaptureWorker::generate_report);
    connect(this, &MainWindow::reportDiscarded, w, &CaptureWorker::discard_report);
    connect(this, &MainWindow::openSessionRequested, w, &CaptureWorker::open_session);
    connect(this, &MainWindow::snapshotRequested, w, &CaptureWorker::manual_shot);
    connect(this, &MainWindow::pauseRequested, w, &CaptureWorker::set_paused);
    connect(this, &MainWindow::settingsChanged, w, &CaptureWorker::update_settings);
    connect(this, &MainWindow::shutdownRequested, w, &CaptureWorker::shutdown);

    connect(w, &CaptureWorker::statusMessage, this, &MainWindow::on_status_message);
    connect(w, &CaptureWorker::stepsChanged, this, &MainWindow::on_steps_changed);
    connect(w, &CaptureWorker::sessionStarted, this, &MainWindow::on_session_started);
    connect(w, &CaptureWorker::reviewReady, this, &MainWindow::on_review_ready);
    connect(w, &CaptureWorker::sessionFinished, this, &MainWindow::on_session_finished);
    connect(w, &CaptureWorker::sessionOpenFailed, this, &MainWindow::on_session_open_failed);

    thread->start();
    // A reopened session is reported before any start carries the settings: the worker
    // needs the loaded ones (page orientation above all) from the outset.
    Q_EMIT settingsChanged(settings);
}

void MainWindow::build_ui() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);

    auto* meta_box = new QGroupBox(QStringLiteral("Report header"));
    auto* meta_form = new QFormLayout(meta_box);
    ed_object = new QLineEdit;
    ed_device = new QLineEdit;
    ed_operator = new QLineEdit;
    meta_form->addRow(QStringLiteral("Site / well:"), ed_object);
    meta_form->addRow(QStringLiteral("Equipment:"), ed_device);
    meta_form->addRow(QStringLiteral("Operator:"), ed_operator);
    layout->addWidget(meta_box);

    auto* src_box = new QGroupBox(QStringLiteral("Capture source"));
    auto* src_outer = new QVBoxLayout(src_box);
    auto* src_lay = new QHBoxLayout;
    cmb_source = new QComboBox;
    // Long window titles must not widen the window.
    cmb_source->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_source->setIconSize(QSize(SOURCE_ICON, SOURCE_ICON));
    connect(cmb_source, &QComboBox::currentIndexChanged, this, [this] { on_source_changed(); });
    auto* btn_refresh = new QPushButton(QStringLiteral("Refresh"));
    connect(btn_refresh, &QPushButton::clicked, this, [this] { refresh_sources(); });
    src_lay->addWidget(cmb_source, 1);
    src_lay->addWidget(btn_refresh);
    src_outer->addLayout(src_lay);

    chk_hide_desktop = new QCheckBox(QStringLiteral("Hide desktop (keep application windows only)"));
    // The state comes from the settings before the handler is connected, so building
    // the window neither saves nor sends anything.
    chk_hide_desktop->setChecked(settings.hide_desktop);
    chk_hide_desktop->setToolTip(
        QString::fromUtf8("Everything that is not an application window — wallpaper, "
                          "desktop icons, taskbar — is painted white in the report."));
    connect(chk_hide_desktop, &QCheckBox::toggled, this, [this](bool checked) { on_hide_desktop_toggled(checked); });
    src_outer->addWidget(chk_hide_desktop);
    layout->addWidget(src_box);

    auto* btn_lay = new QHBoxLayout;
    btn_start = new QPushButton(QStringLiteral("Start"));
    connect(btn_start, &QPushButton::clicked, this, [this] { start_session(); });
    btn_pause = new QPushButton(QStringLiteral("Pause"));
    connect(btn_pause, &QPushButton::clicked, this, [this] { toggle_pause(); });
    btn_pause->setEnabled(false);
    btn_shot = new QPushButton(QStringLiteral("Snapshot"));
    connect(btn_shot, &QPushButton::clicked, this, [this] { manual_shot(); });
    btn_shot->setEnabled(false);
    btn_stop = new QPushButton(QString::fromUtf8("Stop → Review"));
    connect(btn_stop, &QPushButton::clicked, this, [this] { stop_session(); });
    btn_stop->setEnabled(false);
    for (QPushButton* b : {btn_start, btn_pause, btn_shot, btn_stop}) btn_lay->addWidget(b);
    layout->addLayout(btn_lay);

    setCentralWidget(root);
    status = new QStatusBar;
    setStatusBar(status);
    status->showMessage(QStringLiteral("Ready"));
    status_hold = new QTimer(this);
    status_hold->setSingleShot(true);
    status_hold->setInterval(STATUS_HOLD_MS);
    connect(status_hold, &QTimer::timeout, this, [this] {
        const QString steps = deferred_steps_;
        end_status_hold();
        if (!steps.isEmpty()) status->showMessage(steps);
    });
    // Any other message (the window's own, a menu's status tip) ends the hold.
    connect(status, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (status_hold->isActive() && text != held_message_) end_status_hold();
    });
}

void MainWindow::build_menu() {
    QMenuBar* bar = menuBar();
    QMenu* file_menu = bar->addMenu(QStringLiteral("&File"));

    act_open = new QAction(QString::fromUtf8("&Open session…"), this);
    act_open->setShortcut(QKeySequence::Open);
    act_open->setStatusTip(
        QStringLiteral("Reopen a session captured earlier and build another report from it. "
                       "The saved frames are never changed."));
    connect(act_open, &QAction::triggered, this, [this] { open_existing_session(); });
    file_menu->addAction(act_open);

    auto* act_folder = new QAction(QStringLiteral("Open sessions &folder"), this);
    act_folder->setStatusTip(QStringLiteral("Where Velmar writes every session it records"));
    connect(act_folder, &QAction::triggered, this, [this] { open_sessions_folder(); });
    file_menu->addAction(act_folder);
    file_menu->addSeparator();

    auto* act_settings = new QAction(QString::fromUtf8("&Settings…"), this);
    connect(act_settings, &QAction::triggered, this, [this] { open_settings(); });
    file_menu->addAction(act_settings);
    file_menu->addSeparator();

    auto* act_exit = new QAction(QStringLiteral("E&xit"), this);
    act_exit->setShortcut(QKeySequence::Quit);
    connect(act_exit, &QAction::triggered, this, [this] { close(); });
    file_menu->addAction(act_exit);

    QMenu* help_menu = bar->addMenu(QStringLiteral("&Help"));
    auto* act_about = new QAction(QStringLiteral("&About Velmar"), this);
    connect(act_about, &QAction::triggered, this, [this] { show_about(); });
    help_menu->addAction(act_about);
}

void MainWindow::restore_window() {
    const QString& state = settings.window_state;
    if (state.isEmpty()) return;
    for (QChar c : state) {
        if (c.unicode() > 0x7F) return;  // not ASCII: nothing to restore
    }
    restoreGeometry(QByteArray::fromBase64(state.toLatin1()));
}

void MainWindow::remember_window() {
    settings.window_state = QString::fromLatin1(saveGeometry().toBase64());
    settings.save();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && english_layout_ && *english_layout_ != 0) {
        try {
            platform::shell().post_input_lang_change_request(static_cast<platform::Hwnd>(winId()), *english_layout_);
        } catch (...) {
            // The layout switch is a convenience; activation goes on without it.
            qCWarning(lc_ui) << "Input language not switched:" << exception_text();
        }
    }
    QMainWindow::changeEvent(event);
}

// ---- commands -------------------------------------------------------------------

void MainWindow::open_existing_session() {
    if (running) return;
    // The picker's folder in Windows form: the window's and the worker's texts name it.
    const QString folder = text::shown_path(
        QFileDialog::getExistingDirectory(this, QStringLiteral("Open a captured session"), settings.out_dir));
    if (folder.isEmpty()) return;
    if (!QFileInfo::exists(QDir(folder).filePath(QLatin1String(JSON_NAME)))) {
        detail::plain_message(this, QMessageBox::Warning,
                              folder + QString::fromUtf8("\n\nThis folder holds no session.json, so it is not a "
                                                         "session. Open one of the session_… folders inside the "
                                                         "sessions directory, rather than the directory itself."));
        return;
    }
    status->showMessage(QString::fromUtf8("Opening the saved session…"));
    Q_EMIT openSessionRequested(folder);
}

void MainWindow::on_session_open_failed(const QString& message) {
    detail::plain_message(this, QMessageBox::Warning, QStringLiteral("The session could not be opened.\n\n") + message);
    status->showMessage(QStringLiteral("Session not opened"));
}

void MainWindow::open_settings() {
    SettingsDialog dialog(settings, this);
    if (dialog.exec() != QDialog::Accepted) return;
    settings = dialog.values();
    // The main window's box, not the dialog, decides this field.
    settings.hide_desktop = chk_hide_desktop->isChecked();
    settings.save();
    Q_EMIT settingsChanged(settings);
    status->showMessage(QStringLiteral("Settings updated"));
}

void MainWindow::open_sessions_folder() {
    const QString folder = settings.out_dir;
    std::optional<QString> error;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (ec) {
        error = QString::fromLocal8Bit(ec.message().c_str());
    } else {
        try {
            // The file manager by its full path; the folder in Windows form on Windows.
            platform::shell().open_folder(text::shown_path(QDir::cleanPath(folder)).toStdString());
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
    }
    if (!error) return;
    detail::plain_message(this, QMessageBox::Warning,
                          QStringLiteral("Could not open ") + text::shown_path(QDir::cleanPath(folder)) +
                              QStringLiteral(".\n\n") + *error);
}

QMessageBox::StandardButton detail::plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                                  QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, APP_TITLE, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

void MainWindow::show_about() {
    AboutDialog dialog(application_icon(), this);
    dialog.exec();
}

}  // namespace velmar
