// Windows implementation of the processor count and the process priority (system_info.h).
#include <windows.h>

#include "platform/system_info.h"

namespace zum::platform {

int ProcessorCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

bool RaiseProcessPriority() {
    return SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS) != 0;
}

}  // namespace zum::platform
