// A new, empty directory under the system's temporary directory, for tests that write files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zum::testing {

// Creates "<temp>/<prefix>XXXXXX" with the X's made unique and returns its path; empty when it
// cannot be created.
inline std::string MakeTempDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
#if defined(_WIN32)
    std::error_code ec;
    if (_mktemp(pattern.data()) == nullptr || !std::filesystem::create_directory(pattern, ec))
        return {};
    return pattern;
#else
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

}  // namespace zum::testing
