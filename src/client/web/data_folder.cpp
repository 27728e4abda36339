#include "client/web/data_folder.h"

#include <algorithm>
#include <system_error>

#include "client/precompliance/limit_line.h"
#include "client/precompliance/scan_setup.h"
#include "client/precompliance/transducer.h"
#include "client/sweep_records.h"

namespace zum::client::web {
namespace {

std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder,
                                           std::string_view extension) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == extension &&
            IsPlainId(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool IsPlainId(std::string_view id) {
    if (id.empty() || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
    for (const char c : id) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::optional<std::filesystem::path> DataFolder::Resolve(std::string_view kind,
                                                         std::string_view id) const {
    if (!IsPlainId(id)) return std::nullopt;
    const std::filesystem::path path = root_ / kind / std::string(id);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> DataFolder::SetupPath(std::string_view id) const {
    if (!IsPlainId(id)) return std::nullopt;
    return Resolve("setups", std::string(id) + ".toml");
}

std::vector<SetupListing> DataFolder::Setups() const {
    std::vector<SetupListing> setups;
    for (const auto& path : FilesOf(root_ / "setups", ".toml")) {
        std::string problem;
        const auto setup = precompliance::LoadScanSetup(path.string(), problem);
        if (!setup) continue;
        setups.push_back({path.stem().string(), setup->name});
    }
    return setups;
}

std::vector<LimitListing> DataFolder::Limits() const {
    std::vector<LimitListing> limits;
    for (const auto& path : FilesOf(root_ / "limits", ".csv")) {
        std::string problem;
        const auto limit = precompliance::LoadLimitLine(path.string(), problem);
        if (!limit) continue;
        limits.push_back({path.filename().string(), limit->name, limit->unit,
                          std::string(kDetectorNames[static_cast<size_t>(limit->detector_bit)])});
    }
    return limits;
}

std::vector<TransducerListing> DataFolder::Transducers() const {
    std::vector<TransducerListing> parts;
    for (const auto& path : FilesOf(root_ / "transducers", ".csv")) {
        std::string problem;
        const auto part = precompliance::LoadTransducer(path.string(), problem);
        if (!part) continue;
        parts.push_back({path.filename().string(), part->name, part->per_metre ? "dB/m" : "dB"});
    }
    return parts;
}

std::filesystem::path DefaultDataFolder(const std::filesystem::path& executable) {
    std::error_code error;
    std::filesystem::path folder = executable.parent_path();
    for (int up = 0; up <= 3 && !folder.empty(); ++up) {
        if (std::filesystem::is_directory(folder / "data" / "setups", error))
            return folder / "data";
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    return std::filesystem::path("data");
}

}  // namespace zum::client::web
