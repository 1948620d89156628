// A small accessible program for the AT-SPI test: a window with an "Apply" button.
// Once the window is on screen it prints the button's centre ("x y") in screen
// coordinates and stays until it is ended.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velmar AT-SPI test"));
    window.setFixedSize(320, 200);
    window.move(120, 90);
    auto* button = new QPushButton(QStringLiteral("Apply"), &window);
    button->setGeometry(100, 80, 120, 40);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) return;
        poll.stop();
        const QPoint centre = button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2));
        std::printf("%d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
    });
    poll.start(10);
    return QApplication::exec();
}
