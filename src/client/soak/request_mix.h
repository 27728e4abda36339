// The soak's request generator: what one client sends, drawn at random, and what each reply
// must be.
//
// A client's mix sends every command of the command table and codes outside it, valid and
// short payloads, frames with a wrong marker, checksum or length, frames cut off by a
// disconnect, requests abandoned before their reply, and the largest frame there is; after
// every frame the server must close on, it waits for the close and connects again. Each
// kind of request is one entry of a table with its weight in the draw, so the two cannot
// come apart. The requests that can change the record layout, and the results reads, run
// with the ledger's lock held from sending to the reply. The draw comes from the soak's seed
// and the client's index: the same seed sends the same mix. Used by one client's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "client/reply_parsers.h"
#include "client/soak/connection.h"
#include "client/soak/ledger.h"
#include "client/sweep_records.h"

namespace zum::client::soak {

class RequestMix {
  public:
    using Clock = std::chrono::steady_clock;

    // The mix of `slot`'s client, which records what it sends and sees in `tally`, until
    // `end`. All references must outlive the mix.
    RequestMix(ClientSlot& slot, Tally& tally, Ledger& ledger, Clock::time_point end);

    // Connects and reads the tracking points. Client 0 then runs a first sweep to its first
    // record (see FirstSweep). False when the server could not be reached.
    bool Begin();
    // A tour of every kind first, so that even a short run sends each of them; client 1
    // begins with the frames the server must refuse. Then the random mix until the end (or
    // a thousand failures). The connection is closed at the end.
    void Run();

  private:
    // One kind of request: how often it is drawn, relative to the others, and how it is sent.
    struct Kind {
        uint32_t weight;
        void (*send)(RequestMix&);
    };
    // Every kind, in the order of the tour.
    static std::span<const Kind> Kinds();
    // The index of a kind drawn by weight.
    size_t RandomKind();

    uint32_t Uniform(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random_);
    }
    template <typename T, size_t N>
    T Pick(const std::array<T, N>& values) {
        return values[Uniform(0, N - 1)];
    }

    // A listed command whose reply, when it came, must pass `check` (an empty text: passed).
    template <typename Check>
    void Request(const char* kind, uint32_t code, std::span<const uint8_t> payload, Check check) {
        tally_.Count(kind);
        std::optional<Bytes> reply;
        if (!slot_.Exchange(code, payload, reply) || !reply) return;
        const std::string problem = check(*reply);
        if (!problem.empty()) tally_.Fail(CommandText(code) + ": " + problem);
    }

    SweepTable RandomTable(uint8_t mode);
    void FirstSweep();
    void ReadTrackingPoints();

    void SendQuery();
    void ReadResults();
    void SendSweepTable(uint8_t mode);
    void SendTable(const SweepTable& table, uint8_t mode);
    void SendControl(const char* kind, uint32_t code);
    void SendStart(uint32_t code) { SendControl("start", code); }
    void SendStop();
    void SendStoreCommand();
    void SendHardwareCommand();
    void SendCalibrationCommand();
    void SendFixedList();
    void SendRecordingCommand();
    void SendUnlisted();
    void SendShortPayload();
    void SendBadFrame(const char* kind);
    void SendTruncated();
    void SendAbandoned();
    void SendLargestFrame();

    ClientSlot& slot_;
    Tally& tally_;
    Ledger& ledger_;
    Clock::time_point end_;
    std::mt19937_64 random_;
    std::vector<TrackingCalPoint> tracking_points_;
};

}  // namespace zum::client::soak
