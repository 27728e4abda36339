// The soak's ledger without a server: which results replies pass the record check (counters
// that rise within one analysis configuration, restarts where the server may restart them),
// what a reply read without a known layout is checked for, and how the clients' tallies
// add up in the report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/soak/ledger.h"
#include "client/sweep_records.h"
#include "common/byte_order.h"

namespace zum::client::soak {
namespace {

using Bytes = std::vector<uint8_t>;

// Entry 0 and 1 lie in one analysis configuration, entry 2 in another.
const std::vector<uint64_t> kFreqsHz = {1000000, 2000000, 100012000};

// A results reply with the detector mask 0: each record is its entry and its counter.
Bytes ResultsReply(std::vector<std::pair<int32_t, uint32_t>> records, uint8_t status = 0) {
    Bytes reply(12 + 8 * records.size());
    reply[0] = status;
    StoreLe32(reply.data() + 4, static_cast<uint32_t>(8 * records.size()));
    size_t at = 12;
    for (const auto& [entry, counter] : records) {
        StoreLe32(reply.data() + at, static_cast<uint32_t>(entry));
        StoreLe32(reply.data() + at + 4, counter);
        at += 8;
    }
    return reply;
}

void TakeTable(Ledger& ledger) {
    ledger.TableTaken(kFreqsHz, 0, "sweep table mode 1 from client 0");
}

TEST(SoakLedger, CountersMustRiseWithinAConfiguration) {
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> records;
        const char* failure;  // "" when the sequence passes
    } cases[] = {
        {"rising", {{0, 4}, {1, 5}, {0, 9}}, ""},
        {"repeated", {{0, 4}, {1, 4}}, "client 1: record counter 4 after 4"},
        {"falling", {{0, 7}, {0, 5}}, "client 1: record counter 5 after 7"},
        {"restart in another configuration", {{0, 7}, {2, 1}, {2, 2}}, ""},
        {"back to the first configuration", {{0, 7}, {2, 9}, {1, 3}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        TakeTable(ledger);
        Tally tally(1);
        ledger.CheckResults(ResultsReply(c.records), tally);
        EXPECT_EQ(tally.results_replies, 1u);
        EXPECT_EQ(tally.records, c.records.size());
        if (std::string(c.failure).empty()) {
            EXPECT_TRUE(tally.failures.empty()) << tally.failures[0];
        } else {
            ASSERT_EQ(tally.failures.size(), 1u);
            EXPECT_EQ(tally.failures[0], c.failure);
        }
    }
}

// The sequence runs across replies; a new epoch, or records lost to a ring overflow, let
// the counter start again.
TEST(SoakLedger, CounterMayRestartOnlyAfterANewEpochOrAnOverflow) {
    const struct {
        const char* name;
        bool new_epoch;         // NewEpoch between the two replies
        uint8_t second_status;  // the status byte of the second reply
        uint64_t failures;
    } cases[] = {
        {"nothing between", false, 0, 1},
        {"a new epoch", true, 0, 0},
        {"records lost to an overflow", false, kStatusRingOverflow, 0},
        {"another status bit", false, kStatusSweepDone, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        TakeTable(ledger);
        Tally tally(0);
        ledger.CheckResults(ResultsReply({{0, 10}}), tally);
        if (c.new_epoch) ledger.NewEpoch();
        ledger.CheckResults(ResultsReply({{1, 3}}, c.second_status), tally);
        EXPECT_EQ(tally.failure_count, c.failures);
        EXPECT_EQ(tally.records, 2u);
    }
}

TEST(SoakLedger, ReplyThatDoesNotFitTheTableNamesWhatItWasReadAgainst) {
    Ledger ledger;
    TakeTable(ledger);
    ledger.ControlSent("sweep start from client 1");
    Tally tally(0);
    ledger.CheckResults(ResultsReply({{3, 1}}), tally);  // no entry 3 in the table
    ASSERT_EQ(tally.failures.size(), 1u);
    const std::string& failure = tally.failures[0];
    for (const char* part : {"names entry 3",
                             "(20 bytes, status 0; table 1000000 2000000 100012000, mask 0; "
                             "last sweep table mode 1 from client 0, then sweep start from "
                             "client 1)"})
        EXPECT_NE(failure.find(part), std::string::npos) << failure;
    EXPECT_EQ(tally.records, 0u);
}

// With the layout unknown the records cannot be parsed: only the head must count the bytes
// after it.
TEST(SoakLedger, WithoutALayoutOnlyTheHeadIsChecked) {
    Ledger ledger;
    TakeTable(ledger);
    ledger.LayoutUnknown();
    Tally tally(0);
    ledger.CheckResults(ResultsReply({{7, 1}, {7, 1}}), tally);  // would fail with the table
    EXPECT_EQ(tally.failure_count, 0u);
    Bytes miscounted = ResultsReply({{0, 1}});
    miscounted.push_back(0);
    ledger.CheckResults(miscounted, tally);
    ledger.CheckResults(Bytes(11, 0), tally);
    EXPECT_EQ(tally.results_replies, 3u);
    EXPECT_EQ(tally.unverified_results, 3u);
    EXPECT_EQ(tally.records, 0u);
    ASSERT_EQ(tally.failures.size(), 2u);
    EXPECT_EQ(tally.failures[0],
              "client 0: results reply of 21 bytes with a head that does not count them");
    EXPECT_EQ(tally.failures[1],
              "client 0: results reply of 11 bytes with a head that does not count them");

    // A table of the soak's own makes the layout known again.
    ledger.TableTaken(kFreqsHz, 0, "sweep table mode 1 from client 1");
    ledger.CheckResults(ResultsReply({{0, 1}}), tally);
    EXPECT_EQ(tally.unverified_results, 3u);
    EXPECT_EQ(tally.records, 1u);
}

TEST(SoakLedger, TalliesAddUpAndFailuresBeyondTheKeptOnesAreCounted) {
    std::vector<Tally> tallies = {Tally(0), Tally(1)};
    tallies[0].Count("query");
    tallies[0].Count("query");
    tallies[1].Count("query");
    tallies[1].Count("results");
    tallies[0].replies = 3;
    tallies[1].replies = 4;
    tallies[1].records = 5;
    tallies[0].reconnects = 2;
    tallies[0].Fail("one");
    for (size_t i = 0; i < kFailuresKept + 3; ++i) tallies[1].Fail("again");
    EXPECT_EQ(tallies[1].failures.size(), kFailuresKept);

    SoakReport report;
    MergeTallies(tallies, report);
    EXPECT_EQ(report.requests_by_kind,
              (std::map<std::string, uint64_t>{{"query", 3}, {"results", 1}}));
    EXPECT_EQ(report.replies, 7u);
    EXPECT_EQ(report.records, 5u);
    EXPECT_EQ(report.reconnects, 2u);
    ASSERT_EQ(report.failures.size(), 1 + kFailuresKept + 1);
    EXPECT_EQ(report.failures.front(), "client 0: one");
    EXPECT_EQ(report.failures[1], "client 1: again");
    EXPECT_EQ(report.failures.back(), "3 further failures not listed");
}

}  // namespace
}  // namespace zum::client::soak
