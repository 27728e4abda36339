#include "platform/system_info.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zum::platform {

int ProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int>(n);
}

bool RaiseProcessPriority() {
    // Nice -10 stands for the high priority class: above normal work, below real time.
    return setpriority(PRIO_PROCESS, 0, -10) == 0;
}

}  // namespace zum::platform
