# Cross build for Windows with Debian's mingw-w64 (the posix-threads compilers).
# ZUM_MINGW_TRIPLET picks the target: x86_64-w64-mingw32 (default) or i686-w64-mingw32 for a
# 32-bit server beside 32-bit vendor DLLs. The libraries that scripts/build-windows-deps.sh
# builds for that target are the only place find_* looks for headers and libraries.
set(ZUM_MINGW_TRIPLET "x86_64-w64-mingw32" CACHE STRING "mingw-w64 target triplet")

set(CMAKE_SYSTEM_NAME Windows)
if(ZUM_MINGW_TRIPLET MATCHES "^x86_64")
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
    set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER ${ZUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUM_MINGW_TRIPLET}-windres)

get_filename_component(_zum_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZUM_WINDOWS_DEPS "${_zum_root}/build/windows-deps/${ZUM_MINGW_TRIPLET}/prefix"
    CACHE PATH "Libraries built for the Windows target")
set(CMAKE_FIND_ROOT_PATH /usr/${ZUM_MINGW_TRIPLET} ${ZUM_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and executables run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The 64-bit Windows ABI aligns the stack to 16 bytes only, and gcc does not realign it for
# the 32-byte AVX spills of the AVX2 code paths: every aligned vector move is assembled as its
# unaligned form, which is as fast on aligned data and never faults on a misaligned slot.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# -Wno-restrict: this compiler's libstdc++ string code, inlined into an insert or replace,
# is reported as overlapping copies that cannot happen.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move -Wno-restrict")

# Only system DLLs at run time: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
