// Process hardening where the dynamic loader takes no hints from the program: nothing to do.
#include "platform/platform.h"

namespace velmar::platform {

void restrict_dll_search() {}

}  // namespace velmar::platform
