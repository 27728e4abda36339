// The calibration commands as calls of the client library, and the run that drives a whole
// calibration through them.
//
// The calls: the calibration table (26), the start (27), the move to the next slice (40),
// the stop (28, which makes the server reload the corrections it stored), and the results
// read (9) with the calibration's progress records. Each is one request on the Client's
// connection, its reply checked like every typed call's. A progress record has the layout of
// a sweep record with the peak block only: the slice's entry, one level per bin of the slice
// (-180 dB for the bins not yet measured) when the mask has the peak bit, the counter.
//
// RunCalibration is the handshake: table, start, then results reads until the slice is done
// (SliceDone, or SweepDone for the last one) and every record before it has been read, then
// next-frequency for the following slice, ..., and the stop. Used by zumctl's calibrate
// subcommand and the integration tests. No call throws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "client/calibration_plan.h"
#include "client/client.h"
#include "client/sweep_records.h"
#include "platform/sleeper.h"

namespace zum::client {

// Command 26: the server takes `table` (and resets the calibration's state and, unless
// verify-only, prepares the target table as asked); returns the echoed tag byte.
Result<uint8_t> SetCalSweepTable(Client& client, const CalibrationTable& table);
Result<bool> CalSweepStart(Client& client);     // command 27
Result<bool> CalNextFrequency(Client& client);  // command 40
Result<bool> CalSweepStop(Client& client);      // command 28
// Command 9 during a calibration: the status, the counter and the whole progress records,
// parsed against the table that was set.
Result<ResultsReply> ReadCalResults(Client& client, std::span<const uint64_t> centres_hz,
                                    uint16_t detector_mask);

// Where a run is, told after every results read that brought records.
struct CalibrationProgress {
    size_t slice = 0;  // 0 .. slices - 1
    size_t slices = 0;
    int32_t bins_done = 0;  // of the current slice
    int32_t bin_count = 0;
    size_t total_bins_done = 0;  // over the whole run
    size_t total_bins = 0;
};

struct CalibrationRunOptions {
    uint32_t poll_ms = 50;  // wait after a results read that brought nothing
    // Give up when this long (counted in polls of poll_ms) brought no record and no slice end.
    uint32_t max_wait_ms = 600000;
    std::function<void(const CalibrationProgress&)> on_progress;  // may be empty
    // Asked before every results read; true ends the run (the stop is sent) with
    // kInterrupted. May be empty.
    std::function<bool()> interrupted;
};

// What one slice measured: the latest record's levels (empty without the peak bit).
struct SliceMeasurement {
    uint64_t centre_hz = 0;
    std::vector<float> levels_db;
    size_t records = 0;  // progress records read for it
};

struct CalibrationRun {
    std::vector<SliceMeasurement> slices;  // in table order
    uint8_t status_seen = 0;               // every status bit any read reported
    uint32_t automatic_attenuation_cnt = 0;
};

// Runs the calibration of `table` (its centres ascending, one per band) to its end and stops
// it. On a failure after the start, the stop is still sent (its own failure is not
// reported over the first one), so the server's generator port is released and the
// acquisition stops. A server that reports the whole calibration done before the last slice
// is a kBadReply failure.
Result<CalibrationRun> RunCalibration(Client& client, const CalibrationTable& table,
                                      platform::Sleeper& sleeper,
                                      const CalibrationRunOptions& options);

}  // namespace zum::client
