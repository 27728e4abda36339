#include "core/startup_summary.h"

namespace zum::core {

std::vector<std::string> StartupProblems(const StartupHealth& health) {
    std::vector<std::string> lines;
    if (!health.settings_loaded) {
        lines.push_back("Not working: settings database (" + health.settings_failure +
                        "); running on the built-in defaults");
    }
    if (health.dsp_lib_error_state > 0) {
        lines.push_back("Not working: acquisition library (DspLibErrorState " +
                        std::to_string(health.dsp_lib_error_state) + "); nothing can be measured");
    }
    if (!health.pipe_answered)
        lines.push_back("Not working: system-parameter pipe (the system service did not answer)");
    if (!health.com1_open)
        lines.push_back("Not working: COM1, the auxiliary controller's port (not open)");
    if (!health.front_end_ok) lines.push_back("Not working: USB front end (the link check failed)");
    if (!health.sound_open) lines.push_back("Not working: sound output (no device opened)");
    return lines;
}

}  // namespace zum::core
