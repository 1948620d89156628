#pragma once
// The PDF report of a session: its file name and its building.

#include "velmar/recording/session.h"
#include "velmar/recording/settings.h"

#include <QString>

#include <optional>
#include <set>

namespace velmar {

// The path of a new report file in `directory`, named from the header ("device",
// "note"); " (2)", " (3)" ... is added while the name is taken. Creates nothing.
QString report_path(const SessionMeta& meta, const QString& directory);

// Writes the report of `session` to `out_path` (its folder is created when needed)
// and returns the path written: `out_path`, or the next free numbered name
// (" (2)", " (3)" ...) when another file took that name during the build. The
// report is a cover page, then the pages of each reported step. Only steps whose
// index is in `include` are reported (all when none); the pages are A4 in `orientation`;
// `compress` embeds the step pictures as JPEG, shrunk to at most 1400 px. The file
// appears only when complete, and never replaces an existing file. Throws
// report::ReportError (or report::FontNotFoundError) with the text the operator sees.
QString build_pdf(const Session& session, const QString& out_path,
                  PageOrientation orientation = PageOrientation::landscape,
                  const std::optional<std::set<qint64>>& include = std::nullopt, bool compress = false);

}  // namespace velmar
