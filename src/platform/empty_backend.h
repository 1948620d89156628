#pragma once
// The backend of a platform Velmar has no real backend for yet: a desktop with no
// windows, no monitors and no input. Velmar starts and its user interface works;
// capture answers with readable errors.

#include "platform/platform.h"

namespace velmar::platform {

Backend make_empty_backend();

// Where a font with the metrics of the named Windows font file lies on this system.
std::string stand_in_font_path(const std::string& windows_file_name);

}  // namespace velmar::platform
