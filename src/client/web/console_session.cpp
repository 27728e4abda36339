#include "client/web/console_session.h"

#include <algorithm>
#include <cmath>

#include "client/sweep_table_run.h"
#include "client/web/json_codec.h"

namespace zum::client::web {
namespace {

using Clock = std::chrono::steady_clock;
using precompliance::PreparedScan;
using precompliance::ScanEnd;
using precompliance::ScanOutcome;

IdentityView ViewOf(const Identity& identity) {
    return {identity.name, identity.hardware_version, identity.serial.Text(),
            identity.server_version};
}

// The kind of an error event for a failure of the server or the connection to it.
const char* KindOf(const Error& error) {
    if (IsSweepStall(error)) return "stopped";
    switch (error.kind) {
        case ErrorKind::kServerBusy:
            return "busy";
        case ErrorKind::kUnreachable:
        case ErrorKind::kConnectionLost:
            return "unreachable";
        default:
            return "failed";
    }
}

}  // namespace

// The scan's events and state, from the scan's thread; every call takes the session's lock.
class ConsoleSession::Observer : public precompliance::ScanObserver {
  public:
    Observer(ConsoleSession& session, const PreparedScan& scan) : session_(session), scan_(scan) {}

    void PrescanBegins(size_t range_index, const precompliance::ScanRange& range) override {
        std::lock_guard lock(session_.mutex_);
        ScanView& view = session_.state_.scan;
        view.phase = "prescan " + std::to_string(range_index + 1) + "/" +
                     std::to_string(scan_.ranges.size());
        view.progress = 0.0;
        session_.state_.receiver.attenuation_db = range.attenuation_db;
        session_.PublishStateLocked();
    }

    void PrescanRecords(size_t range_index, const std::vector<uint64_t>& entries,
                        std::span<const SweepRecord> records, size_t first_index) override {
        std::lock_guard lock(session_.mutex_);
        const size_t per_pass = std::max<size_t>(entries.size(), 1);
        size_t begin = 0;
        while (begin < records.size()) {
            const size_t pass = (first_index + begin) / per_pass;
            size_t end = begin + 1;
            while (end < records.size() && (first_index + end) / per_pass == pass) ++end;
            AddBinsLocked(range_index, static_cast<int>(pass) + 1,
                          precompliance::BinsOfRecords(scan_, range_index, entries,
                                                       records.subspan(begin, end - begin)));
            begin = end;
        }
        FlushTraceLocked(false);
    }

    void PeaksFound(const std::vector<precompliance::LocatedPeak>& peaks) override {
        std::lock_guard lock(session_.mutex_);
        FlushTraceLocked(true);
        std::vector<bool> has_peaks(scan_.ranges.size(), false);
        for (const auto& located : peaks) has_peaks[located.range] = true;
        final_count_ = static_cast<size_t>(std::count(has_peaks.begin(), has_peaks.end(), true));
        session_.hub_.Publish("peaks", PeaksEventData(scan_, peaks), EventHub::Kept::kReplay);
    }

    void FinalBegins(size_t /*entries*/, uint16_t /*mask*/, uint16_t /*meas_time_ms*/) override {
        std::lock_guard lock(session_.mutex_);
        ++final_index_;
        session_.state_.scan.phase =
            "final " + std::to_string(final_index_) + "/" + std::to_string(final_count_);
        session_.state_.scan.progress = 0.0;
        session_.PublishStateLocked();
    }

    void FinalMeasured(const precompliance::FinalRow& row) override {
        std::lock_guard lock(session_.mutex_);
        session_.hub_.Publish("final", FinalEventData(row, scan_.final_detector_mask),
                              EventHub::Kept::kReplay);
    }

    void Progress(const precompliance::ScanPhase& /*phase*/, size_t done, size_t total) override {
        std::lock_guard lock(session_.mutex_);
        session_.state_.scan.progress =
            total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        session_.state_dirty_ = true;
        session_.MaybePublishStateLocked();
    }

    void Notice(const std::string& text) override {
        std::lock_guard lock(session_.mutex_);
        session_.state_.scan.message = text;
        session_.PublishStateLocked();
    }

    void Polling() override {
        std::lock_guard lock(session_.mutex_);
        FlushTraceLocked(false);
        session_.MaybePublishStateLocked();
    }

    void SweepEnded(const Result<SweepTableRunResult>& run, const SweepTable& table) override {
        std::lock_guard lock(session_.mutex_);
        FlushTraceLocked(true);
        ReceiverView& receiver = session_.state_.receiver;
        receiver.attenuation_db = table.attenuation_db;
        if (run) {
            receiver.over_range_count += run->replies_with_max_attenuation;
            receiver.fifo_full_count += run->replies_with_overflow;
            receiver.automatic_attenuation_count += run->automatic_attenuation_cnt;
        }
        session_.PublishStateLocked();
    }

  private:
    struct Pending {
        size_t range = 0;
        int pass = 1;
        precompliance::PrescanBins bins;
    };

    // New bins join the pending trace of their range and pass; a new pass (or range) starts
    // a trace of its own, sent with the others at the next flush.
    void AddBinsLocked(size_t range, int pass, precompliance::PrescanBins bins) {
        if (bins.freqs_hz.empty()) return;
        if (pending_.empty() || pending_.back().range != range || pending_.back().pass != pass) {
            pending_.push_back(Pending{range, pass, std::move(bins)});
            return;
        }
        precompliance::PrescanBins& into = pending_.back().bins;
        into.freqs_hz.insert(into.freqs_hz.end(), bins.freqs_hz.begin(), bins.freqs_hz.end());
        for (size_t d = 0; d < into.levels.size() && d < bins.levels.size(); ++d)
            into.levels[d].insert(into.levels[d].end(), bins.levels[d].begin(),
                                  bins.levels[d].end());
    }

    // Sends what is pending once the interval since the last flush has passed (or now,
    // `force`: at the end of a sweep).
    void FlushTraceLocked(bool force) {
        if (pending_.empty()) return;
        const auto now = Clock::now();
        if (!force && now - last_trace_ < session_.options_.trace_interval) return;
        for (const Pending& trace : pending_) {
            const std::string data = TraceEventData(trace.range, trace.pass, trace.bins);
            TraceFigures& figures = session_.traces_;
            ++figures.events;
            figures.bins += trace.bins.freqs_hz.size();
            figures.bytes += data.size();
            session_.hub_.Publish("trace", data, EventHub::Kept::kReplayBulk);
        }
        pending_.clear();
        last_trace_ = now;
    }

    ConsoleSession& session_;
    const PreparedScan& scan_;
    std::vector<Pending> pending_;
    Clock::time_point last_trace_ = Clock::now();  // the interval counts from the scan start
    size_t final_count_ = 0;
    size_t final_index_ = 0;
};

ConsoleSession::ConsoleSession(ConsoleOptions options, EventHub& hub)
    : options_(std::move(options)), hub_(hub), data_(options_.data_dir) {
    state_.server.address = options_.server.host + ":" + std::to_string(options_.server.port);
    if (options_.read_generator) state_.receiver.generator = options_.read_generator();
    monitor_thread_ = std::thread([this] { Monitor(); });
}

ConsoleSession::~ConsoleSession() {
    Shutdown();
}

void ConsoleSession::Shutdown() {
    cancel_ = true;
    std::thread scan;
    std::thread monitor;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        scan.swap(scan_thread_);
        monitor.swap(monitor_thread_);
        monitor_wake_.notify_all();
    }
    if (scan.joinable()) scan.join();
    if (monitor.joinable()) monitor.join();
}

void ConsoleSession::PublishStateLocked() {
    hub_.Publish("state", DumpJson(StateToJson(state_)), EventHub::Kept::kLive);
    last_state_sent_ = Clock::now();
    state_dirty_ = false;
}

void ConsoleSession::MaybePublishStateLocked() {
    if (state_dirty_ && Clock::now() - last_state_sent_ >= options_.state_interval)
        PublishStateLocked();
}

ConsoleSession::Check ConsoleSession::CheckServer() {
    // Two waits of half the reply time-out: a connection unanswered through both is the
    // server's backlog, which the client reports as busy.
    ClientOptions quick = options_.server;
    quick.read_attempts = 2;
    quick.reply_timeout_ms = std::max<uint32_t>(1, quick.reply_timeout_ms / 2);
    Client client(quick);
    const auto identity = client.GetIdentity();
    client.Close();
    std::lock_guard lock(mutex_);
    if (options_.read_generator) state_.receiver.generator = options_.read_generator();
    Check check;
    if (identity) {
        state_.server.reachable = true;
        state_.server.error.reset();
        state_.server.identity = ViewOf(*identity);
    } else {
        // A server that took the connection but did not answer is there, only full.
        state_.server.reachable = identity.error().kind == ErrorKind::kServerBusy ||
                                  identity.error().kind == ErrorKind::kNoReply;
        state_.server.error = identity.error().text;
        check.error = identity.error();
    }
    PublishStateLocked();
    return check;
}

void ConsoleSession::Monitor() {
    bool first = true;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (!first)
                monitor_wake_.wait_for(lock, options_.probe_interval, [&] { return shut_down_; });
            if (shut_down_) return;
            first = false;
            const bool wanted = !scan_running_ && !state_.server.reachable;
            if (!wanted) {
                // The generator file may have changed (zumctl trgen set meanwhile).
                if (options_.read_generator) {
                    const GeneratorView generator = options_.read_generator();
                    const GeneratorView& shown = state_.receiver.generator;
                    if (generator.on != shown.on || generator.freq_hz != shown.freq_hz ||
                        generator.level_dbuv != shown.level_dbuv ||
                        generator.known != shown.known) {
                        state_.receiver.generator = generator;
                        PublishStateLocked();
                    }
                }
                continue;
            }
        }
        // Not beside a start's own check (the two would take both slots).
        if (!checking_.exchange(true)) {
            (void)CheckServer();
            checking_ = false;
        }
    }
}

ConsoleSession::Reply ConsoleSession::StartScan(const nlohmann::json& setup_object) {
    {
        std::lock_guard lock(mutex_);
        if (scan_running_) return {409, ErrorJson("a scan is running", "running")};
        if (shut_down_) return {503, ErrorJson("the console is shutting down", "failed")};
    }
    const auto refuse = [&](const std::string& problem) {
        std::lock_guard lock(mutex_);
        hub_.Publish("error", ErrorEventData("refused", problem), EventHub::Kept::kLive);
        return Reply{400, ErrorJson(problem, "refused")};
    };
    std::string problem;
    const auto setup = SetupFromJson(setup_object, data_, problem);
    if (!setup) return refuse(problem);
    std::vector<std::string> notices;
    auto scan = precompliance::PrepareScan(*setup, "web console scan", notices, problem);
    if (!scan) return refuse(problem);

    checking_ = true;
    const Check check = CheckServer();
    checking_ = false;
    if (check.error) {
        const bool busy =
            check.error->kind == ErrorKind::kServerBusy || check.error->kind == ErrorKind::kNoReply;
        const char* kind = busy ? "busy" : "unreachable";
        std::lock_guard lock(mutex_);
        hub_.Publish("error", ErrorEventData(kind, check.error->text), EventHub::Kept::kLive);
        return {503, ErrorJson(check.error->text, kind)};
    }

    std::lock_guard lock(mutex_);
    if (scan_running_) return {409, ErrorJson("a scan is running", "running")};
    if (shut_down_) return {503, ErrorJson("the console is shutting down", "failed")};
    if (scan_thread_.joinable()) scan_thread_.join();  // the last scan's, ended
    scan_running_ = true;
    cancel_ = false;
    state_.scan = ScanView{};
    state_.scan.state = "running";
    state_.scan.setup_name = scan->title;
    for (const std::string& notice : notices)
        state_.scan.message += (state_.scan.message.empty() ? "" : "; ") + notice;
    state_.receiver.over_range_count = 0;
    state_.receiver.fifo_full_count = 0;
    state_.receiver.automatic_attenuation_count = 0;
    state_.slot_held = true;
    hub_.BeginScan("scan", ScanEventData(*scan));
    PublishStateLocked();
    scan_thread_ = std::thread(
        [this, prepared = std::move(*scan)]() mutable { RunScan(std::move(prepared)); });
    return {202, {{"ok", true}}};
}

void ConsoleSession::RunScan(PreparedScan scan) {
    ScanOutcome outcome;
    {
        Client client(options_.server);
        precompliance::ScanRunOptions run_options;
        run_options.poll_ms = options_.poll_ms;
        run_options.stall_ms = options_.stall_ms;
        run_options.cancelled = [this] { return cancel_.load(); };
        Observer observer(*this, scan);
        outcome = precompliance::RunPreparedScan(client, scan, run_options, observer);
        client.Close();  // the slot is given back before the end is told
    }
    std::lock_guard lock(mutex_);
    state_.slot_held = false;
    ScanView& view = state_.scan;
    std::optional<bool> verdict;
    switch (outcome.end) {
        case ScanEnd::kDone:
            view.state = "done";
            view.progress = 1.0;
            verdict = outcome.report.Passed();
            view.message = std::string("verdict: ") + (*verdict ? "PASS" : "FAIL");
            last_report_ = std::make_shared<precompliance::ScanReport>(std::move(outcome.report));
            break;
        case ScanEnd::kStopped:
            view.state = "stopped";
            view.message = "stopped; the sweep was stopped on the server";
            break;
        case ScanEnd::kRefused:
            view.state = "failed";
            view.message = outcome.error.text;
            hub_.Publish("error", ErrorEventData("refused", outcome.error.text),
                         EventHub::Kept::kReplay);
            break;
        case ScanEnd::kFailed: {
            view.state = "failed";
            view.message = outcome.error.text;
            const char* kind = KindOf(outcome.error);
            if (std::string_view(kind) == "unreachable") {
                state_.server.reachable = false;
                state_.server.error = outcome.error.text;
            }
            hub_.Publish("error", ErrorEventData(kind, outcome.error.text),
                         EventHub::Kept::kReplay);
            break;
        }
    }
    hub_.Publish("done", DoneEventData(view.state, verdict, view.message), EventHub::Kept::kReplay);
    scan_running_ = false;
    PublishStateLocked();
}

ConsoleSession::Reply ConsoleSession::StopScan() {
    std::lock_guard lock(mutex_);
    if (scan_running_ && !cancel_) {
        cancel_ = true;
        state_.scan.state = "stopping";
        PublishStateLocked();
    }
    return {200, {{"ok", true}}};
}

ConsoleState ConsoleSession::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

uint64_t ConsoleSession::Subscribe() {
    std::lock_guard lock(mutex_);
    return hub_.Subscribe(EventChunk("state", DumpJson(StateToJson(state_))));
}

std::shared_ptr<const precompliance::ScanReport> ConsoleSession::LastReport() const {
    std::lock_guard lock(mutex_);
    return last_report_;
}

TraceFigures ConsoleSession::Traces() const {
    std::lock_guard lock(mutex_);
    return traces_;
}

}  // namespace zum::client::web
