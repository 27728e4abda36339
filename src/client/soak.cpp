// The soak run: two client threads, each a slot (soak/connection) with its random mix
// (soak/request_mix) and its tally, over one shared record ledger (soak/ledger), while the
// server's RSS is sampled (soak/resource_watch); then the closing checks and the summary.
#include "client/soak.h"

#include <array>
#include <memory>
#include <sstream>
#include <thread>

#include "client/command_codes.h"
#include "client/reply_parsers.h"
#include "client/soak/connection.h"
#include "client/soak/ledger.h"
#include "client/soak/request_mix.h"
#include "link/frame_codec.h"

namespace zum::client {
namespace {

using soak::Bytes;
using soak::Clock;

// One of the soak's two clients: what it counts, its slot, and its mix.
struct SoakClient {
    SoakClient(int index, const SoakOptions& options, soak::Ledger& ledger, Clock::time_point end)
        : tally(index), slot(index, options, tally), mix(slot, tally, ledger, end) {}

    soak::Tally tally;
    soak::ClientSlot slot;
    soak::RequestMix mix;
};

// The server must still answer a fresh client once the soak's clients are gone.
void CheckStillAnswers(const SoakOptions& options, SoakReport& report) {
    soak::Connection connection(options);
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        connected = connection.Connect();
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!connected) {
        report.failures.push_back("the server takes no connection after the soak");
        return;
    }
    const uint8_t tag[4] = {0x7E, 'E', 0, 0};
    const Bytes echo = link::EncodeRequest(kCmdEcho, tag);
    const Bytes identity = link::EncodeRequest(kCmdGetIdentity, tag);
    Bytes both = echo;
    both.insert(both.end(), identity.begin(), identity.end());
    if (!connection.Send(both)) {
        report.failures.push_back("the server takes no request after the soak");
        return;
    }
    const FrameRead first = connection.ReadFrame(options.reply_timeout_ms);
    if (first.kind != FrameRead::Kind::kFrame || first.code != kCmdEcho ||
        first.payload != Bytes{0x7E}) {
        report.failures.push_back("the server does not echo after the soak");
        return;
    }
    const FrameRead second = connection.ReadFrame(options.reply_timeout_ms);
    if (second.kind != FrameRead::Kind::kFrame || second.code != kCmdGetIdentity ||
        !ParseIdentity(second.payload)) {
        report.failures.push_back("the server does not identify itself after the soak");
        return;
    }
    // Leave the receiver idle: stop whatever the mix left running.
    const Bytes stop = link::EncodeRequest(kCmdSweepStop, tag);
    if (connection.Send(stop)) connection.ReadFrame(options.reply_timeout_ms);
}

}  // namespace

SoakReport RunSoak(const SoakOptions& options) {
    SoakReport report;
    report.seconds = options.seconds;
    report.seed = options.seed;
    report.max_rss_growth_kib = options.max_rss_growth_kib;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(options.seconds);
    soak::RssSampler sampler(options.server_pid, soak::WarmUpEnd(begin, options.seconds));

    soak::Ledger ledger;
    std::array<soak::Tally, 2> tallies = {soak::Tally(0), soak::Tally(1)};
    {
        std::array<std::unique_ptr<SoakClient>, 2> clients;
        for (int i = 0; i < 2; ++i)
            clients[static_cast<size_t>(i)] = std::make_unique<SoakClient>(i, options, ledger, end);
        // Client 0's first sweep runs alone, so that client 1 cannot stop it either.
        const bool first_began = clients[0]->mix.Begin();
        std::array<std::thread, 2> threads;
        for (int i = 0; i < 2; ++i) {
            threads[static_cast<size_t>(i)] = std::thread([&, i] {
                SoakClient& client = *clients[static_cast<size_t>(i)];
                if (i == 0 ? first_began : client.mix.Begin()) client.mix.Run();
                tallies[static_cast<size_t>(i)] = std::move(client.tally);
            });
        }
        for (auto& t : threads) t.join();
    }
    CheckStillAnswers(options, report);
    report.rss = sampler.Stop();

    soak::MergeTallies(tallies, report);
    if (report.records == 0) report.failures.push_back("no sweep record was read");
    if (const auto rss =
            soak::RssFailure(options.server_pid, report.rss, options.max_rss_growth_kib))
        report.failures.push_back(*rss);
    if (!options.server_log_path.empty()) {
        for (const std::string& failure : soak::ServerLogFailures(options.server_log_path))
            report.failures.push_back(failure);
    }
    return report;
}

std::string FormatSoakSummary(const SoakReport& report) {
    std::ostringstream out;
    out << "soak: " << report.seconds << " s, seed " << report.seed << ", 2 clients\n";
    out << "requests by kind:\n";
    uint64_t total = 0;
    for (const auto& [kind, n] : report.requests_by_kind) {
        out << "  " << kind << std::string(kind.size() < 20 ? 20 - kind.size() : 1, ' ') << n
            << "\n";
        total += n;
    }
    out << "  total" << std::string(15, ' ') << total << "\n";
    out << "replies: " << report.replies << "\n";
    out << "results replies: " << report.results_replies << " (" << report.unverified_results
        << " while the record layout was not known)\n";
    out << "records: " << report.records << "\n";
    out << "reconnects: " << report.reconnects << "\n";
    if (report.rss.measured) {
        out << "RSS: start " << report.rss.start_kib << " KiB, peak " << report.rss.peak_kib
            << " KiB, end " << report.rss.end_kib << " KiB (bound for the end: start + "
            << report.max_rss_growth_kib << " KiB)\n";
    } else {
        out << "RSS: not measured\n";
    }
    if (report.ok()) {
        out << "soak: passed\n";
    } else {
        out << "soak: FAILED\n";
        for (const std::string& failure : report.failures) out << "  " << failure << "\n";
    }
    return out.str();
}

}  // namespace zum::client
