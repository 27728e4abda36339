// What DynamicLibrary does the same on every system: the destructor and the moves; the
// loading, the look-ups and the unloading are in dynamic_library.cpp (POSIX) and
// dynamic_library_windows.cpp.
#include <utility>

#include "platform/dynamic_library.h"

namespace zum::platform {

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

}  // namespace zum::platform
