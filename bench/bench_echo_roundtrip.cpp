// Command latency of the whole server: the echo command (129) over loopback TCP, from the
// client library's request to its reply, with the server in-process on the unpaced
// simulated receiver and the instrument's own main-loop periods. A frame takes six main-loop
// passes; each pass now waits on the sockets instead of sleeping, so the round trip is the
// cost of those passes, not of their sleeps.
//
//   BM_EchoRoundTrip       median_us, p90_us and p99_us of single echo round trips
//   BM_IdleServerCpu       processor time the idle server uses, in percent of one core
//                          (its main loop waking every 10 ms; the controller poll and the
//                          pipe relay on their periods)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/client.h"
#include "common/server_fixture.h"

namespace zum {
namespace {

using Clock = std::chrono::steady_clock;

// One server for the whole program, started on first use.
testing::ServerFixture& Server() {
    static std::unique_ptr<testing::ServerFixture> fixture = [] {
        auto made = std::make_unique<testing::ServerFixture>();
        made->environment.settings.sim.paced = false;
        made->environment.serial_poll_period_ms = core::LoopCadence::kSerialPollPeriodMs;
        made->environment.pipe_poll_period_ms = core::LoopCadence::kPipePollPeriodMs;
        made->Start();
        return made;
    }();
    return *fixture;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_EchoRoundTrip(benchmark::State& state) {
    testing::ServerFixture& server = Server();
    if (!server.server->Serving()) {
        state.SkipWithError("the server did not start");
        return;
    }
    client::ClientOptions options;
    options.port = server.Port();
    client::Client client(options);
    if (!client.Echo()) {  // connects and takes a slot outside the timing
        state.SkipWithError("no echo");
        return;
    }
    std::vector<double> round_trips_us;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const auto echoed = client.Echo();
        const auto end = Clock::now();
        if (!echoed) {
            state.SkipWithError(echoed.error().text.c_str());
            return;
        }
        round_trips_us.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    state.counters["median_us"] = Percentile(round_trips_us, 0.5);
    state.counters["p90_us"] = Percentile(round_trips_us, 0.9);
    state.counters["p99_us"] = Percentile(round_trips_us, 0.99);
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_IdleServerCpu(benchmark::State& state) {
    testing::ServerFixture& server = Server();
    if (!server.server->Serving()) {
        state.SkipWithError("the server did not start");
        return;
    }
    double cpu_s = 0.0;
    double wall_s = 0.0;
    for (auto _ : state) {
        const double cpu_before = ProcessCpuSeconds();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu_s += ProcessCpuSeconds() - cpu_before;
        wall_s += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    state.counters["cpu_percent"] = wall_s > 0.0 ? 100.0 * cpu_s / wall_s : 0.0;
}
BENCHMARK(BM_IdleServerCpu)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zum

BENCHMARK_MAIN();
