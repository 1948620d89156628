// From any "session.json" to a PDF report: the session is refused, or the report is
// built or refused with a readable error; nothing crashes, hangs or reads outside the
// folder. The folder holds two real frames the input may name, and a header alone that
// declares 4294967295 x 4294967295 pixels.
#include "fuzz_support.h"

#include "velmar/recording/codecs.h"
#include "velmar/recording/session.h"
#include "velmar/report/pdf.h"
#include "velmar/report/report.h"

#include <QImage>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmar;
    const QString folder = fuzz::work_dir().filePath("report");
    static const bool frames = [&folder] {
        QImage frame(96, 64, QImage::Format_RGB888);
        frame.fill(Qt::white);
        for (int y = 10; y < 40; ++y)
            for (int x = 20; x < 70; ++x) frame.setPixel(x, y, qRgb(x * 3, y * 4, 90));
        const QByteArray png = encode_png(frame);
        fuzz::put(folder, QStringLiteral("step_0001_10-00-00.png"), reinterpret_cast<const std::uint8_t*>(png.data()),
                  std::size_t(png.size()));
        const QByteArray small = encode_png(frame.copy(0, 0, 3, 2));
        fuzz::put(folder, QStringLiteral("step_0002_10-00-01.png"), reinterpret_cast<const std::uint8_t*>(small.data()),
                  std::size_t(small.size()));
        // Signature and IHDR chunk (with its CRC) of an 8-bit RGB picture, no pixel data.
        static const std::uint8_t widest[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00,
                                              0x0d, 0x49, 0x48, 0x44, 0x52, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                              0xff, 0xff, 0x08, 0x02, 0x00, 0x00, 0x00, 0x5d, 0x94, 0xb9, 0x69};
        fuzz::put(folder, QStringLiteral("step_0003_10-00-02.png"), widest, sizeof widest);
        return true;
    }();
    (void)frames;
    fuzz::put(folder, QStringLiteral("session.json"), data, size);
    Session session;
    try {
        session = Session::load(folder);
    } catch (const SessionError&) {
        return 0;
    }
    const QString out = QDir(folder).filePath(QStringLiteral("out.pdf"));
    QFile::remove(out);
    const PageOrientation orientation = size % 2 ? PageOrientation::portrait : PageOrientation::landscape;
    try {
        build_pdf(session, out, orientation, std::nullopt, size % 3 == 0);
    } catch (const report::ReportError&) {}
    QFile::remove(out);
    return 0;
}
