// The web console's JSON: the setup object of the page (limits and transducers by id of the
// data folder) to and from a ScanSetup, the /api/state object, the lists, and the data of
// each live event. The trace event, sent several times a second with thousands of bins, is
// written by hand with short number forms (frequencies in their shortest exact form, levels
// to 0.01 dB) rather than through a JSON tree.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/precompliance/scan_report.h"
#include "client/precompliance/scan_run.h"
#include "client/precompliance/scan_setup.h"
#include "client/web/console_state.h"
#include "client/web/data_folder.h"

namespace zum::client::web {

// The setup of the page's object, its ids resolved in `folder`; nothing, with `problem` set,
// for a setup zumctl's scan would refuse (the same bounds as a setup file) or an id that
// names no file of the folder.
std::optional<precompliance::ScanSetup> SetupFromJson(const nlohmann::json& object,
                                                      const DataFolder& folder,
                                                      std::string& problem);
// The page's object of a setup: its files named by their file names.
nlohmann::json SetupToJson(const precompliance::ScanSetup& setup);

// One line of JSON; bytes that are not UTF-8 become U+FFFD.
std::string DumpJson(const nlohmann::json& value);

nlohmann::json StateToJson(const ConsoleState& state);
nlohmann::json ErrorJson(std::string_view text, std::string_view kind);

// The data of the live events.
std::string ScanEventData(const precompliance::PreparedScan& scan);
std::string TraceEventData(size_t range, int pass, const precompliance::PrescanBins& bins);
std::string PeaksEventData(const precompliance::PreparedScan& scan,
                           const std::vector<precompliance::LocatedPeak>& peaks);
std::string FinalEventData(const precompliance::FinalRow& row, uint16_t final_detector_mask);
std::string DoneEventData(std::string_view state, std::optional<bool> passed,
                          std::string_view message);
std::string ErrorEventData(std::string_view kind, std::string_view message);

}  // namespace zum::client::web
