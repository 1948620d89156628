// A small accessible program for the AT-SPI tests: a window with a menu bar ("File"),
// an "Apply" button, a tree with a header ("Setting", "Value") and rows, and a table
// with column headers ("Param", "Unit") and numbered row headers.
// Once the window is on screen it prints, one a line, "<what> x y" in screen
// coordinates for "button" (the button's centre), "file" (the menu-bar entry),
// "header" (the "Setting" section), "row" (the "Speed" row), "column_header" (the
// table's "Param" header), "row_header" (the table's "2" header) and "cell" (the
// table's "Depth" cell), "combo" (a combo box showing "Medium", at the window's lower
// edge), "label" (a label "Ready" with a menu to copy it) and "edit" (a line edit named "Depth"),
// then "ready". Whenever the combo's list shows it prints "low x y", "medium x y",
// "high x y", "full x y" and "max x y", the centres of its items; the list hangs below
// the window.
// A line "popup" on its standard input opens a context menu ("Cut", "Paste") over the
// button; once it is shown the program prints "paste x y", the centre of "Paste". A line
// "close" closes that menu again, and "reset" shows "Medium" in the combo again (and
// prints "reset 0 0").
// Started with "--menu-below", it opens that menu at once, hanging from its window's
// lower edge well below the window. Started with "--at x y", its window stands there.
// It stays until it is ended.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

void print(const char* what, QPoint at) {
    std::printf("%s %d %d\n", what, at.x(), at.y());
    std::fflush(stdout);
}

// Runs `then` once `w` is on screen.
void when_exposed(QWidget* w, std::function<void()> then) {
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, [w, poll, then] {
        if (w->windowHandle() == nullptr || !w->windowHandle()->isExposed()) return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start(10);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velmar AT-SPI test"));
    window.setFixedSize(480, 360);
    window.move(120, 90);
    if (argc > 3 && std::string(argv[1]) == "--at") window.move(std::atoi(argv[2]), std::atoi(argv[3]));

    auto* bar = new QMenuBar(&window);
    bar->setGeometry(0, 0, 480, 26);
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open"));
    file->addAction(QStringLiteral("Save"));

    auto* button = new QPushButton(QStringLiteral("Apply"), &window);
    button->setGeometry(30, 60, 120, 40);

    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(190, 40, 270, 260);
    tree->setHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Value")});
    auto* speed = new QTreeWidgetItem(tree, {QStringLiteral("Speed"), QStringLiteral("100")});
    new QTreeWidgetItem(tree, {QStringLiteral("Mode"), QStringLiteral("Auto")});

    auto* table = new QTableWidget(3, 2, &window);
    table->setGeometry(10, 120, 170, 180);
    table->setHorizontalHeaderLabels({QStringLiteral("Param"), QStringLiteral("Unit")});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Speed")));
    table->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Depth")));
    table->setColumnWidth(0, 70);
    table->setColumnWidth(1, 50);

    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Full"),
                     QStringLiteral("Max")});
    combo->setCurrentIndex(1);
    combo->setGeometry(10, 326, 110, 28);
    // A status label that offers to copy its text, from a menu opened at the pointer.
    auto* label = new QLabel(QStringLiteral("Ready"), &window);
    label->setGeometry(150, 326, 80, 28);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* copy_menu = new QMenu(&window);
    copy_menu->addAction(QStringLiteral("Copy"));
    QObject::connect(label, &QWidget::customContextMenuRequested,
                     [&](const QPoint& at) { copy_menu->popup(label->mapToGlobal(at)); });
    auto* edit = new QLineEdit(QStringLiteral("1500"), &window);
    edit->setAccessibleName(QStringLiteral("Depth"));
    edit->setGeometry(260, 326, 120, 28);
    // The combo's list, each time it shows.
    auto* list_watch = new QTimer(&window);
    bool list_shown = false;
    QObject::connect(list_watch, &QTimer::timeout, [&] {
        QAbstractItemView* view = combo->view();
        const bool shown = view->isVisible() && view->window()->windowHandle() != nullptr &&
                           view->window()->windowHandle()->isExposed();
        if (shown && !list_shown) {
            const char* names[] = {"low", "medium", "high", "full", "max"};
            for (int i = 0; i < 5; ++i)
                print(names[i], view->viewport()->mapToGlobal(view->visualRect(view->model()->index(i, 0)).center()));
        }
        list_shown = shown;
    });
    list_watch->start(10);

    auto* context = new QMenu(&window);
    context->addAction(QStringLiteral("Cut"));
    QAction* paste = context->addAction(QStringLiteral("Paste"));

    window.show();
    if (argc > 1 && std::string(argv[1]) == "--menu-below") {
        when_exposed(&window, [&] { context->popup(window.mapToGlobal(QPoint(40, window.height() - 8))); });
        return QApplication::exec();
    }
    when_exposed(&window, [&] {
        print("button", button->mapToGlobal(button->rect().center()));
        print("file", bar->mapToGlobal(bar->actionGeometry(file->menuAction()).center()));
        QHeaderView* header = tree->header();
        print("header", header->mapToGlobal(QPoint(header->sectionViewportPosition(0) + header->sectionSize(0) / 2,
                                                   header->height() / 2)));
        const QRect row = tree->visualItemRect(speed);
        print("row", tree->viewport()->mapToGlobal(QPoint(
                         tree->header()->sectionViewportPosition(0) + tree->columnWidth(0) / 2, row.center().y())));
        QHeaderView* columns = table->horizontalHeader();
        print("column_header",
              columns->mapToGlobal(QPoint(columns->sectionViewportPosition(0) + 20, columns->height() / 2)));
        QHeaderView* rows = table->verticalHeader();
        print("row_header", rows->mapToGlobal(QPoint(rows->width() / 2,
                                                     rows->sectionViewportPosition(1) + rows->sectionSize(1) / 2)));
        print("cell", table->viewport()->mapToGlobal(table->visualItemRect(table->item(1, 0)).center()));
        print("combo", combo->mapToGlobal(combo->rect().center()));
        print("label", label->mapToGlobal(QPoint(20, label->height() / 2)));
        print("edit", edit->mapToGlobal(edit->rect().center()));
        std::printf("ready\n");
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1) {
            input.setEnabled(false);
            return;
        }
        if (c != '\n') {
            line.push_back(c);
            return;
        }
        if (line == "close") context->close();
        if (line == "reset") {
            combo->setCurrentIndex(1);
            print("reset", QPoint());
        }
        if (line == "popup") {
            context->popup(button->mapToGlobal(QPoint(10, -10)));
            when_exposed(context,
                         [&] { print("paste", context->mapToGlobal(context->actionGeometry(paste).center())); });
        }
        line.clear();
    });
    return QApplication::exec();
}
