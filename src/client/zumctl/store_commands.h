// zumctl's settings-store subcommands: the tracking-generator calibration points
// (tracking-cal get|set|store), the preselector band limits (presel-bands), the reload of
// every setting (reload) and the copy of calibration bands (copy-cal). Registered by
// zumctl_app.
//
//   zumctl tracking-cal get                  CSV: freq_hz,level,ref_level, one point a row
//   zumctl tracking-cal set FILE|-           the server holds the points in the file's order
//   zumctl tracking-cal store FILE|-         and stores them in the database
//   zumctl presel-bands                      one band limit (Hz) a line
//   zumctl reload                            the server reloads its settings database
//   zumctl copy-cal SOURCE FROM TO [--table 0dB|10dB|20dB|30dB|pre]
//
// The points' CSV is read whole and checked before anything is sent; the CSV parser and
// writer are pure functions, tested on their own. tracking-cal store, reload and copy-cal
// read the server's status before and after their request (server_status.h) and print
// success only when the server recorded that the operation succeeded; otherwise they exit
// with status 1 and the server's reason.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddStoreCommands(CLI::App& app, SubcommandList& subcommands);

// The heading line of the points' CSV.
inline constexpr std::string_view kTrackingCalCsvHeader = "freq_hz,level,ref_level";

// The points as CSV: the heading, then one line per point: the frequency in Hz, the level
// in the float's shortest exact form, the reference level in decimal.
std::string TrackingCalCsv(std::span<const TrackingCalPoint> points);

// Reads the points' CSV: lines of three comma-separated fields (spaces around a field, a
// CR before the line end and blank lines are allowed; the heading line is optional and
// only first). freq_hz is a whole number in decimal or 0x hex; level a finite decimal
// number; ref_level a 32-bit integer in decimal, or 0x hex up to 0xFFFFFFFF (its bit
// pattern). On the first malformed line, returns nothing and sets `problem` to
// "line N: what is wrong". A text without points, or with more than one request carries
// (kMaxTrackingCalPoints), is refused the same way.
std::optional<std::vector<TrackingCalPoint>> ParseTrackingCalCsv(std::string_view text,
                                                                 std::string& problem);

}  // namespace zum::client
