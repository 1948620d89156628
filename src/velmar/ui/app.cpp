#include "velmar/ui/app.h"

#include "velmar/common/log.h"
#include "velmar/ui/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

// The icons live in the core library's resources; a static library must register them.
// At global scope: the resource's initialiser is declared there.
static void init_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace velmar {

QIcon application_icon_in(const QString& folder) {
    const QDir dir(folder);
    QIcon icon;
    for (int size : ICON_SIZES) {
        const QString path = dir.filePath(QStringLiteral("icon-%1.png").arg(size));
        if (QFileInfo::exists(path)) icon.addFile(path, QSize(size, size));
    }
    if (!icon.isNull()) return icon;
    const QString fallback = dir.filePath(QLatin1String(ICON_NAME));
    if (QFileInfo::exists(fallback)) return QIcon(fallback);
    return QIcon();
}

QIcon application_icon() {
    // The files beside the executable win, so that an installation can carry its own
    // icons; the copies built into the program cover a bare executable.
    const QString beside = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    if (!beside.isEmpty()) {
        QIcon icon = application_icon_in(beside);
        if (!icon.isNull()) return icon;
    }
    init_icon_resources();
    return application_icon_in(QLatin1String(BUILT_IN_ICON_FOLDER));
}

std::optional<platform::Hkl> english_keyboard_layout() {
    try {
        for (platform::Hkl layout : platform::shell().get_keyboard_layout_list()) {
            if ((layout & 0xFFFF) == LANG_ENGLISH) return layout;
        }
    } catch (...) {
        // No layouts to be had: the window simply never switches the input language.
        qCWarning(lc_ui) << "Keyboard layouts not listed:" << exception_text();
    }
    return std::nullopt;
}

void restrict_qt_plugins() {
#if defined(QT_STATIC) && QT_CONFIG(library)
    QCoreApplication::setLibraryPaths({});
#endif
}

int run() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    restrict_qt_plugins();
    // Qt sees the program name alone: no command-line argument, Qt's own included, has an effect.
    int argc = 1;
    static char name[] = "Velmar";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    restrict_qt_plugins();  // the application's construction recomputes the list
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setWindowIcon(application_icon());
    MainWindow window;
    window.show();
    return QApplication::exec();
}

}  // namespace velmar
