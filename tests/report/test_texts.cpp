#include "report/report_support.h"

#include "platform/empty_backend.h"
#include "velmar/report/build.h"
#include "velmar/report/report.h"
#include "velmar/report/texts.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::report;
using namespace velmar::report::detail;

namespace {

const QString DASH = QString::fromUtf8("\u2014");

Session timed(const QString& start, const QString& finish) {
    Session s;
    s.started_at = start;
    s.finished_at = finish;
    return s;
}

// Steps that differ in one text field only.
std::vector<Step> steps_with(QString Step::*field, std::initializer_list<const char*> values) {
    std::vector<Step> steps;
    for (const char* v : values) {
        Step s;
        s.*field = QString::fromUtf8(v);
        steps.push_back(s);
    }
    return steps;
}

std::vector<Step> with_windows(std::initializer_list<const char*> titles) { return steps_with(&Step::window, titles); }
std::vector<Step> with_reasons(std::initializer_list<const char*> reasons) {
    return steps_with(&Step::reason, reasons);
}

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(ReportTexts, TimeStampDisplay) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "\u2014"},
        {"2024-03-05T09:07:02", "05.03.2024 09:07:02"},
        {"2024-03-05 09:07:02", "05.03.2024 09:07:02"},
        {"2024-03-05T09:07:02.250", "05.03.2024 09:07:02"},
        {"2024-03-05", "05.03.2024 00:00:00"},
        {"2024-02-30T09:07:02", "2024-02-30T09:07:02"},
        {"yesterday", "yesterday"},
        {"2024-03-05T25:00:00", "2024-03-05T25:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_ts(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ReportTexts, DurationAndFinishTime) {
    const struct {
        const char* start;
        const char* finish;
        const char* duration;
        const char* finished;
    } cases[] = {
        {"2024-03-05T10:00:00", "", "\u2014", "\u2014"},
        {"2024-03-05T10:00:00", "2024-03-05T09:59:59", "\u2014", "09:59:59"},
        {"2024-03-05T10:00:00", "2024-03-05T10:00:00", "0 s", "10:00:00"},
        {"2024-03-05T10:00:00", "2024-03-05T10:00:59", "59 s", "10:00:59"},
        {"2024-03-05T10:00:00", "2024-03-05T10:01:00", "1 min 00 s", "10:01:00"},
        {"2024-03-05T10:00:00", "2024-03-05T11:01:01", "1 h 01 min", "11:01:01"},
        {"2024-03-05T10:00:00", "2024-03-06T11:03:00", "25 h 03 min", "06.03.2024 11:03:00"},
        {"2024-03-05T23:59:30", "2024-03-06T00:00:10", "40 s", "06.03.2024 00:00:10"},
        {"2024-02-28T12:00:00", "2024-03-01T12:00:00", "48 h 00 min", "01.03.2024 12:00:00"},
        {"2024-03-05T10:00:00.600", "2024-03-05T10:00:00", "0 s", "10:00:00"},
        {"not a time", "2024-03-05T10:00:00", "\u2014", "05.03.2024 10:00:00"},
        {"2024-03-05T10:00:00", "later", "\u2014", "later"},
    };
    for (const auto& c : cases) {
        const Session s = timed(QString::fromUtf8(c.start), QString::fromUtf8(c.finish));
        EXPECT_EQ(duration(s), QString::fromUtf8(c.duration)) << c.start << " .. " << c.finish;
        EXPECT_EQ(finish_time(s), QString::fromUtf8(c.finished)) << c.start << " .. " << c.finish;
    }
}

TEST(ReportTexts, ApplicationIsTheMostFrequentTitleFirstOnTies) {
    EXPECT_EQ(application({}), DASH);
    EXPECT_EQ(application(with_windows({"", "  ", "\t"})), DASH);
    EXPECT_EQ(application(with_windows({"A", "B", "B", "A"})), "A");
    EXPECT_EQ(application(with_windows({"A", " B ", "B", "a"})), "B");
    EXPECT_EQ(application(with_windows({"x", "X", "X"})), "X");
}

TEST(ReportTexts, TriggerFollowsTheReportedSteps) {
    EXPECT_EQ(trigger({}), "Screen changes");
    EXPECT_EQ(trigger(with_reasons({"start", "change", "action"})), "Operator actions");
    EXPECT_EQ(trigger(with_reasons({"start", "Action", "manual"})), "Screen changes");
}

TEST(ReportTexts, ReasonLabelsAndUnknownCodes) {
    EXPECT_EQ(reason_label("interval"), "periodic snapshot");
    EXPECT_EQ(reason_label("start"), "session start");
    EXPECT_EQ(reason_label("reboot"), "reboot");
    EXPECT_EQ(reason_label(""), "");
}

TEST(ReportTexts, TitleFromTheEquipment) {
    const struct {
        nlohmann::ordered_json device;
        const char* title;
    } cases[] = {
        {"  Pump A \t", "Pump A Configuration Report"},
        {"", "Equipment Configuration Report"},
        {"   ", "Equipment Configuration Report"},
        {nullptr, "Equipment Configuration Report"},
        {0, "Equipment Configuration Report"},
        {7, "7 Configuration Report"},
        {true, "True Configuration Report"},
        {1.0, "1.0 Configuration Report"},
    };
    for (const auto& c : cases) {
        SessionMeta meta = SessionMeta::object();
        meta["device"] = c.device;
        EXPECT_EQ(report_title(meta), QString::fromUtf8(c.title)) << c.device.dump();
    }
    EXPECT_EQ(report_title(SessionMeta::object()), "Equipment Configuration Report");
}

TEST(ReportTexts, HeaderValuesAsText) {
    const struct {
        nlohmann::ordered_json value;
        const char* text;
    } cases[] = {
        {"text", "text"},
        {true, "True"},
        {false, "False"},
        {nullptr, "None"},
        {5, "5"},
        {1.0, "1.0"},
        {2.5, "2.5"},
        {1e16, "1e+16"},
        {{1, "a", nullptr}, "[1, 'a', None]"},
        {{{"k", "it's"}}, "{'k': \"it's\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), QString::fromUtf8(c.text)) << c.value.dump();
}

TEST(ReportTexts, CoverFactsInTheirFixedOrder) {
    Session s = timed("2024-03-05T10:15:00", "2024-03-05T10:21:07");
    s.meta = SessionMeta::object();
    s.meta["object"] = " Well 7 ";
    s.meta["operator"] = "";
    std::vector<Step> steps = with_windows({"Configurator", "Other", "Configurator"});
    steps[1].reason = "action";
    const CoverFacts facts = cover_facts(s, steps, 0);
    const CoverFacts expected = {
        {"Site / well", " Well 7 "},
        {"Operator", DASH},
        {"Application captured", "Configurator"},
        {"Session started", "05.03.2024 10:15:00"},
        {"Session finished", "10:21:07"},
        {"Duration", "6 min 07 s"},
        {"Steps in this report", "0"},
        {"Captured on", "Operator actions"},
    };
    EXPECT_EQ(facts, expected);
}

TEST(ReportFonts, FirstCompletePairWinsAndIncompletePairsArePassedOver) {
    QTemporaryDir dir;
    const auto locate = [&](const char* name) { return QDir(dir.path()).filePath(QString::fromUtf8(name)); };
    const struct {
        std::vector<const char*> present;
        const char* regular;  // nullptr: no pair
    } cases[] = {
        {{"segoeui.ttf", "segoeuib.ttf", "arial.ttf", "arialbd.ttf"}, "segoeui.ttf"},
        {{"segoeui.ttf", "arial.ttf", "arialbd.ttf"}, "arial.ttf"},
        {{"segoeuib.ttf", "calibri.ttf", "calibrib.ttf"}, "calibri.ttf"},
        {{"segoeui.ttf", "arialbd.ttf", "calibri.ttf"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        for (const auto& [r, b] : FONT_CANDIDATES) {
            QFile::remove(locate(r));
            QFile::remove(locate(b));
        }
        for (const char* f : c.present) touch(locate(f));
        if (c.regular) {
            const auto [regular, bold] = find_font_pair(locate);
            EXPECT_EQ(QFileInfo(regular).fileName(), QString::fromUtf8(c.regular));
            EXPECT_EQ(QFileInfo(bold).fileName().left(QFileInfo(regular).fileName().size() - 4),
                      QFileInfo(regular).completeBaseName());
        } else {
            try {
                find_font_pair(locate);
                ADD_FAILURE() << "a pair was found";
            } catch (const FontNotFoundError& e) {
                EXPECT_STREQ(e.what(), "No usable system TTF font found (Segoe UI / Arial / Calibri).");
            }
        }
    }
}

// The fonts come from the platform layer: Windows file names, served here by the
// stand-ins of a shell whose fonts folder can be emptied.
class FontShell final : public platform::ShellApi {
public:
    explicit FontShell(std::shared_ptr<platform::ShellApi> base) : base_(std::move(base)) {}
    bool empty = true;
    void set_app_user_model_id(const std::string& id) override { base_->set_app_user_model_id(id); }
    void enable_dpi_awareness() override {}
    platform::Pid current_process_id() override { return base_->current_process_id(); }
    void open_with_default(const std::string& p) override { base_->open_with_default(p); }
    void show_in_file_manager(const std::string& p) override { base_->show_in_file_manager(p); }
    std::vector<platform::Hkl> get_keyboard_layout_list() override { return {}; }
    bool post_input_lang_change_request(platform::Hwnd, platform::Hkl) override { return false; }
    std::string fonts_folder() override { return base_->fonts_folder(); }
    std::string font_path(const std::string& name) override {
        return empty ? "/nonexistent/" + name : base_->font_path(name);
    }

private:
    std::shared_ptr<platform::ShellApi> base_;
};

TEST(ReportFonts, RegistrationFailsWithoutFontsThenSucceedsOnceAndStays) {
    // Fonts are registered once per process; ctest gives this test a process of its own.
    if (pdf::font_registered(FONT)) GTEST_SKIP() << "an earlier test in this process registered the fonts";
    platform::Backend backend = platform::make_default_backend();
    auto shell = std::make_shared<FontShell>(backend.shell);
    backend.shell = shell;
    platform::install(backend);

    EXPECT_THROW(
        {
            try {
                register_fonts();
            } catch (const FontNotFoundError& e) {
                EXPECT_STREQ(e.what(), "No usable system TTF font found (Segoe UI / Arial / Calibri).");
                throw;
            }
        },
        FontNotFoundError);
    EXPECT_FALSE(pdf::font_registered(FONT));

    shell->empty = false;
    register_fonts();
    EXPECT_TRUE(pdf::font_registered(FONT));
    EXPECT_TRUE(pdf::font_registered(FONT_BOLD));
    EXPECT_EQ(pdf::family_face(FONT, true, false), FONT_BOLD);
    EXPECT_EQ(pdf::family_face(FONT, false, true), FONT);

    shell->empty = true;  // registered once per process: no second look
    EXPECT_NO_THROW(register_fonts());
}

TEST(ReportFonts, WidthsAreUnhintedUnkernedAndAdditive) {
    test::use_report_fonts();
    const double av = pdf::string_width("AV", FONT, 10);
    EXPECT_NEAR(av, pdf::string_width("A", FONT, 10) + pdf::string_width("V", FONT, 10), 1e-9);
    EXPECT_NEAR(pdf::string_width("Configuration", FONT_BOLD, 27) / 27,
                pdf::string_width("Configuration", FONT_BOLD, 7.02) / 7.02, 1e-6);
    EXPECT_GT(pdf::string_width("Configuration", FONT_BOLD, 10), pdf::string_width("Configuration", FONT, 10));
    EXPECT_EQ(pdf::string_width("", FONT, 10), 0.0);
    EXPECT_THROW(pdf::string_width("x", "NoSuchFont", 10), ReportError);
}

TEST(ReportNaming, SafeStem) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"A/B:C Configuration Report", "A B C Configuration Report"},
        {"", "Configuration Report"},
        {"....", "Configuration Report"},
        {"<>:\"/\\|?*", "Configuration Report"},
        {"a\tb\nc", "a b c"},
        {".hidden", ".hidden"},
        {"Rev 2...", "Rev 2"},
        {"Rev 2. . .", "Rev 2"},
        {"x\u00a0\u00a0y\x7f", "x y\x7f"},
        {"Zähler Ω", "Zähler Ω"},
        {"CON", "CON_"},
        {"nul", "nul_"},
        {"Com7", "Com7_"},
        {"LPT1.1 Configuration Report", "LPT1_.1 Configuration Report"},
        {"aux.", "aux_"},
        {"COM0", "COM0_"},
        {"lpt0.x", "lpt0_.x"},
        {"COM\u00b9", "COM\u00b9_"},
        {"COM\u00b2 Configuration Report", "COM\u00b2 Configuration Report"},
        {"com\u00b3.pdf", "com\u00b3_.pdf"},
        {"LPT\u00b9", "LPT\u00b9_"},
        {"LPT\u00b2", "LPT\u00b2_"},
        {"LPT\u00b3 .x", "LPT\u00b3_ .x"},
        {"COM\u2074", "COM\u2074"},
        {"COM10", "COM10"},
        {"CONIN$", "CONIN$_"},
        {"conout$.x", "conout$_.x"},
        {"CONIN", "CONIN"},
        {"CONOUT$$", "CONOUT$$"},
        {"CONSOLE", "CONSOLE"},
        {"CON Configuration Report", "CON Configuration Report"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_stem(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    const QString dots(200, QLatin1Char('.'));
    EXPECT_EQ(safe_stem(dots + " Configuration Report"), "Configuration Report");
    const QString emoji = QString::fromUtf8("\U0001F600");
    QString long_text;
    for (int i = 0; i < 130; ++i) long_text += emoji;
    EXPECT_EQ(safe_stem(long_text).size(), 240);  // 120 code points, no half pair
}

TEST(ReportNaming, PathFromHeaderAndFreeName) {
    QTemporaryDir dir;
    const auto in_dir = [&](const char* name) { return QDir(dir.path()).filePath(QString::fromUtf8(name)); };
    const auto meta = [](nlohmann::ordered_json device, nlohmann::ordered_json note) {
        SessionMeta m = SessionMeta::object();
        if (!device.is_null()) m["device"] = device;
        if (!note.is_null()) m["note"] = note;
        return m;
    };
    EXPECT_EQ(report_path(meta("Pump A", "Well 7"), dir.path()), in_dir("Pump A Configuration Report_Well 7.pdf"));
    EXPECT_EQ(report_path(meta(nullptr, "   "), dir.path()), in_dir("Equipment Configuration Report.pdf"));
    EXPECT_EQ(report_path(meta("A/B:C", nullptr), dir.path()), in_dir("A B C Configuration Report.pdf"));
    EXPECT_EQ(report_path(meta("X", "Rev 2..."), dir.path()), in_dir("X Configuration Report_Rev 2.pdf"));
    const std::string long_device(130, 'd');
    EXPECT_EQ(QFileInfo(report_path(meta(long_device, "lost"), dir.path())).fileName(),
              QString(120, QLatin1Char('d')) + ".pdf");
    EXPECT_EQ(report_path(meta("Pump", nullptr), dir.path() + "/not/yet"),
              dir.path() + "/not/yet/Pump Configuration Report.pdf");

    // Taken names: files and folders alike; the first free number wins.
    const struct {
        std::vector<const char*> taken;
        const char* expected;
    } cases[] = {
        {{"R.pdf", "R (2).pdf"}, "R (3).pdf"},
        {{"R (2).pdf"}, "R.pdf"},
        {{"R.pdf", "R (3).pdf"}, "R (2).pdf"},
        {{"R.pdf/"}, "R (2).pdf"},
    };
    for (const auto& c : cases) {
        QTemporaryDir sub;
        for (const char* name : c.taken) {
            const QString n = QString::fromUtf8(name).replace("R", "R Configuration Report");
            if (n.endsWith('/'))
                QDir(sub.path()).mkdir(n.chopped(1));
            else
                touch(QDir(sub.path()).filePath(n));
        }
        SessionMeta m = SessionMeta::object();
        m["device"] = "R";
        const QString got = QFileInfo(report_path(m, sub.path())).fileName();
        EXPECT_EQ(got, QString::fromUtf8(c.expected).replace("R", "R Configuration Report"));
    }
}
