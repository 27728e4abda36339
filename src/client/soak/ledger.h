// The soak's ledger: what each client sent, what was answered and counted, and what failed;
// and the one sequence of sweep records that both clients read, checked against the record
// layout in force.
//
// Each client keeps a Tally of its own (its thread only); the tallies are merged into the
// report once the clients are done. The Ledger is shared: a client holds its mutex from
// sending a request that can change the layout, or a results read, until the reply is
// taken, so that each results reply is parsed against the table that was in force when the
// server took the request and the records of both clients form one sequence in ring order.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/soak.h"

namespace zum::client::soak {

// The failures a client keeps word for word; beyond them they are only counted.
inline constexpr size_t kFailuresKept = 20;

// What one client sent and saw.
struct Tally {
    explicit Tally(int index) : client_index(index) {}

    // One more frame of `kind` sent.
    void Count(const char* kind) { ++requests_by_kind[kind]; }
    // A failed check, reported as "client <index>: <text>".
    void Fail(const std::string& text);

    int client_index;
    std::map<std::string, uint64_t> requests_by_kind;
    uint64_t replies = 0;
    uint64_t results_replies = 0;
    uint64_t unverified_results = 0;
    uint64_t records = 0;
    uint64_t reconnects = 0;
    std::vector<std::string> failures;  // the first kFailuresKept
    uint64_t failure_count = 0;         // all of them
};

// Adds the tallies' counts and failures to `report` ("N further failures not listed" for
// those beyond what each kept).
void MergeTallies(std::span<const Tally> tallies, SoakReport& report);

// What the records of a results reply look like: the sweep table in force and its mask,
// known after a sweep table of the soak's own was answered, unknown after a request that
// may have changed the mode or the table in a way the soak cannot follow.
struct RecordLayout {
    bool known = false;
    std::vector<uint64_t> freqs_hz;
    uint16_t detector_mask = 0;
};

// The shared record sequence. Every member but `mutex` is used with `mutex` held.
class Ledger {
  public:
    std::mutex mutex;  // guards everything below; held across a whole exchange

    // A sweep table of the soak's own was taken: its records have this layout.
    void TableTaken(const std::vector<uint64_t>& freqs_hz, uint16_t detector_mask,
                    std::string changed_by);
    // A request may have changed the layout in a way the soak cannot follow.
    void LayoutUnknown() { layout_.known = false; }
    // The next record may restart the counter: a new table, a start or a stop, records
    // discarded unread.
    void NewEpoch() { fresh_epoch_ = true; }
    // The last start or stop, named in the report of a record that does not fit.
    void ControlSent(std::string what) { last_control_ = std::move(what); }

    // Checks a results reply: with the layout known, it must parse into whole records whose
    // counters rise within one analysis configuration; else only its head and count are
    // checked. Counts the reply and its records in `tally`; a failure goes there too.
    void CheckResults(std::span<const uint8_t> reply, Tally& tally);

  private:
    RecordLayout layout_;
    bool fresh_epoch_ = true;   // no record since the last layout change
    std::string changed_by_;    // what set the layout last, for failure reports
    std::string last_control_;  // the last start or stop, for failure reports
    int last_config_ = -1;
    uint32_t last_counter_ = 0;
};

}  // namespace zum::client::soak
