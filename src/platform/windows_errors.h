// Error numbers of the Windows platform layer. Internal to platform/; Windows only.
//
// The platform headers hand back the system's error numbers, and the callers word them with
// the C library (strerror). The Windows calls report Win32 error codes; those that the callers
// tell apart (no such file, in use, refused, timed out, ...) become the matching C library
// numbers, everything else EIO. Socket calls keep their Winsock codes, which the link prints
// as the instrument PC's server always did.
#pragma once

#include <cstdint>
#include <string>

namespace zum::platform {

// The C library's number for the Win32 error `win32_error`.
int ErrnoFromWin32(uint32_t win32_error);
// ErrnoFromWin32(GetLastError()).
int LastErrorAsErrno();
// The system's wording of the Win32 or Winsock error `win32_error`, in the console's code page.
std::string Win32Message(uint32_t win32_error);
// UTF-8 to UTF-16 and back, for paths and command lines.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

}  // namespace zum::platform
