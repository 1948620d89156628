// Files that a session folder or a settings folder may hold when they come from
// outside: every loader refuses them with a clear answer, without hanging, without
// running out of stack or memory, and without reading or writing outside the folder.
#include "velmar/recording/codecs.h"
#include "velmar/recording/session.h"
#include "velmar/recording/settings.h"

#include "support/big_png.h"
#include "support/file_checks.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace velmar;
using velmar::test::read_bytes;
using velmar::test::write_bytes;

namespace {

QByteArray deep_json(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

QByteArray png_bytes(int w = 5, int h = 3) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(Qt::darkGreen);
    return encode_png(img);
}

QByteArray bmp_bytes() {
    QImage img(5, 3, QImage::Format_RGB888);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "BMP");
    return bytes;
}

void put_u32(QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xff));
}

QByteArray png_chunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    put_u32(chunk, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    put_u32(chunk, quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return chunk;
}

// A PNG of a few dozen bytes that declares an 8-bit RGB picture of `width` x `height`
// and holds the first bytes of its first row only.
QByteArray declared_png(quint32 width, quint32 height, bool interlaced) {
    QByteArray ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr += QByteArray("\x08\x02\x00\x00", 4) + char(interlaced ? 1 : 0);
    QByteArray deflated(64, '\0');
    uLongf size = uLongf(deflated.size());
    const QByteArray row(16, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(row.constData()),
              uLong(row.size()), 9);
    deflated.resize(qsizetype(size));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", deflated) +
           png_chunk("IEND", {});
}

// One hostile thing planted at a path.
struct Plant {
    const char* name;
    std::function<void(const QString& path, const QString& outside)> make;
    bool posix_only = false;  // FIFOs, devices and symbolic links (see POSIX_FILES)
};

void plant_bytes(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(write_bytes(path, bytes)); }

void plant_fifo(const QString& path) { ASSERT_TRUE(velmar::test::make_fifo(path)); }

void plant_link(const QString& target, const QString& path) { ASSERT_TRUE(QFile::link(target, path)); }

// A file of `size` bytes that takes no room on the disk.
void plant_sparse(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

class HostileFiles : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString folder() const { return tmp.filePath("session"); }
    QString outside() const { return tmp.filePath("outside"); }
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outside()));
    }
};

TEST_F(HostileFiles, SessionFilesThatCannotBeSessionsAreRefused) {
    const QByteArray good = "{\"steps\": [{\"index\": 1, \"timestamp\": \"t\", \"image\": \"a.png\"}]}";
    const Plant plants[] = {
        {"nested 100,000 levels", [](const QString& p, const QString&) { plant_bytes(p, deep_json(100000)); }},
        {"nested in a text member",
         [](const QString& p, const QString&) {
             plant_bytes(p, "{\"meta\": {\"object\": " + deep_json(50000) + "}}");
         }},
        {"a FIFO", [](const QString& p, const QString&) { plant_fifo(p); }, true},
        {"a link to /dev/zero", [](const QString& p, const QString&) { plant_link("/dev/zero", p); }, true},
        {"a link to a session file elsewhere",
         [&good](const QString& p, const QString& out) {
             plant_bytes(out + "/session.json", good);
             plant_link(out + "/session.json", p);
         },
         true},
        {"a folder", [](const QString& p, const QString&) { ASSERT_TRUE(QDir().mkpath(p)); }},
        {"larger than any session",
         [](const QString& p, const QString&) { plant_sparse(p, qint64(SESSION_FILE_LIMIT) + 1); }},
    };
    for (const Plant& plant : plants) {
        if (plant.posix_only && !velmar::test::POSIX_FILES) continue;
        SCOPED_TRACE(plant.name);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("session.json");
        plant.make(path, outside());
        try {
            Session::load(dir.path());
            ADD_FAILURE() << "loaded";
        } catch (const SessionError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("session.json")) << e.what();
        }
    }
    // A session file nested as deep as the store ever writes still loads.
    plant_bytes(QDir(folder()).filePath("session.json"), good);
    EXPECT_EQ(Session::load(folder()).steps.size(), 1u);
}

TEST_F(HostileFiles, SettingsFilesThatCannotBeSettingsGiveTheDefaults) {
    const QByteArray old_appdata = qgetenv("APPDATA");
    const QString appdata = tmp.filePath("appdata");
    qputenv("APPDATA", appdata.toUtf8());
    const Plant plants[] = {
        {"nested 100,000 levels",
         [](const QString& p, const QString&) {
             plant_bytes(p, "{\"capture_trigger\": \"action\", \"x\": " + deep_json(100000) + "}");
         }},
        {"a FIFO", [](const QString& p, const QString&) { plant_fifo(p); }, true},
        {"a link to /dev/zero", [](const QString& p, const QString&) { plant_link("/dev/zero", p); }, true},
        {"larger than any settings file",
         [](const QString& p, const QString&) {
             plant_bytes(p, "{\"capture_trigger\": \"action\", \"x\": \"" +
                                QByteArray(qsizetype(SETTINGS_FILE_LIMIT), 'x') + "\"}");
         }},
    };
    const QString path = config_path();
    for (const Plant& plant : plants) {
        if (plant.posix_only && !velmar::test::POSIX_FILES) continue;
        SCOPED_TRACE(plant.name);
        QDir(appdata).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        plant.make(path, outside());
        EXPECT_EQ(Settings::load(), Settings());
    }
    // A link to a real settings file is the user's own choice and is followed.
    if (!velmar::test::POSIX_FILES) {
        qputenv("APPDATA", old_appdata);
        return;
    }
    QDir(appdata).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    plant_bytes(outside() + "/settings.json", "{\"capture_trigger\": \"action\"}");
    plant_link(outside() + "/settings.json", path);
    EXPECT_EQ(Settings::load().capture_trigger, CaptureTrigger::action);
    qputenv("APPDATA", old_appdata);
}

TEST_F(HostileFiles, FramesAreRegularPngFilesInTheFolderOnly) {
    const Plant plants[] = {
        {"another format named .png", [](const QString& p, const QString&) { plant_bytes(p, bmp_bytes()); }},
        {"a PNG signature only", [](const QString& p, const QString&) { plant_bytes(p, png_bytes().left(8)); }},
        {"a FIFO", [](const QString& p, const QString&) { plant_fifo(p); }, true},
        {"a link to /dev/zero", [](const QString& p, const QString&) { plant_link("/dev/zero", p); }, true},
        {"a link to a picture elsewhere",
         [](const QString& p, const QString& out) {
             plant_bytes(out + "/private.png", png_bytes());
             plant_link(out + "/private.png", p);
         },
         true},
        {"larger than any frame",
         [](const QString& p, const QString&) { plant_sparse(p, qint64(FRAME_FILE_LIMIT) + 1); }},
        // Refused from the header: neither memory for the picture nor time to decode it.
        {"interlaced, 70 bytes declaring 20000 x 20000",
         [](const QString& p, const QString&) { plant_bytes(p, declared_png(20000, 20000, true)); }},
        {"interlaced, 10000 x 10000 and within the frame budget",
         [](const QString& p, const QString&) { plant_bytes(p, declared_png(10000, 10000, true)); }},
        {"a header declaring 60000 x 60000",
         [](const QString& p, const QString&) { plant_bytes(p, declared_png(60000, 60000, false)); }},
        {"a valid PNG one row above the frame budget",
         [](const QString& p, const QString&) {
             test::write_big_png(p, 16000, int(FRAME_PIXEL_LIMIT / 16000) + 1, QRect());
         }},
    };
    for (const Plant& plant : plants) {
        if (plant.posix_only && !velmar::test::POSIX_FILES) continue;
        SCOPED_TRACE(plant.name);
        const QString path = QDir(folder()).filePath(QStringLiteral("step_%1.png").arg(&plant - plants));
        plant.make(path, outside());
        EXPECT_THROW(decode_png(path), PngReadError);
        EXPECT_EQ(png_frame_size(path), QSize(0, 0));
    }
    const QString good = QDir(folder()).filePath("good.png");
    plant_bytes(good, png_bytes(7, 4));
    EXPECT_EQ(decode_png(good).size(), QSize(7, 4));
    EXPECT_EQ(png_frame_size(good), QSize(7, 4));
}

// Refused for its size from the header alone, with a text that names the file and
// says why, whatever the two 32-bit sides multiply to; a frame at the budget is not
// refused for its size.
TEST_F(HostileFiles, FramesAboveThePixelBudgetAreRefusedFromTheirHeader) {
    const struct {
        quint32 width;
        quint32 height;
        const char* size;
    } refused[] = {
        {60000, 60000, "60000 x 60000 pixels"},
        {16000, quint32(FRAME_PIXEL_LIMIT / 16000) + 1, "16000 x 9001 pixels"},
        {0xffffffffu, 1, "4294967295 x 1 pixels"},
        {0x80000000u, 0x80000000u, "2147483648 x 2147483648 pixels"},  // 2^62 pixels
        {0xffffffffu, 0xffffffffu, "4294967295 x 4294967295 pixels"},  // beyond a signed 64-bit product
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.size);
        const QString path = QDir(folder()).filePath("step_0001_10-00-00.png");
        QFile::remove(path);
        plant_bytes(path, declared_png(c.width, c.height, false));
        try {
            decode_png(path);
            ADD_FAILURE() << "decoded";
        } catch (const PngReadError& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains("step_0001_10-00-00.png")) << e.what();
            EXPECT_TRUE(text.contains(c.size)) << e.what();
        }
        EXPECT_EQ(png_frame_size(path), QSize(0, 0));
    }
    const QString at_budget = QDir(folder()).filePath("step_0002_10-00-00.png");
    plant_bytes(at_budget, declared_png(16000, quint32(FRAME_PIXEL_LIMIT / 16000), false));
    try {
        decode_png(at_budget);
        ADD_FAILURE() << "decoded";
    } catch (const PngReadError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains("pixels")) << e.what();  // libpng's own: data missing
    }
}

// Velmar never writes a frame it would refuse to read.
TEST_F(HostileFiles, AFrameAboveTheBudgetIsNotWritten) {
    const QImage huge(16000, int(FRAME_PIXEL_LIMIT / 16000) + 1, QImage::Format_RGB888);  // never filled
    ASSERT_FALSE(huge.isNull());
    const QString path = QDir(folder()).filePath("step_0001_10-00-00.png");
    try {
        write_png(huge, path);
        ADD_FAILURE() << "written";
    } catch (const PngWriteError& e) {
        const QString size = QStringLiteral("16000 x %1 pixels").arg(huge.height());
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(size)) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A session file that arrives as a link to a file in the user's profile: saving
// replaces the link, never the file it points at.
TEST_F(HostileFiles, SavingNeverWritesThroughALinkInTheSessionFolder) {
    Session s = Session::create(tmp.filePath("sessions"), SessionMeta::object());
    const QString path = QDir(s.directory).filePath("session.json");
    const QString profile = outside() + "/.profile";
    plant_bytes(profile, "echo hello\n");
    ASSERT_TRUE(QFile::remove(path));
    plant_link(profile, path);
    s.meta["note"] = "rewritten";
    s.save();
    EXPECT_EQ(read_bytes(profile), "echo hello\n");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(Session::load(s.directory).meta.value("note", ""), "rewritten");
    EXPECT_EQ(QDir(s.directory).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"});
}

// A short write says why it stopped, never "Unknown error".
TEST_F(HostileFiles, AShortSessionWriteSaysWhy) {
    Session s = Session::create(tmp.filePath("sessions"), SessionMeta::object());
    const QByteArray before = read_bytes(QDir(s.directory).filePath("session.json"));
    s.meta["note"] = std::string(100000, 'x');
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    velmar::test::FileSizeLimit limit(static_cast<std::uint64_t>(before.size()) + 1000);
    ASSERT_TRUE(limit.active());
    try {
        s.save();
        ADD_FAILURE() << "saved";
    } catch (const SessionError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))) << e.what();
    }
}

// A lone surrogate is no character: written as U+FFFD, not as "?".
TEST_F(HostileFiles, LoneSurrogatesAreWrittenAsReplacementCharacters) {
    const QString lone = QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B") + QChar(0xDC00);
    Session s;
    s.directory = folder();
    Step step;
    step.index = 1;
    step.image = "a.png";
    step.window = lone;
    s.steps.push_back(step);
    EXPECT_TRUE(
        s.to_file_text().contains("\"window\": \"A\xEF\xBF\xBD"
                                  "B\xEF\xBF\xBD\""));
    Settings settings;
    settings.last_source = lone;
    EXPECT_TRUE(settings.to_file_text().contains("\"last_source\": \"A\\ufffdB\\ufffd\""));
}

}  // namespace
