#pragma once
// The backend of a platform Velmar has no real backend for yet: a desktop with no
// windows, no monitors and no input. Velmar starts and its user interface works;
// capture answers with readable errors.

#include "platform/platform.h"

namespace velmar::platform {

Backend make_empty_backend();

// The backend of the platform Velmar runs on.
Backend make_default_backend();

}  // namespace velmar::platform
