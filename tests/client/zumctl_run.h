// Runs zumctl in-process with a capturing console: its exit status and both output streams.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/zumctl/zumctl_app.h"
#include "platform/console.h"

namespace zum::client::testing {

struct ZumctlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The directory where zumctl keeps what it last set (the tracking generator): one of this
// test process's own under the temporary directory, never the user's.
inline void UseOwnStateDirectory() {
    static const bool set = [] {
#ifdef _WIN32
        const auto dir = std::filesystem::temp_directory_path() /
                         ("zumctl-state-" + std::to_string(::_getpid()));
        ::_putenv_s("ZUMCTL_STATE_DIR", dir.string().c_str());
#else
        const auto dir =
            std::filesystem::temp_directory_path() / ("zumctl-state-" + std::to_string(::getpid()));
        ::setenv("ZUMCTL_STATE_DIR", dir.c_str(), 1);
#endif
        return true;
    }();
    (void)set;
}

inline ZumctlRun Zumctl(const std::vector<std::string>& args) {
    UseOwnStateDirectory();
    platform::Console console(platform::Console::Mode::kCapture);
    ZumctlRun run;
    run.status = RunZumctl(args, console);
    run.out = console.Captured();
    run.err = console.CapturedErrors();
    return run;
}

// zumctl against the server at 127.0.0.1:`port` with a generous reply time-out.
inline ZumctlRun ZumctlAt(int port, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--port", std::to_string(port), "--timeout-ms", "60000"};
    all.insert(all.end(), args.begin(), args.end());
    return Zumctl(all);
}

}  // namespace zum::client::testing
