// The start-up summary: one console line for each device or store that start-up left not
// working, printed after "HW Configuration Completed!" and kept for the status command.
//
// Start-up goes on whatever fails, and each failure's own message scrolls by among many
// others; the summary says at the end, in one place, what the server runs without. Built
// once by the start-up sequence (main thread) from what each step reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zum::core {

// What the start-up steps reported.
struct StartupHealth {
    int32_t dsp_lib_error_state = 0;  // the open sequence's result; > 0: not opened
    bool front_end_ok = true;         // the USB front-end link check
    bool com1_open = true;            // the auxiliary controller's port
    bool pipe_answered = true;        // the network query over the system-parameter pipe
    bool sound_open = true;           // the sound output
    bool settings_loaded = true;      // the settings load
    std::string settings_failure;     // what failed when it was not loaded
};

// The summary lines, without line ends, in start-up order; empty when everything works.
std::vector<std::string> StartupProblems(const StartupHealth& health);

}  // namespace zum::core
