// A precompliance scan as a workflow of its own, apart from how it is shown: the setup's
// files loaded and its ranges checked (PrepareScan), then on one client connection the
// prescan of each range, the peak search, the final measurement at each peak and the report
// (RunPreparedScan). What happens on the way reaches a ScanObserver: zumctl's scan prints it
// on its console, the web console streams it to the browser. A cancellation callback, polled
// while each sweep runs, stops the sweep on the server and ends the scan as stopped.
//
// Nothing here prints or exits; failures come back in the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/precompliance/limit_line.h"
#include "client/precompliance/peak_search.h"
#include "client/precompliance/scan_report.h"
#include "client/precompliance/scan_setup.h"
#include "client/precompliance/transducer.h"
#include "client/sweep_records.h"
#include "client/sweep_table_run.h"

namespace zum::client::precompliance {

// A setup whose limits and transducers were read and whose ranges lie within the receiver's
// coverage (clipped to it where they reach past it).
struct PreparedScan {
    std::string title;  // the setup's name, else what the caller named it by
    ScanSetup setup;
    std::vector<LimitLine> limits;
    TransducerChain chain;
    std::string unit;                   // "dBuV" or "dBuV/m"
    std::vector<ScanRange> ranges;      // the measured ones
    std::vector<double> band_edges_hz;  // between the ranges, then the subrange edges
    uint16_t final_detector_mask = 0;   // the setup's, with pk always
};

// `setup` checked the way zumctl's scan checks it: every limit and transducer file read, the
// limits in the unit the transducers give, each range within the receiver's coverage (one
// wholly outside it is left out, one reaching past it clipped, each with a line in
// `notices`) and covered by every transducer. Nothing, with `problem` set, when it cannot
// be measured; `notices` holds what was told up to then.
std::optional<PreparedScan> PrepareScan(const ScanSetup& setup, const std::string& fallback_title,
                                        std::vector<std::string>& notices, std::string& problem);

struct ScanRunOptions {
    int poll_ms = 50;                 // wait after an empty results read
    std::optional<int> stall_ms;      // nothing: DefaultStallMs of each sweep's measurement time
    std::function<bool()> cancelled;  // polled while a sweep runs; true stops the scan
};

// Where a scan is: "prescan" of range `index` (0-based) of `count`, or "final" sweep `index`
// of those of the ranges with peaks (`count` = the ranges, an upper bound).
struct ScanPhase {
    const char* kind = "prescan";
    size_t index = 0;
    size_t count = 0;
};

struct LocatedPeak {
    size_t range = 0;
    Peak peak;
};

enum class ScanEnd {
    kDone,     // measured; the report holds the finals and the verdict
    kStopped,  // cancelled: the sweep was stopped on the server
    kRefused,  // the setup cannot be run (a range needs too many entries)
    kFailed,   // the server failed, did not answer, or stopped measuring
};

struct ScanOutcome {
    ScanEnd end = ScanEnd::kDone;
    Error error;        // unless done
    ScanReport report;  // whole when done
};

// What a scan tells while it runs, on the thread that runs it. Every call has a default that
// does nothing.
class ScanObserver {
  public:
    virtual ~ScanObserver() = default;
    virtual void ScanStarted(const PreparedScan& /*scan*/) {}
    virtual void PrescanBegins(size_t /*range_index*/, const ScanRange& /*range*/) {}
    // The new records of a prescan sweep as they were read: `first_index` is the position of
    // the first of them in the sweep (records of pass p follow those of pass p - 1).
    virtual void PrescanRecords(size_t /*range_index*/, const std::vector<uint64_t>& /*entries*/,
                                std::span<const SweepRecord> /*records*/, size_t /*first_index*/) {}
    virtual void PeaksFound(const std::vector<LocatedPeak>& /*peaks*/) {}
    virtual void FinalBegins(size_t /*entries*/, uint16_t /*detector_mask*/,
                             uint16_t /*meas_time_ms*/) {}
    virtual void FinalMeasured(const FinalRow& /*row*/) {}
    virtual void Progress(const ScanPhase& /*phase*/, size_t /*done*/, size_t /*total*/) {}
    virtual void Notice(const std::string& /*text*/) {}
    // Polled on every pass of a sweep's results loop (also when nothing came).
    virtual void Polling() {}
    // A sweep ended, measured or not (its error is the scan's then).
    virtual void SweepEnded(const Result<SweepTableRunResult>& /*run*/,
                            const SweepTable& /*table*/) {}
    virtual void ScanEnded(const ScanOutcome& /*outcome*/) {}
};

// "150 kHz": a frequency as the scan's messages write it.
std::string ScanHzText(uint64_t freq_hz);
// "pk,av": the detectors of `mask` as the scan's messages list them.
std::string DetectorListText(uint16_t mask);

// Runs `scan` on `client`'s connection; the observer hears everything on the way.
ScanOutcome RunPreparedScan(Client& client, const PreparedScan& scan, const ScanRunOptions& options,
                            ScanObserver& observer);

// A prescan's records as a trace: the bins within the range, in ascending frequency, each
// detector's level in the limits' unit (transducers applied; bins the chain does not cover
// left out). The records are taken as one pass (the latest record of an entry counts).
struct PrescanBins {
    std::vector<std::string> detectors;  // names, in the order of their bits
    std::vector<double> freqs_hz;
    std::vector<std::vector<double>> levels;  // per detector, one per frequency
};
PrescanBins BinsOfRecords(const PreparedScan& scan, size_t range_index,
                          const std::vector<uint64_t>& entries,
                          std::span<const SweepRecord> records);

}  // namespace zum::client::precompliance
