// Process entry: identity and DPI awareness first, before any Qt object exists,
// then the desktop user interface owns the rest of the process's life.
#include "platform/platform.h"
#include "velmar/app.h"

int main() {
    velmar::platform::install_default_backend();
    velmar::platform::set_app_user_model_id("KELDO-LAB.Velmar");
    velmar::platform::enable_dpi_awareness();
    return velmar::run();
}
