// The server's settings file (TOML).
//
// Read once at process start from the path in ZUM7700_CONFIG, else "zum7700.toml" in the
// working directory, else nothing: every key has a default that runs the simulated receiver
// on the embedded database. An unknown key or a value of the wrong type is reported on the
// console and its default is kept, so a typo never stops the instrument from starting.
// Fixed by the system and deliberately not settings: TCP port 1893, COM1 at 115200 baud,
// the pipe name, the recording file name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace zum::core {

struct DatabaseSettings {
    std::string backend = "sqlite";  // "sqlite" or "odbc"
    std::string path = "zum7700.db";  // sqlite: the database file
    std::string driver;               // odbc: the ODBC driver name
    std::string data_source;          // odbc: the server instance (never printed)
    std::string user_id = "GjEPN3528Fgwf";  // odbc: the login name
    std::string password;  // odbc: the login's password (never printed); ZUM7700_DB_PASSWORD
};

struct HardwareSettings {
    std::string acquisition = "sim";  // "sim" or the path of the acquisition library
    std::string frontend = "sim";     // "sim" or the path of the D2XX library
};

struct SimSettings {
    std::string scene;  // scene file; empty: the built-in scene
    bool paced = true;  // real-time pacing of the simulated digitiser
};

struct ServerSettings {
    DatabaseSettings database;
    HardwareSettings hardware;
    // COM port number -> "sim" or device path. COM1 is the auxiliary controller; COM2 is
    // where the seeded database (GeneratorComPort) puts the generator's GPIB adapter.
    std::map<int, std::string> serial{{1, "sim"}, {2, "sim"}};
    std::string pipe_path = "sim";                  // "sim" or the system service's socket
    std::string network_adapter;  // interface network changes apply to; empty: print only
    // Networks whose clients are served ("192.168.1.0/24", "10.0.0.7"); empty: everyone.
    // An entry that is not a network stays in the list and matches no client.
    std::vector<std::string> network_allow;
    SimSettings sim;

    // Device path of a COM port: the setting when there is one, else "sim" for COM1 and
    // empty (no such port) for the others.
    std::string SerialDevice(int com_port) const;
};

// Parses settings text. Problems are printed on `console`; every key not given, or given
// with a wrong type, keeps its default. `origin` names the text in the messages.
ServerSettings ParseSettings(std::string_view toml_text, std::string_view origin,
                             platform::Console& console);

// Finds and reads the settings file as described above. `config_env` is the value of
// ZUM7700_CONFIG (empty when unset); `password_env` that of ZUM7700_DB_PASSWORD, which
// replaces the file's password when set.
ServerSettings LoadSettings(const std::optional<std::string>& config_env,
                            const std::optional<std::string>& password_env,
                            platform::Console& console);

}  // namespace zum::core
