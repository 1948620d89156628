#include "velmar/ui/about_dialog.h"

#include "velmar/common/version.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>
#include <QtGlobal>

namespace velmar {

namespace {

// "compiled" for a packaged or a release build, "from source" otherwise.
QString build_kind() {
#if defined(VELMAR_PACKAGED) || defined(NDEBUG)
    return QStringLiteral("compiled");
#else
    return QStringLiteral("from source");
#endif
}

QString gui_line() {
    const char* runtime = qVersion();
    const QString built = QStringLiteral(QT_VERSION_STR);
    if (runtime == nullptr || *runtime == '\0' || built.isEmpty()) return QStringLiteral("Qt Widgets unknown");
    return QStringLiteral("Qt Widgets ") + built + QStringLiteral(" (Qt ") + QLatin1String(runtime) + QLatin1Char(')');
}

QString runtime_line() {
#if defined(__clang__)
    return QStringLiteral("Clang ") + QStringLiteral(__clang_version__);
#elif defined(__GNUC__)
    return QStringLiteral("GCC ") + QStringLiteral(__VERSION__);
#else
    return QStringLiteral("C++ ") + QString::number(__cplusplus);
#endif
}

QString system_line() {
    // Windows reports its architecture in the environment ("AMD64", "ARM64").
    QString arch = qEnvironmentVariable("PROCESSOR_ARCHITEW6432");
    if (arch.isEmpty()) arch = qEnvironmentVariable("PROCESSOR_ARCHITECTURE");
    if (arch.isEmpty()) arch = QSysInfo::currentCpuArchitecture();
    QString system = QSysInfo::kernelType();
    if (system == QLatin1String("winnt")) {
        system = QStringLiteral("Windows");
    } else if (!system.isEmpty()) {
        system[0] = system[0].toUpper();
    }
    return system + QLatin1Char(' ') + QSysInfo::kernelVersion() + QStringLiteral(" (") + arch + QLatin1Char(')');
}

}  // namespace

QString details() {
    const QString gui = gui_line();
    const QString kind = build_kind();
    return QStringLiteral("Velmar ") + QLatin1String(version) + QStringLiteral(" (") + kind + QStringLiteral(")\n") +
           gui + QLatin1Char('\n') + runtime_line() + QLatin1Char('\n') + system_line();
}

namespace detail {

QFrame* rule() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #d0d0d0;"));
    return line;
}

void open_about_link(const QString& target) {
    QDesktopServices::openUrl(QUrl(target.isEmpty() ? QString::fromUtf8(SITE_URL) : target));
}

}  // namespace detail

AboutDialog::AboutDialog(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Velmar"));
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    if (!icon.isNull()) {
        auto* picture = new QLabel;
        picture->setPixmap(icon.pixmap(48, 48));
        picture->setAlignment(Qt::AlignTop);
        head->addWidget(picture);
    }
    auto* naming = new QVBoxLayout;
    naming->setSpacing(2);
    auto* name = new QLabel(QStringLiteral("Velmar"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    naming->addWidget(name);
    auto* version_label = new QLabel(QStringLiteral("Version ") + QLatin1String(version));
    version_label->setStyleSheet(QStringLiteral("color: #666666;"));
    naming->addWidget(version_label);
    naming->addStretch(1);
    head->addLayout(naming, 1);
    layout->addLayout(head);

    auto* summary = new QLabel(QString::fromUtf8(SUMMARY));
    summary->setWordWrap(true);
    layout->addWidget(summary);
    layout->addWidget(detail::rule());

    const QString link_style = QStringLiteral("color:#b4570f; text-decoration:none;");
    auto* origin = new QLabel(QString::fromUtf8(MAKER_LINE) + QStringLiteral("<br><a href=\"") +
                              QString::fromUtf8(SITE_URL) + QStringLiteral("\" style=\"") + link_style +
                              QStringLiteral("\">") + QString::fromUtf8(SITE) + QStringLiteral("</a>") +
                              QString::fromUtf8("&nbsp;&nbsp;·&nbsp;&nbsp;") + QStringLiteral("<a href=\"mailto:") +
                              QString::fromUtf8(CONTACT) + QStringLiteral("\" style=\"") + link_style +
                              QStringLiteral("\">") + QString::fromUtf8(CONTACT) + QStringLiteral("</a>"));
    origin->setTextFormat(Qt::RichText);
    origin->setOpenExternalLinks(false);
    connect(origin, &QLabel::linkActivated, this, [](const QString& target) { detail::open_about_link(target); });
    layout->addWidget(origin);
    layout->addWidget(detail::rule());

    auto* built = new QLabel(QStringLiteral("Built on"));
    built->setStyleSheet(QStringLiteral("color: #666666;"));
    layout->addWidget(built);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    for (int row = 0; row < static_cast<int>(COMPONENTS.size()); ++row) {
        grid->addWidget(new QLabel(QString::fromUtf8(COMPONENTS[row].label)), row, 0);
        auto* right = new QLabel(QString::fromUtf8(COMPONENTS[row].licence));
        right->setStyleSheet(QStringLiteral("color: #666666;"));
        grid->addWidget(right, row, 1);
    }
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btn_copy = buttons->addButton(QStringLiteral("Copy details"), QDialogButtonBox::ActionRole);
    btn_copy->setToolTip(
        QStringLiteral("Put the version numbers on the clipboard, to paste into a message about a problem."));
    connect(btn_copy, &QPushButton::clicked, this, [this] { copy(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void AboutDialog::copy() {
    QApplication::clipboard()->setText(details());
    btn_copy->setText(QStringLiteral("Copied"));
}

}  // namespace velmar
