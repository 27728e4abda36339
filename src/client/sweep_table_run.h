// One sweep table run to its end on the server, as a call of the client library: sets the
// table, starts, reads the results until every measurement came, and stops. What happens on
// the way reaches the caller through callbacks (the new records of each read, the progress,
// notices such as a result buffer that overflowed), so that zumctl can draw its progress bar
// and the web console can stream the records; nothing is printed here.
//
// The caller's `cancelled` callback, polled on every pass of the read loop, stops the sweep
// on the server and ends the run with kInterrupted; results that stop coming for `stall_ms`
// (the acquisition stopped by someone else) end it with kNoReply; every failure after the
// start still sends the stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/sweep_records.h"

namespace zum::client {

struct SweepTableRunOptions {
    size_t measurements = 0;   // records to wait for: entries x passes
    int poll_ms = 100;         // wait after an empty results read
    int stall_ms = 0;          // no record for this long: taken for stopped (0: max_wait_ms)
    int max_wait_ms = 600000;  // no record for this long: given up
};

struct SweepTableRunCallbacks {
    // Polled before every results read; true stops the sweep on the server.
    std::function<bool()> cancelled;
    // The records of one read, in their order, once they came (at most `measurements` in
    // all); `first_index` is the position of the first of them in the run.
    std::function<void(std::span<const SweepRecord> records, size_t first_index)> records;
    // Records received so far of the total: once after the start with 0, then per read.
    std::function<void(size_t done, size_t total)> progress;
    // Something the run noticed that does not end it (one line, no line end).
    std::function<void(const std::string& text)> notice;
};

struct SweepTableRunResult {
    std::vector<SweepRecord> records;
    uint8_t status_seen = 0;  // every status byte of the results replies, OR-ed
    uint32_t automatic_attenuation_cnt = 0;
    uint32_t replies_with_max_attenuation = 0;  // replies that showed kStatusMaxAttenuation
    uint32_t replies_with_overflow = 0;         // replies that showed kStatusRingOverflow
};

// The texts of the kInterrupted error: whether the stop sent on cancellation was answered.
inline constexpr char kSweepStoppedOnCancel[] = "interrupted; the sweep was stopped on the server";
inline constexpr char kSweepNotStoppedOnCancel[] =
    "interrupted; the sweep could not be stopped on the server";
// The notice of a result buffer that overflowed (told once per run).
inline constexpr char kResultBufferOverflowed[] =
    "the server's result buffer overflowed; results were lost";

// Whether `error` (of RunSweepTableOn) says that results stopped coming within the stall
// time: the acquisition was stopped on the server, most likely by another client.
bool IsSweepStall(const Error& error);

// The stall time of a measurement time: six measurements (an over-range repeats one up to
// five times) with tuning and settling each, and 2 s more.
int DefaultStallMs(int meas_time_ms);

// The run of `table` on `client`'s connection.
Result<SweepTableRunResult> RunSweepTableOn(Client& client, const SweepTable& table,
                                            const SweepTableRunOptions& options,
                                            const SweepTableRunCallbacks& callbacks);

}  // namespace zum::client
