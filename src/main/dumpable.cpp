#include "dumpable.hpp"

#include <sys/prctl.h>

#include <cstdlib>
#include <string_view>

namespace moverdeck::app {

void forbid_dumps_unless_debugging() {
    const char* keep = std::getenv(kDumpableVariable);
    if (keep != nullptr && std::string_view(keep) == "1") return;
    // Cannot fail with these arguments; and were it refused, the client would still be usable.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace moverdeck::app
