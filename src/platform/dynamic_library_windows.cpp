// Windows implementation of DynamicLibrary (LoadLibraryW / GetProcAddress).
//
// The handle is kept as a plain pointer and every entry point is looked up by name and cast
// by the binding to its own declaration, so nothing here assumes the width of a pointer: the
// same source serves a 32-bit build beside a 32-bit vendor library. (A 32-bit library's
// entry points are named undecorated and use the calling convention the binding declares.)
#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/windows_errors.h"

namespace zum::platform {

DynamicLibrary::DynamicLibrary(const std::string& path) {
    // No error dialog box for a missing dependency: the failure is reported on the console.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(WideFromUtf8(path).c_str());
    const DWORD error = GetLastError();
    SetErrorMode(previous_mode);
    handle_ = reinterpret_cast<void*>(module);
    if (module == nullptr) error_ = Win32Message(error);
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    return reinterpret_cast<void*>(address);
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace zum::platform
