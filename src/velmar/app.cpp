#include "velmar/app.h"

#include "velmar/version.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMainWindow>

namespace velmar {

namespace {

QIcon application_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QStringLiteral(":/velmar/icons/icon-%1.png").arg(size);
        icon.addFile(path, QSize(size, size));
    }
    return icon;
}

}  // namespace

int run() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int argc = 1;
    static char name[] = "Velmar";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setWindowIcon(application_icon());
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velmar %1").arg(QLatin1String(version)));
    window.resize(760, 520);
    window.show();
    return app.exec();
}

}  // namespace velmar
