// The about box: texts, picture, version report and links.
#include "velmar/ui/about_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/widget_tests.h"

using namespace velmar;

namespace {

QLabel* label_with(const QWidget& w, const QString& start) {
    for (auto* label : w.findChildren<QLabel*>()) {
        if (label->text().startsWith(start)) return label;
    }
    return nullptr;
}

bool has_picture(const QWidget& w) {
    for (auto* label : w.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) return true;
    }
    return false;
}

TEST(AboutDialog, ShowsNameVersionSummaryAndComponents) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::darkCyan);
    AboutDialog d{QIcon(pixmap)};
    EXPECT_EQ(d.windowTitle(), "About Velmar");
    EXPECT_EQ(d.minimumWidth(), 460);
    EXPECT_TRUE(has_picture(d));
    QLabel* name = label_with(d, "Velmar");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->font().bold());
    EXPECT_DOUBLE_EQ(name->font().pointSizeF(), QLabel().font().pointSizeF() * 1.6);
    ASSERT_NE(label_with(d, "Version 0.19.1"), nullptr);
    EXPECT_EQ(label_with(d, "Version ")->styleSheet(), "color: #666666;");
    ASSERT_NE(label_with(d, "Documents the configuration of downhole equipment"), nullptr);
    QLabel* origin = label_with(d, MAKER_LINE);
    ASSERT_NE(origin, nullptr);
    EXPECT_TRUE(
        origin->text().contains(QString::fromUtf8("</a>&nbsp;&nbsp;·&nbsp;&nbsp;<a href=\"mailto:") + CONTACT + "\""));
    EXPECT_FALSE(origin->openExternalLinks());

    auto* grid = d.findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), static_cast<int>(COMPONENTS.size()));
    EXPECT_EQ(qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->text(), "Qt 6");
    EXPECT_EQ(qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget())->text(), "LGPL-3.0");
    EXPECT_EQ(grid->columnStretch(0), 1);

    AboutDialog plain{QIcon()};
    EXPECT_FALSE(has_picture(plain));
}

TEST(AboutDialog, CopyDetailsPutsTheVersionReportOnTheClipboard) {
    AboutDialog d;
    EXPECT_EQ(d.btn_copy->text(), "Copy details");
    EXPECT_EQ(d.btn_copy->toolTip(),
              "Put the version numbers on the clipboard, to paste into a message about a problem.");
    QApplication::clipboard()->setText("before");
    d.btn_copy->click();
    const QString report = QApplication::clipboard()->text();
    EXPECT_EQ(report, details());
    const QStringList lines = report.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_FALSE(report.endsWith('\n'));
#ifdef NDEBUG
    EXPECT_EQ(lines[0], "Velmar 0.19.1 (compiled)");
#else
    EXPECT_EQ(lines[0], "Velmar 0.19.1 (from source)");
#endif
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("(Qt ") + qVersion() + ")"));
    EXPECT_TRUE(lines[3].endsWith(")"));
    EXPECT_EQ(d.btn_copy->text(), "Copied");

    QApplication::clipboard()->setText("again");
    d.btn_copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), report);
    EXPECT_EQ(d.btn_copy->text(), "Copied");
}

class LinkCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

TEST(AboutDialog, LinksOpenThroughTheDesktop) {
    LinkCatcher catcher;
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    AboutDialog d;
    QLabel* origin = label_with(d, MAKER_LINE);
    ASSERT_NE(origin, nullptr);
    Q_EMIT origin->linkActivated(QStringLiteral("mailto:") + CONTACT);
    Q_EMIT origin->linkActivated(QString());
    Q_EMIT origin->linkActivated(SITE_URL);
    ASSERT_EQ(catcher.opened.size(), 3);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("mailto:") + CONTACT));
    EXPECT_EQ(catcher.opened[1], QUrl(SITE_URL));
    EXPECT_EQ(catcher.opened[2], QUrl(SITE_URL));
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_widget_tests(argc, argv); }

#include "test_about_dialog.moc"
