// Fuzz target: the command dispatcher and every command handler, on a whole server.
//
// One server runs in-process for the life of the fuzzing process (made on first use, inside
// this target): the simulated receiver unpaced, its own database and recording directory in
// a temporary directory (also the working directory while it starts and runs an input, so
// that nothing lands elsewhere by a relative name), the listener on 127.0.0.1 at a free
// port, waits that return at once, no sound device, and a captured console that is emptied
// after every input. COM1 leads to no device, so the auxiliary controller's poll costs
// nothing and nothing can ask for a network change; the network adapter setting is empty,
// so a network change would only be printed, and the process runner only records (a
// command that ran a process is a fault).
//
// The input is a list of commands, each: a selector byte (a command of the table by index,
// or, for the value just past the table, a raw 32-bit code that follows), a 16-bit
// little-endian payload length and the payload (tag included). They are sent as frames
// over one loopback connection, followed by the commands that bring the server back to a
// known state (stop the sweep, stop a calibration sweep, stop a recording, as the input
// used them) and an echo whose reply says that everything before it has been handled.
// Every reply must be a well-formed frame answering a code that was sent, no command may
// answer more often than it was sent, and the server must never close the connection nor
// take more than a minute. Every kRestartEvery inputs the server is made anew on a fresh
// database, so that what inputs leave in the store does not pile up.
//
// Throughput. The server is made once (not per input), and two things kept each input slow:
// libFuzzer's leak check after every input that allocated more than it freed, which with the
// server's own threads at work is almost every input (it runs the input a second time and
// scans the whole heap, the server's hundreds of megabytes included), and the settings
// reloads and calibration stops the inputs ask for, which read the seeded correction tables
// (five of some 24 000 rows) under the sanitizers. So the per-input leak check is off by
// default for this target (LLVMFuzzerInitialize; -detect_leaks=1 on the command line turns
// it back on for a run that looks for leaks), and the fuzzing database keeps
// kCalRowsPerBand correction rows of every band: every table and band still loads, only
// with fewer points.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/sound_output.h"
#include "commands/command_table.h"
#include "common/byte_order.h"
#include "core/server.h"
#include "fuzz_target.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"
#include "platform/console.h"
#include "platform/console_events.h"
#include "platform/process_runner.h"
#include "platform/sleeper.h"
#include "store/sqlite_database.h"

namespace {

using zum::platform::SocketOutcome;

constexpr uint32_t kEchoCode = zum::protocol::Wire(zum::protocol::CommandCode::kEcho);
constexpr uint32_t kIgnoredCode = 0x8000;  // listed nowhere: ignored without a trace
constexpr uint8_t kSentinelTag = 0xA5;     // the closing echo's tag; inputs never use it on 129
constexpr uint32_t kAnswerTimeoutMs = 60000;
constexpr size_t kRestartEvery = 2000;
constexpr size_t kMaxCommandsPerInput = 64;
constexpr int kCalRowsPerBand = 8;

// Console events that are never raised.
class NoConsoleEvents final : public zum::platform::ConsoleEventSource {
  public:
    bool Install(Handlers) override { return true; }
};

// The server works in its temporary directory while it starts and while it handles an
// input, so that anything a command writes by a relative name (the recording file) lands
// there; in between, the process is back where it was, where libFuzzer reads its corpus and
// writes its artefacts by relative names.
class InDirectory {
  public:
    explicit InDirectory(const std::filesystem::path& directory)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~InDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

class FuzzServer {
  public:
    FuzzServer() { Start(); }
    ~FuzzServer() { Stop(); }
    FuzzServer(const FuzzServer&) = delete;
    FuzzServer& operator=(const FuzzServer&) = delete;

    // Sends the frames and collects replies until the closing echo's reply. Returns the
    // replies (code, payload), the closing echo's excluded.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Exchange(
        const std::vector<uint8_t>& frames) {
        const InDirectory in_directory(directory_);
        FUZZ_CHECK(client_.SendAll(frames, kAnswerTimeoutMs).outcome == SocketOutcome::kOk,
                   "the server did not take the requests");
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> replies;
        std::vector<uint8_t> pending;
        uint8_t buffer[65536];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        for (;;) {
            const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count();
            FUZZ_CHECK(left_ms > 0, "the server did not answer within a minute");
            const zum::platform::SocketResult got =
                client_.ReceiveSome(buffer, static_cast<uint32_t>(left_ms));
            if (got.outcome == SocketOutcome::kTimedOut) continue;
            FUZZ_CHECK(got.outcome == SocketOutcome::kOk, "the server closed the connection");
            pending.insert(pending.end(), buffer, buffer + got.bytes);
            // Acknowledge at once by sending a frame the server ignores (code 0x8000: no
            // handler, no reply, not even a last-client change). Without it the server's
            // next reply waits behind the delayed acknowledgement of this one (Nagle's
            // algorithm: up to 40 ms on Linux), and the inputs' replies come back to back.
            FUZZ_CHECK(
                client_.SendAll(ignored_frame_, kAnswerTimeoutMs).outcome == SocketOutcome::kOk,
                "the server did not take a request");
            size_t at = 0;
            for (;;) {
                const zum::link::ParsedFrame frame =
                    zum::link::ParseFrame(std::span<const uint8_t>(pending).subspan(at),
                                          zum::link::EmptyPayloadChecksum::kZero);
                FUZZ_CHECK(frame.status != zum::link::ParseStatus::kInvalid, frame.problem);
                if (frame.status == zum::link::ParseStatus::kNeedMore) break;
                at += frame.consumed;
                if (frame.code == kEchoCode && frame.payload.size() == 1 &&
                    frame.payload[0] == kSentinelTag) {
                    FUZZ_CHECK(at == pending.size(), "a reply after the closing echo");
                    return replies;
                }
                replies.emplace_back(
                    frame.code, std::vector<uint8_t>(frame.payload.begin(), frame.payload.end()));
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    // After each input: forget the console text; now and then, a fresh server.
    void AfterInput() {
        FUZZ_CHECK(process_runner_.Runs().empty(), "a command ran a process");
        if (show_console_) {
            const std::string text = console_.Captured();
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
        console_.ClearCaptured();
        if (++inputs_ % kRestartEvery == 0) {
            Stop();
            Start();
        }
    }

  private:
    void Start() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zum7700-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no temporary directory");
        directory_ = pattern;
        const InDirectory in_directory(directory_);

        zum::core::ServerEnvironment environment;
        environment.console = &console_;
        environment.sleeper = &sleeper_;
        environment.console_events = &events_;
        environment.port_text = "0";
        environment.bind_host = "127.0.0.1";
        environment.read_console_char = [] { return 'x'; };
        environment.settings.database.path = (directory_ / "zum7700.db").string();
        MakeSmallDatabase(environment.settings.database.path);
        environment.settings.sim.paced = false;
        environment.settings.serial[1] = "";  // COM1: no auxiliary controller
        environment.settings.network_adapter.clear();
        environment.process_runner = &process_runner_;
        environment.make_sound_output = [] {
            return std::make_unique<zum::audio::NoSoundOutput>();
        };
        environment.recording_directory = directory_;
        server_ = std::make_unique<zum::core::Server>(std::move(environment));
        thread_ = std::thread([this] { server_->Run(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!server_->Serving() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FUZZ_CHECK(server_->Serving(), "the server did not start");
        FUZZ_CHECK(
            client_.Connect("127.0.0.1", server_->BoundPort(), 10000).outcome == SocketOutcome::kOk,
            "cannot connect to the server");
        console_.ClearCaptured();
    }

    // The seeded database with kCalRowsPerBand rows of each band in each correction table.
    static void MakeSmallDatabase(const std::string& path) {
        std::string error;
        FUZZ_CHECK(zum::store::CreateSqliteDatabaseFile(
                       path, zum::store::DatabaseContents::kSchemaAndSeed, error),
                   "the fuzzing database could not be made");
        sqlite3* db = nullptr;
        FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
                   "the fuzzing database could not be opened");
        for (const char* table :
             {"tblCal_Pre", "tblCal_0dB", "tblCal_10dB", "tblCal_20dB", "tblCal_30dB"}) {
            const std::string sql = std::string("DELETE FROM ") + table +
                                    " WHERE ID IN (SELECT ID FROM (SELECT ID, ROW_NUMBER() OVER "
                                    "(PARTITION BY CalFftSlice ORDER BY ID) AS k FROM " +
                                    table + ") WHERE k > " + std::to_string(kCalRowsPerBand) + ")";
            FUZZ_CHECK(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
                       "the fuzzing database could not be trimmed");
        }
        sqlite3_close_v2(db);
    }

    void Stop() {
        client_.Close();
        if (thread_.joinable()) {
            server_->RequestStop();
            thread_.join();
        }
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::filesystem::path directory_;
    zum::platform::Console console_{zum::platform::Console::Mode::kCapture};
    zum::platform::InstantSleeper sleeper_;
    NoConsoleEvents events_;
    zum::platform::RecordingProcessRunner process_runner_;
    std::unique_ptr<zum::core::Server> server_;
    std::thread thread_;
    zum::platform::ClientSocket client_;
    // ZUM_FUZZ_SHOW_CONSOLE set: each input's console text goes to standard error (to see
    // what an input did when replaying it).
    const bool show_console_ = std::getenv("ZUM_FUZZ_SHOW_CONSOLE") != nullptr;
    const std::vector<uint8_t> ignored_frame_ = zum::link::EncodeRequest(kIgnoredCode, {});
    size_t inputs_ = 0;
};

void AppendFrame(std::vector<uint8_t>& frames, uint32_t code, std::span<const uint8_t> payload) {
    const std::vector<uint8_t> frame = zum::link::EncodeRequest(code, payload);
    frames.insert(frames.end(), frame.begin(), frame.end());
}

}  // namespace

// A measurement time from the sweep table sizes the engine's buffers: 65 s at the 256-point
// configuration asks for some 34 GB, which the engine must survive by refusing the
// configuration ("Not Enough Mem!"). Under AddressSanitizer a refused allocation would end
// the process instead, and whether a large one succeeds would depend on the machine; here
// every allocation above 1 GiB fails, the same everywhere, so the refusal path is what runs.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUM_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZUM_FUZZ_ASAN 1
#endif
#if defined(ZUM_FUZZ_ASAN)
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif

// The per-input leak check off unless the command line asks for it (see the file comment).
// libFuzzer reads its flags after this, from the argument vector handed back.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-detect_leaks=", 14) == 0) return 0;
    }
    static std::vector<char*> arguments;
    static char detect_leaks_off[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    // Flags go before the corpus directories, right after the program name.
    arguments.insert(arguments.begin() + 1, detect_leaks_off);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint32_t> codes = zum::commands::CommandTable().Codes();
    static FuzzServer server;

    std::vector<uint8_t> frames;
    std::map<uint32_t, size_t> sent;
    size_t at = 0;
    for (size_t n = 0; n < kMaxCommandsPerInput && at < size; ++n) {
        const size_t selector = data[at++] % (codes.size() + 1);
        uint32_t code = 0;
        if (selector < codes.size()) {
            code = codes[selector];
        } else {
            uint8_t raw[4] = {};
            for (size_t i = 0; i < 4 && at < size; ++i) raw[i] = data[at++];
            code = zum::LoadLe32(raw);
        }
        uint8_t length_bytes[2] = {};
        for (size_t i = 0; i < 2 && at < size; ++i) length_bytes[i] = data[at++];
        const size_t length = std::min<size_t>(zum::LoadLe16(length_bytes), size - at);
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        if (code == kEchoCode && !payload.empty() && payload[0] == kSentinelTag)
            payload[0] = kSentinelTag - 1;
        AppendFrame(frames, code, payload);
        ++sent[code];
    }

    // Back to a known state: no sweep, no calibration sweep, no recording.
    const uint8_t tag[4] = {0x11, 0, 0, 0};
    const uint8_t stop_recording[5] = {0x11, 0, 0, 0, 2};
    AppendFrame(frames, 10, tag);
    ++sent[10];
    if (sent.count(26) + sent.count(27) + sent.count(40) > 0) {
        AppendFrame(frames, 28, tag);
        ++sent[28];
    }
    if (sent.count(128) > 0) {
        AppendFrame(frames, 128, stop_recording);
        ++sent[128];
    }
    const uint8_t sentinel[4] = {kSentinelTag, 0, 0, 0};
    AppendFrame(frames, kEchoCode, sentinel);

    std::map<uint32_t, size_t> answered;
    for (const auto& [code, payload] : server.Exchange(frames)) {
        FUZZ_CHECK(sent.count(code) == 1, "a reply to a code that was not sent");
        FUZZ_CHECK(++answered[code] <= sent[code], "more replies than requests");
        FUZZ_CHECK(payload.size() <= zum::link::kMaxPayloadBytes, "reply payload too long");
    }
    server.AfterInput();
    return 0;
}
