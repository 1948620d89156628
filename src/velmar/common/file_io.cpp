#include "velmar/common/file_io.h"

#include <QFileDevice>

namespace velmar {

bool write_all(QIODevice& device, const char* data, qint64 size) {
    qint64 done = 0;
    // A few rounds at most: each one either makes progress or ends in an error.
    for (int round = 0; done < size && round < 8; ++round) {
        const qint64 n = device.write(data + done, size - done);
        if (n <= 0) {
            // One more try: a buffered device records the system's reason only then.
            if (round > 0) return false;
            continue;
        }
        done += n;
    }
    return done == size;
}

bool write_flushed(QFileDevice& file) { return file.flush() || file.flush(); }

QString write_failure(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    if (file && file->error() == QFileDevice::NoError) return QStringLiteral("the disk is full");
    const QString reason = device.errorString();
    return reason.isEmpty() ? QStringLiteral("the disk is full") : reason;
}

}  // namespace velmar
