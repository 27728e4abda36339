// The soak run: two clients hammer a running server for a bounded time and check that it
// stays sound.
//
// Each client sends a random mix of every command of the command table and of codes outside
// it, valid and short payloads, frames with a wrong marker, checksum or length, frames cut
// off by a disconnect, requests abandoned before their reply, and the largest frame there
// is; after every frame the server must close on, the client waits for the close and
// connects again. A continuous sweep is loaded and started first and is restarted by the
// mix, so results keep flowing. At the end the run checks that the server still answers,
// that every results reply held whole records with increasing counters, that the server's
// memory (RSS, when its process id is known) grew by no more than a bound, and, when the
// server's console log is given, that it shows no unexpected error line.
//
// Used by `zumctl soak` and the end-to-end soak test. RunSoak blocks for the run; it talks
// only to the address it is given. Its parts are in soak/: the client slots and their
// exchanges (connection), what they send (request_mix), what was sent, answered and counted
// (ledger), and the server's memory and console (resource_watch).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// RssFigures, and the checks ParseVmRssKib and UnexpectedConsoleLines.
#include "client/soak/resource_watch.h"

namespace zum::client {

struct SoakOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 1893;
    uint32_t seconds = 20;  // how long the two clients run
    uint64_t seed = 1;      // each client's random mix is drawn from seed and its index
    // The server's process id, for its RSS from /proc/<pid>/status; 0: not measured.
    int server_pid = 0;
    // The most the RSS at the end may lie above its value after the warm-up (the first
    // quarter of the run), in KiB. The default suits runs of half an hour and more, in which the
    // RSS has levelled off by then; a short run needs a larger bound.
    uint64_t max_rss_growth_kib = 128 * 1024;
    // A file holding the server's console output, checked at the end; empty: not checked.
    std::string server_log_path;
    uint32_t reply_timeout_ms = 30000;  // per exchange; the store commands can take seconds
};

struct SoakReport {
    uint32_t seconds = 0;
    uint64_t seed = 0;
    std::map<std::string, uint64_t> requests_by_kind;  // frames sent, by kind of request
    uint64_t replies = 0;             // reply frames received (fence echoes not counted)
    uint64_t results_replies = 0;     // results replies, all of them checked for their head
    uint64_t unverified_results = 0;  // of those, read while the record layout was not known
    uint64_t records = 0;             // sweep records parsed whole
    uint64_t reconnects = 0;          // connections made again after a close
    RssFigures rss;
    uint64_t max_rss_growth_kib = 0;    // the bound the RSS was checked against
    std::vector<std::string> failures;  // every failed check, one line each
    bool ok() const { return failures.empty(); }
};

// Runs the soak against options.host:port and returns what it saw. Never throws.
SoakReport RunSoak(const SoakOptions& options);

// The summary zumctl prints: requests by kind, replies, records, reconnects, RSS, and the
// failures or "soak: passed".
std::string FormatSoakSummary(const SoakReport& report);

}  // namespace zum::client
