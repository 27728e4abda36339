# Imported targets of the Windows build, named as the Linux build's find modules name them,
# so that no subsystem's CMakeLists knows which platform it is built for. The libraries come
# from ZUM_WINDOWS_DEPS (scripts/build-windows-deps.sh); ODBC is the system's ODBC manager.
if(NOT EXISTS "${ZUM_WINDOWS_DEPS}/lib/libfftw3f.a")
    message(FATAL_ERROR "No Windows libraries in ${ZUM_WINDOWS_DEPS}: run scripts/build-windows-deps.sh")
endif()

function(zum_imported_library target library)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${ZUM_WINDOWS_DEPS}/lib/${library}"
        INTERFACE_INCLUDE_DIRECTORIES "${ZUM_WINDOWS_DEPS}/include")
endfunction()

zum_imported_library(PkgConfig::FFTW3F libfftw3f.a)
zum_imported_library(SQLite::SQLite3 libsqlite3.a)

add_library(ODBC::ODBC INTERFACE IMPORTED GLOBAL)
set_target_properties(ODBC::ODBC PROPERTIES INTERFACE_LINK_LIBRARIES odbc32)

add_library(PkgConfig::TOMLPP INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::TOMLPP PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZUM_WINDOWS_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZUM_WINDOWS_DEPS}/include")

# Google Test's own package files, installed with it.
list(PREPEND CMAKE_PREFIX_PATH "${ZUM_WINDOWS_DEPS}")

# Windows 10 API level. The platform layer names the wide (W) calls it makes; the ODBC
# backend uses the narrow ones, so UNICODE stays undefined.
# __USE_MINGW_ANSI_STDIO: printf and snprintf are C99's (%zu, %lld, %hhu) in every source.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                        __USE_MINGW_ANSI_STDIO=1)
