#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace zum::platform {

DynamicLibrary::DynamicLibrary(const std::string& path) {
    // RTLD_NOW: a library with an unresolvable dependency fails here, where the path can be
    // named, rather than at its first call on the acquisition thread.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe): per-thread in glibc
        error_ = reason != nullptr ? reason : "cannot be loaded";
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace zum::platform
