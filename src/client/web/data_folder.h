// The data folder the web console offers: setups/ (scan setups, TOML), limits/ and
// transducers/ (CSV). The page names its files by id (the file name; a setup's without
// ".toml"), never by path: an id with a path separator, "..", a leading dot or a control
// character is refused, so nothing outside the folder is ever read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zum::client::web {

struct SetupListing {
    std::string id;  // "en55032_class_b_conducted"
    std::string name;
};

struct LimitListing {
    std::string id;  // "en55032_class_b_conducted_qp.csv"
    std::string name;
    std::string unit;      // "dBuV" or "dBuV/m"
    std::string detector;  // "qp"
};

struct TransducerListing {
    std::string id;
    std::string name;
    std::string unit;  // "dB" or "dB/m"
};

// A file name with no way out of its folder.
bool IsPlainId(std::string_view id);

class DataFolder {
  public:
    explicit DataFolder(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& Root() const { return root_; }

    // The file of `id` in `kind` ("setups", "limits", "transducers"); nothing when the id is
    // not plain or names no regular file there.
    std::optional<std::filesystem::path> Resolve(std::string_view kind, std::string_view id) const;
    std::optional<std::filesystem::path> SetupPath(std::string_view id) const;

    // The files that parse, sorted by id.
    std::vector<SetupListing> Setups() const;
    std::vector<LimitListing> Limits() const;
    std::vector<TransducerListing> Transducers() const;

  private:
    std::filesystem::path root_;
};

// The shipped data folder for the program at `executable`: the nearest "data" folder with a
// setups/ folder in the executable's folder or up to three above it (build/bin/zumctl finds
// the repository's data/), else ./data.
std::filesystem::path DefaultDataFolder(const std::filesystem::path& executable);

}  // namespace zum::client::web
