#pragma once
// Writing through Qt's devices without losing the reason of a failure.

#include <QIODevice>
#include <QString>

class QFileDevice;

namespace velmar {

// Writes all of `data`. Qt reports a write that the system cut short (a full disk) as a
// short count without any error; the rest is offered again, so that the system's own
// reason is recorded when it fails for good. False when not everything was written.
bool write_all(QIODevice& device, const char* data, qint64 size);

// Flushes `file`; a flush cut short is tried once more for the same reason as above.
bool write_flushed(QFileDevice& file);

// Why a write to `device` failed: the system's reason, or "the disk is full" when the
// device recorded none (never Qt's "Unknown error").
QString write_failure(const QIODevice& device);

}  // namespace velmar
