// Main window: the capture-source picker and the hide-desktop choice.
#include "velmar/capture/capture.h"
#include "velmar/capture/window_icon.h"
#include "velmar/ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>

namespace velmar {

void MainWindow::refresh_sources() {
    refreshing_ = true;
    const QString current = cmb_source->currentText();
    {
        const QSignalBlocker blocker(cmb_source);
        cmb_source->clear();
        sources.clear();
        try {
            const QIcon screen_icon = style()->standardIcon(QStyle::SP_DesktopIcon);
            const QStringList monitors = list_monitors();
            for (int i = 0; i < monitors.size(); ++i) {
                sources.append(CaptureSource{SourceKind::screen, i});
                cmb_source->addItem(screen_icon, monitors[i]);
            }
            for (const WindowInfo& w : list_windows({windowTitle()})) {
                sources.append(CaptureSource{SourceKind::window, static_cast<qint64>(w.hwnd)});
                cmb_source->addItem(window_icon(w.hwnd), w.title);
            }
        } catch (const std::exception& e) {
            // The entries listed so far stay; the selection is left as the list has it.
            status->showMessage(QStringLiteral("Could not list the capture sources: ") +
                                QString::fromStdString(e.what()));
            refreshing_ = false;
            return;
        }
        int idx = current.isEmpty() ? -1 : cmb_source->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (idx < 0) idx = remembered_source_index();
        if (idx >= 0) {
            cmb_source->setCurrentIndex(idx);
        } else if (cmb_source->count() > 1) {
            cmb_source->setCurrentIndex(1);
        }
    }
    on_source_changed();
    refreshing_ = false;
}

QIcon MainWindow::window_icon(platform::Hwnd hwnd) const {
    const std::optional<QImage> picture = velmar::window_icon(hwnd);
    if (!picture || picture->isNull()) return style()->standardIcon(QStyle::SP_TitleBarMenuButton);
    const QImage rgba = picture->convertToFormat(QImage::Format_RGBA8888).copy();
    return QIcon(QPixmap::fromImage(rgba));
}

int MainWindow::remembered_source_index() const {
    const QString& last = settings.last_source;
    const qsizetype colon = last.indexOf(QLatin1Char(':'));
    if (last.isEmpty() || colon < 0) return -1;
    const std::optional<SourceKind> kind = source_kind_from_code(last.left(colon));
    const QString ident = last.mid(colon + 1);
    if (!kind) return -1;
    for (int i = 0; i < sources.size(); ++i) {
        const CaptureSource& s = sources[i];
        if (s.kind != *kind) continue;
        if (s.is_screen() ? QString::number(s.id) == ident : cmb_source->itemText(i) == ident) return i;
    }
    return -1;
}

void MainWindow::remember_source() {
    if (refreshing_) return;
    const std::optional<CaptureSource> source = current_source();
    if (!source) return;
    const QString ident = source->is_screen() ? QString::number(source->id) : cmb_source->currentText();
    const QString value = source_kind_code(source->kind) + QLatin1Char(':') + ident;
    if (value == settings.last_source) return;
    settings.last_source = value;
    settings.save();
}

std::optional<CaptureSource> MainWindow::current_source() const {
    const int index = cmb_source->currentIndex();
    if (index >= 0 && index < sources.size()) return sources[index];
    return std::nullopt;
}

void MainWindow::on_source_changed() {
    const std::optional<CaptureSource> source = current_source();
    chk_hide_desktop->setVisible(source && source->is_screen());
    remember_source();
}

void MainWindow::on_hide_desktop_toggled(bool checked) {
    settings.hide_desktop = checked;
    settings.save();
    Q_EMIT settingsChanged(settings);
}

}  // namespace velmar
