// Process entry: the DLL search restricted first, then identity and DPI awareness,
// before any Qt object exists; then the desktop user interface owns the rest of the
// process's life.
#include "platform/platform.h"
#include "velmar/common/log.h"
#include "velmar/ui/app.h"

namespace {

// Only system DLLs from the system folder: a DLL planted beside a copy of Velmar in a
// download or shared folder must never load. Windows without the call (no KB2533623)
// keeps its default order; the import table is already restricted at load time.
void restrict_dll_search() {
    try {
        velmar::platform::restrict_dll_search();
    } catch (const velmar::platform::Error& e) {
        qCWarning(velmar::lc_platform) << "DLL search not restricted:" << e.what();
    }
}

// Per-monitor DPI awareness, so that rectangles, grabs and mouse positions are physical
// pixels on every monitor. A refusal (already set, or no shcore) passes unnoticed.
void enable_dpi_awareness() {
    try {
        velmar::platform::enable_dpi_awareness();
    } catch (const velmar::platform::Error& e) {
        qCWarning(velmar::lc_platform) << "DPI awareness not set:" << e.what();
    }
}

// The taskbar groups Velmar's windows under this id; without the call the start goes on.
void set_process_identity() {
    try {
        velmar::platform::set_app_user_model_id("KELDO-LAB.Velmar");
    } catch (const velmar::platform::Error& e) {
        qCWarning(velmar::lc_platform) << "Taskbar identity not set:" << e.what();
    }
}

}  // namespace

// Qt's MinGW entry point calls main with the command line; Velmar ignores it.
int main(int, char**) {
    restrict_dll_search();
    // Then, so that the backend choice itself is heard.
    velmar::forward_platform_reports();
    velmar::platform::install_default_backend();
    set_process_identity();
    enable_dpi_awareness();
    return velmar::run();
}
