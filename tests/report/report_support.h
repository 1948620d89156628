#pragma once
// Shared by the report suites: a canvas that records what is drawn (positions in
// PDF points, with the state in force), fonts served by the default backend, and
// small fixture sessions with PNG frames in a temporary folder.

#include "platform/platform.h"
#include "velmar/recording/session.h"
#include "velmar/report/pdf.h"
#include "velmar/report/texts.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace velmar::test {

struct DrawOp {
    enum Kind { text, line, rect, circle, image, page } kind = text;
    double x = 0, y = 0, w = 0, h = 0;  // line: (x, y) to (w, h); circle: radius in w
    QString str;
    report::GraphicsState state;
    bool stroke = false, fill = false;
    QSize image_size;
    bool jpeg = false;
};

inline DrawOp make_op(DrawOp::Kind k, double x = 0, double y = 0, double w = 0, double h = 0, QString s = {}) {
    DrawOp op;
    op.kind = k;
    op.x = x;
    op.y = y;
    op.w = w;
    op.h = h;
    op.str = std::move(s);
    return op;
}

class RecordingCanvas final : public report::Canvas {
public:
    std::vector<DrawOp> ops;

    void draw_string(double x, double y, const QString& s) override { add(make_op(DrawOp::text, x, y, 0, 0, s)); }
    void line(double x1, double y1, double x2, double y2) override { add(make_op(DrawOp::line, x1, y1, x2, y2)); }
    void rect(double x, double y, double w, double h, bool stroke, bool fill) override {
        DrawOp op = make_op(DrawOp::rect, x, y, w, h);
        op.stroke = stroke;
        op.fill = fill;
        add(op);
    }
    void circle(double x, double y, double r, bool stroke, bool fill) override {
        DrawOp op = make_op(DrawOp::circle, x, y, r);
        op.stroke = stroke;
        op.fill = fill;
        add(op);
    }
    void draw_image(const report::ImageSource& img, double x, double y, double w, double h) override {
        DrawOp op = make_op(DrawOp::image, x, y, w, h);
        op.image_size = img.size;
        op.jpeg = img.is_jpeg();
        add(op);
    }
    void show_page() override { add(make_op(DrawOp::page)); }

    std::vector<DrawOp> of(DrawOp::Kind k) const {
        std::vector<DrawOp> out;
        for (const auto& op : ops)
            if (op.kind == k) out.push_back(op);
        return out;
    }
    // The first text op whose string is `s`; fails the test when none.
    DrawOp text_op(const QString& s) const {
        for (const auto& op : ops)
            if (op.kind == DrawOp::text && op.str == s) return op;
        ADD_FAILURE() << "no text " << s.toStdString();
        return make_op(DrawOp::text);
    }
    bool has_text(const QString& s) const {
        for (const auto& op : ops)
            if (op.kind == DrawOp::text && op.str == s) return true;
        return false;
    }

private:
    void add(DrawOp op) {
        op.state = state();
        ops.push_back(op);
    }
};

// Fonts from the default backend's stand-ins (Liberation Sans for Arial here).
inline void use_report_fonts() {
    platform::install_default_backend();
    report::detail::register_fonts();
}

// A frame: white, with a coloured block at `content` (frame pixels).
inline QImage frame_with_block(QSize size, QRect content, QColor colour = QColor(40, 90, 160)) {
    QImage img(size, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(content, colour);
    p.fillRect(content.adjusted(10, 10, -10, -10), QColor(230, 230, 200));
    p.end();
    return img;
}

inline Step make_step(qint64 index, const QString& image, const QString& reason = QStringLiteral("change")) {
    Step s;
    s.index = index;
    s.timestamp = QStringLiteral("2024-03-05T10:15:%1").arg(index % 60, 2, 10, QLatin1Char('0'));
    s.image = image;
    s.reason = reason;
    return s;
}

// Adds to `session` a step whose frame, saved in the session's folder, is a white
// picture of `size` with a window at `content`.
inline Step& add_frame_step(Session& session, QRect content = QRect(100, 50, 1200, 850),
                            QSize size = QSize(1920, 1080)) {
    const qint64 index = qint64(session.steps.size()) + 1;
    const QString name = QStringLiteral("step_%1_10-15-00.png").arg(index, 4, 10, QLatin1Char('0'));
    EXPECT_TRUE(frame_with_block(size, content).save(QDir(session.directory).filePath(name)));
    session.steps.push_back(make_step(index, name));
    return session.steps.back();
}

}  // namespace velmar::test
