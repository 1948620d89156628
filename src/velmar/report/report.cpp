#include "velmar/report/report.h"

#include "velmar/common/text.h"
#include "velmar/report/build.h"
#include "velmar/report/cover.h"
#include "velmar/report/page.h"
#include "velmar/report/picture.h"
#include "velmar/report/texts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

namespace velmar {

using namespace report;
using namespace report::detail;

namespace report::detail {

namespace {

// Windows opens these devices for any file whose name before the first dot is
// one of them, whatever follows ("nul.pdf", "COM1.x Configuration Report.pdf").
// COM and LPT take the digits 0 to 9 and the superscripts one, two and three.
bool reserved_device(const QString& name) {
    static const std::array<const char*, 6> plain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const QString upper = name.toUpper();
    for (const char* d : plain)
        if (upper == QLatin1String(d)) return true;
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = upper.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

QString guard_device_name(const QString& stem) {
    const qsizetype dot = stem.indexOf(QLatin1Char('.'));
    QString name = dot < 0 ? stem : stem.left(dot);
    while (name.endsWith(QLatin1Char(' '))) name.chop(1);
    if (!reserved_device(name)) return stem;
    return name + QLatin1Char('_') + stem.mid(name.size());
}

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The first free name after `path` in the report naming's numbering: "name (2).pdf"
// after "name.pdf", "name (4).pdf" after "name (3).pdf".
QString next_free_name(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    qulonglong n = 2;
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\(([1-9][0-9]{0,17})\\)$"));
    if (const QRegularExpressionMatch m = numbered.match(stem); m.hasMatch()) {
        stem = m.captured(1);
        n = m.captured(2).toULongLong() + 1;
    }
    const QDir dir = info.dir();
    QString candidate;
    do {
        candidate = dir.filePath(stem + QStringLiteral(" (") + QString::number(n++) + QLatin1Char(')') + extension);
    } while (taken(candidate));
    return candidate;
}

// The file name without its last extension, as the document title.
QString title_of(const QString& out_path) {
    const QString name = QFileInfo(out_path).fileName();
    qsizetype lead = 0;
    while (lead < name.size() && name.at(lead) == QLatin1Char('.')) ++lead;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > lead ? name.left(dot) : name;
}

// A prepared step's trimmed picture, decoded again from its frame file.
QImage reload_picture(const Session& session, const DrawnStep& entry) {
    const QString path = session.frame_path(entry.step);
    const QImage frame = load_frame(path);
    if (!frame.rect().contains(*entry.box))
        throw ReportError("The screenshot file " + path.toStdString() + " changed while the report was built.");
    return *entry.box == frame.rect() ? frame : frame.copy(*entry.box);
}

// How many pictures are decoded at once: a few, to bound memory.
std::size_t helper_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// A step page's picture, ready for the writer.
struct Placed {
    QSize size;
    ImageSource source;
};

// Starts preparing entry k's picture on another thread (nothing when it has none),
// so that decoding (and, compressed, shrinking and JPEG coding) overlaps the
// writer's work on the page before.
std::future<Placed> place_async(const Session& session, const PreparedReport& report, std::size_t k, bool compress) {
    if (k >= report.entries.size() || !report.entries[k].box) return {};
    return std::async(std::launch::async, [&session, &report, k, compress] {
        const QImage picture = k == 0 ? report.cover_picture : reload_picture(session, report.entries[k]);
        return Placed{picture.size(), placeable(picture, compress)};
    });
}

void draw_step_page(Canvas& canvas, std::pair<double, double> size, double margin, const PreparedReport& report,
                    std::size_t k, const Placed* picture) {
    const DrawnStep& entry = report.entries[k];
    const Step& step = entry.step;
    const QString pages = QString::number(qulonglong(report.entries.size() + 1));
    Page page(canvas, size, margin);
    page.inline_text(QStringLiteral("Step ") + QString::number(step.index),
                     fmt_ts(step.timestamp) + QStringLiteral("  \u00b7  ") + reason_label(step.reason), 13, FONT_BOLD);
    if (!step.window.isEmpty()) page.text(QStringLiteral("Window: ") + step.window, FONT, 9, Rgb{0.35, 0.35, 0.35});
    page.y += 1 * MM;
    page.rule();
    page.y += 4 * MM;

    if (entry.box) {
        double reserved = 7 * MM;
        if (!step.actions.isEmpty()) reserved += (4.2 * double(step.actions.size()) + 5) * MM;
        if (!step.comment.isEmpty()) {
            const auto lines = double(wrap(step.comment, FONT, 10, page.text_width()).size());
            reserved += (4.5 * lines + 5) * MM;
        }
        page.image(picture->size, picture->source, reserved, entry.marks);
    } else if (!entry.image_exists) {
        page.text(QStringLiteral("Screenshot file missing: ") + step.image, FONT, 10, Rgb{0.7, 0.24, 0.24});
    }

    if (!step.actions.isEmpty()) {
        page.text(QStringLiteral("Detected actions:"), FONT_BOLD, 10);
        for (const QString& action : step.actions)
            page.text(QStringLiteral("\u2022  ") + action, FONT, 9, Rgb{0.24, 0.24, 0.24});
        page.y += 1 * MM;
    }
    if (!step.comment.isEmpty()) {
        page.text(QStringLiteral("Comment:"), FONT_BOLD, 10);
        page.text(step.comment, FONT, 10);
    }
    page.footer(QStringLiteral("Page ") + QString::number(qulonglong(k + 2)) + QStringLiteral(" of ") + pages);
    canvas.show_page();
}

}  // namespace

QString safe_stem(const QString& text) {
    QString cleaned;
    cleaned.reserve(text.size());
    const QString forbidden = QString::fromUtf8(FORBIDDEN);
    for (const QChar c : text) cleaned += c.unicode() < 32 || forbidden.contains(c) ? QLatin1Char(' ') : c;
    QString stem = text::left_code_points(text::collapse_whitespace(cleaned), MAX_STEM);
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    if (stem.isEmpty()) return QStringLiteral("Configuration Report");
    return guard_device_name(stem);
}

std::pair<double, double> page_size(const QString& orientation) {
    const double short_side = 210 * MM;
    const double long_side = 297 * MM;
    if (orientation.toLower().startsWith(QLatin1Char('l'))) return {long_side, short_side};
    return {short_side, long_side};
}

PreparedReport prepare(const Session& session, const std::optional<std::set<qint64>>& include) {
    std::vector<const Step*> selected;
    for (const Step& step : session.steps)
        if (!include || include->count(step.index) != 0) selected.push_back(&step);

    // Frames are trimmed on a few threads at once, taken in step order; only the
    // first entry's picture is kept (for the cover), the others only as boxes.
    struct Loaded {
        QString path;
        std::optional<Trimmed> trimmed;
    };
    const auto load = [&session](const Step* step) {
        Loaded l{session.frame_path(*step), std::nullopt};
        if (!l.path.isEmpty() && QFileInfo::exists(l.path)) l.trimmed = load_trimmed(l.path);
        return l;
    };
    const std::size_t workers = helper_threads();
    std::deque<std::future<Loaded>> loading;
    std::size_t launched = 0;

    PreparedReport report;
    for (const Step* step : selected) {
        while (loading.size() < workers && launched < selected.size())
            loading.push_back(std::async(std::launch::async, load, selected[launched++]));
        Loaded loaded = loading.front().get();
        loading.pop_front();
        const std::optional<Trimmed>& trimmed = loaded.trimmed;

        QList<QPoint> marks;
        if (trimmed) {
            const QSize size = trimmed->picture.size();
            for (const QPoint& click : step->clicks) {
                const QPoint m = click - trimmed->offset;
                if (m.x() >= 0 && m.x() < size.width() && m.y() >= 0 && m.y() < size.height()) marks.append(m);
            }
        }
        if (!trimmed && step->comment.isEmpty() && step->actions.isEmpty()) continue;

        DrawnStep entry;
        entry.step = *step;
        if (trimmed) {
            entry.box = QRect(trimmed->offset, trimmed->picture.size());
            if (report.entries.empty()) report.cover_picture = trimmed->picture;
        }
        entry.image_exists = !loaded.path.isEmpty() && QFileInfo::exists(loaded.path);
        entry.marks = std::move(marks);
        report.entries.push_back(std::move(entry));
    }
    return report;
}

void draw_report(Canvas& canvas, std::pair<double, double> size, const Session& session, const PreparedReport& report,
                 bool compress) {
    const double margin = 15 * MM;
    const QString pages = QString::number(qulonglong(report.entries.size() + 1));

    // Pictures of the next few pages are prepared while the writer works.
    std::deque<std::future<Placed>> ahead;
    std::size_t queued = 0;
    const auto queue_up = [&] {
        while (queued < report.entries.size() && ahead.size() < helper_threads())
            ahead.push_back(place_async(session, report, queued++, compress));
    };
    queue_up();
    Page cover(canvas, size, margin);
    std::vector<Step> steps;
    steps.reserve(report.entries.size());
    for (const DrawnStep& entry : report.entries) steps.push_back(entry.step);
    const QString caption = report.entries.empty() ? QString()
                                                   : QStringLiteral("The screen at the start  \u00b7  ") +
                                                         fmt_ts(report.entries.front().step.timestamp);
    draw_cover(cover, session, steps, report.cover_picture, caption);
    cover.footer(QStringLiteral("Page 1 of ") + pages, true);
    canvas.show_page();

    for (std::size_t k = 0; k < report.entries.size(); ++k) {
        std::optional<Placed> picture;
        if (ahead.front().valid()) picture = ahead.front().get();
        ahead.pop_front();
        queue_up();
        draw_step_page(canvas, size, margin, report, k, picture ? &*picture : nullptr);
    }
}

}  // namespace report::detail

QString report_path(const SessionMeta& meta, const QString& directory) {
    QString stem = report_title(meta);
    const QString note = text::strip(meta_text(meta, "note"));
    if (!note.isEmpty()) stem += QLatin1Char('_') + note;
    stem = safe_stem(stem);
    const QDir dir(directory);
    QString candidate = dir.filePath(stem + QStringLiteral(".pdf"));
    for (qulonglong n = 2; taken(candidate); ++n)
        candidate = dir.filePath(stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(").pdf"));
    return candidate;
}

QString build_pdf(const Session& session, const QString& out_path, const QString& orientation,
                  const std::optional<std::set<qint64>>& include, bool compress) {
    register_fonts();
    const auto size = page_size(orientation);

    const QString folder = QFileInfo(out_path).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (ec) throw ReportError("Cannot create the folder " + folder.toStdString() + ": " + ec.message());

    // Written beside the target and renamed into place only when complete, so a
    // failed build leaves nothing at the report path.
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".velmar-report-XXXXXX.part")));
    if (!file.open())
        throw ReportError("Cannot write the PDF file " + out_path.toStdString() + ": " +
                          file.errorString().toStdString());
    QString target = out_path;
    {
        PdfDocument document(file, size.first, size.second, title_of(out_path));
        const PreparedReport report = prepare(session, include);
        draw_report(document, size, session, report, compress);
        // The name may have been taken while the report was drawn (another Velmar,
        // a sync tool): the next numbered one is used, and the title follows it.
        if (taken(target)) {
            target = next_free_name(target);
            document.set_title(title_of(target));
        }
        document.finish();
    }
    if (!file.flush())
        throw ReportError("Cannot write the PDF file " + out_path.toStdString() + ": " +
                          file.errorString().toStdString());
    // A temporary file is private to its owner; the report is an ordinary document.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The rename never replaces an existing file: an earlier report stays intact, and
    // a name taken at the last moment makes way for the next numbered one.
    while (!file.rename(target)) {
        if (!taken(target))
            throw ReportError("Cannot write the PDF file " + target.toStdString() + ": " +
                              file.errorString().toStdString());
        target = next_free_name(target);
    }
    file.setAutoRemove(false);
    return target;
}

}  // namespace velmar
