#pragma once
// The about box: what Velmar is, its version, its maker, the components it is built
// on, and a version report for the clipboard.

#include <QDialog>
#include <QIcon>
#include <QString>

#include <array>

class QFrame;
class QPushButton;

namespace velmar {

inline constexpr const char* SUMMARY =
    "Documents the configuration of downhole equipment as it is performed: watches the configurator, saves a "
    "frame when something happens, marks where the operator clicked, and writes the result as a PDF report.";

// The maker and where to reach them (build constants).
inline constexpr const char* MAKER_LINE = "Made by KELDO-LAB";
inline constexpr const char* SITE = "keldo-lab.com";
inline constexpr const char* SITE_URL = "https://keldo-lab.com";
inline constexpr const char* CONTACT = "support@keldo-lab.com";

struct Component {
    const char* label;
    const char* licence;
};

// What the program is built from, in display order: GUI toolkit, PDF writer (with
// its font engine), raster images, then the JSON reader. The Windows layer, the
// screen grabber and the input hook are Velmar's own code.
inline constexpr std::array<Component, 5> COMPONENTS = {{
    {"Qt 6", "LGPL-3.0"},
    {"cairo", "LGPL-2.1-only OR MPL-1.1"},
    {"FreeType", "FTL OR GPL-2.0-or-later"},
    {"libpng", "libpng-2.0"},
    {"JSON for Modern C++", "MIT"},
}};

// The four-line version report, no final line feed.
QString details();

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const QIcon& icon = QIcon(), QWidget* parent = nullptr);

    QPushButton* btn_copy = nullptr;

private:
    void copy();
};

namespace detail {
// A light grey horizontal separator line, without parent.
QFrame* rule();
// Opens a link of the about box; an empty target opens the maker's site.
void open_about_link(const QString& target);
}  // namespace detail

}  // namespace velmar
