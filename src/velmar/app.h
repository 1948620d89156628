#pragma once

namespace velmar {

// Starts the desktop user interface and runs its event loop; returns the loop's exit code.
int run();

}  // namespace velmar
