#include "core/settings.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "link/address_filter.h"

namespace zum::core {
namespace {

// Reads the keys of one table. Each known key is handed to its reader; the rest are
// reported as unknown.
class TableReader {
public:
    TableReader(const toml::table& table, std::string section, std::string_view origin,
                platform::Console& console)
        : table_(table), section_(std::move(section)), origin_(origin), console_(console) {}

    void String(std::string_view key, std::string& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return;
        if (const auto* value = node->as_string()) {
            target = value->get();
        } else {
            WrongType(key, "text");
        }
    }

    void Bool(std::string_view key, bool& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return;
        if (const auto* value = node->as_boolean()) {
            target = value->get();
        } else {
            WrongType(key, "true or false");
        }
    }

    // The client allow-list: an array of network texts (one text is taken as a list of
    // one). An entry that is not a network, or a value of another type, is reported and
    // kept as an entry that matches no client: a mistake narrows the list, it never opens
    // the instrument to everyone.
    void AllowList(std::string_view key, std::vector<std::string>& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return;
        target.clear();
        if (const auto* one = node->as_string()) {
            AllowEntry(key, one->get(), target);
            return;
        }
        const auto* list = node->as_array();
        if (list == nullptr) {
            console_.Printf("Settings: %s.%s in %.*s must be a list of networks such as "
                            "\"192.168.1.0/24\"; no client is served until it is one\n",
                            section_.c_str(), std::string(key).c_str(),
                            static_cast<int>(origin_.size()), origin_.data());
            target.emplace_back();  // matches nothing
            return;
        }
        for (const toml::node& element : *list) {
            const auto* text = element.as_string();
            AllowEntry(key, text != nullptr ? text->get() : std::string("(not a text)"), target);
        }
    }

    // Marks a key as handled by the caller.
    void Known(std::string_view key) { known_.emplace_back(key); }

    void WrongType(std::string_view key, const char* wanted) {
        console_.Printf("Settings: %s.%s in %.*s must be %s; the default is used\n",
                        section_.c_str(), std::string(key).c_str(),
                        static_cast<int>(origin_.size()), origin_.data(), wanted);
    }

    void ReportUnknown() {
        for (const auto& [key, node] : table_) {
            const std::string_view name = key.str();
            bool known = false;
            for (const auto& k : known_) known = known || k == name;
            if (!known)
                console_.Printf("Settings: unknown key %s.%s in %.*s is ignored\n",
                                section_.c_str(), std::string(name).c_str(),
                                static_cast<int>(origin_.size()), origin_.data());
        }
    }

private:
    void AllowEntry(std::string_view key, const std::string& entry,
                    std::vector<std::string>& target) {
        std::string problem;
        if (!link::ParseAllowedNetwork(entry, problem)) {
            console_.Printf("Settings: %s.%s in %.*s: %s; the entry matches no client\n",
                            section_.c_str(), std::string(key).c_str(),
                            static_cast<int>(origin_.size()), origin_.data(), problem.c_str());
        }
        target.push_back(entry);
    }

    const toml::table& table_;
    std::string section_;
    std::string_view origin_;
    platform::Console& console_;
    std::vector<std::string> known_;
};

// "COM7" -> 7; anything else -> nullopt.
std::optional<int> ComPortNumber(std::string_view key) {
    if (key.size() < 4 || key.substr(0, 3) != "COM") return std::nullopt;
    int number = 0;
    const auto* end = key.data() + key.size();
    auto [ptr, ec] = std::from_chars(key.data() + 3, end, number);
    if (ec != std::errc() || ptr != end || number < 1 || number > 255) return std::nullopt;
    return number;
}

}  // namespace

std::string ServerSettings::SerialDevice(int com_port) const {
    auto it = serial.find(com_port);
    if (it != serial.end()) return it->second;
    return com_port == 1 ? "sim" : "";
}

ServerSettings ParseSettings(std::string_view toml_text, std::string_view origin,
                             platform::Console& console) {
    ServerSettings settings;
    toml::table root;
    try {
        root = toml::parse(toml_text, origin);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        console.Printf("Settings: %.*s line %u: %s; the defaults are used\n",
                       static_cast<int>(origin.size()), origin.data(),
                       static_cast<unsigned>(where.line), std::string(error.description()).c_str());
        return settings;
    }

    const char* const sections[] = {"database", "hardware", "serial", "pipe", "network", "sim"};
    for (const auto& [key, node] : root) {
        bool known = false;
        for (const char* s : sections) known = known || key.str() == s;
        if (!known) {
            console.Printf("Settings: unknown key %s in %.*s is ignored\n",
                           std::string(key.str()).c_str(), static_cast<int>(origin.size()),
                           origin.data());
        } else if (!node.is_table()) {
            console.Printf("Settings: %s in %.*s must be a table; the defaults are used\n",
                           std::string(key.str()).c_str(), static_cast<int>(origin.size()),
                           origin.data());
        }
    }

    if (const auto* table = root["database"].as_table()) {
        TableReader r(*table, "database", origin, console);
        r.String("backend", settings.database.backend);
        if (settings.database.backend != "sqlite" && settings.database.backend != "odbc") {
            r.WrongType("backend", "\"sqlite\" or \"odbc\"");
            settings.database.backend = "sqlite";
        }
        r.String("path", settings.database.path);
        r.String("driver", settings.database.driver);
        r.String("data_source", settings.database.data_source);
        r.String("user_id", settings.database.user_id);
        r.String("password", settings.database.password);
        r.ReportUnknown();
    }
    if (const auto* table = root["hardware"].as_table()) {
        TableReader r(*table, "hardware", origin, console);
        r.String("acquisition", settings.hardware.acquisition);
        r.String("frontend", settings.hardware.frontend);
        r.ReportUnknown();
    }
    if (const auto* table = root["serial"].as_table()) {
        TableReader r(*table, "serial", origin, console);
        for (const auto& [key, node] : *table) {
            const auto port = ComPortNumber(key.str());
            if (!port) continue;  // reported as unknown below
            r.Known(key.str());
            std::string device = settings.SerialDevice(*port);
            r.String(key.str(), device);
            settings.serial[*port] = device;
        }
        r.ReportUnknown();
    }
    if (const auto* table = root["pipe"].as_table()) {
        TableReader r(*table, "pipe", origin, console);
        r.String("path", settings.pipe_path);
        r.ReportUnknown();
    }
    if (const auto* table = root["network"].as_table()) {
        TableReader r(*table, "network", origin, console);
        r.String("adapter", settings.network_adapter);
        r.AllowList("allow", settings.network_allow);
        r.ReportUnknown();
    }
    if (const auto* table = root["sim"].as_table()) {
        TableReader r(*table, "sim", origin, console);
        r.String("scene", settings.sim.scene);
        r.Bool("paced", settings.sim.paced);
        r.ReportUnknown();
    }
    return settings;
}

ServerSettings LoadSettings(const std::optional<std::string>& config_env,
                            const std::optional<std::string>& password_env,
                            platform::Console& console) {
    std::string path;
    if (config_env && !config_env->empty()) {
        path = *config_env;
    } else if (std::filesystem::exists("zum7700.toml")) {
        path = "zum7700.toml";
    }

    ServerSettings settings;
    if (!path.empty()) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            console.Printf("Settings: cannot open %s; the defaults are used\n", path.c_str());
        } else {
            std::stringstream text;
            text << file.rdbuf();
            settings = ParseSettings(text.str(), path, console);
        }
    }
    if (password_env && !password_env->empty()) settings.database.password = *password_env;
    return settings;
}

}  // namespace zum::core
