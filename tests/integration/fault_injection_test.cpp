// Faults injected into a whole server in-process on the unpaced simulated receiver: the USB
// front end going away mid-sweep, the digitiser reporting FIFO-full for a burst, the settings
// database gone, read-only or refusing writes while a store command or a calibration sweep
// writes, the auxiliary controller's port failing writes, and the system service hanging up
// in the middle of its answer. Each test states what the server does (console texts, status
// bits, what it keeps) and checks that nothing it had before the fault is lost. Last, the
// regression test of a start whose blocks came before its tuning (found by the soak).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/command_codes.h"
#include "client/server_status.h"
#include "client/sweep_records.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"
#include "hardware/aux_frames.h"
#include "sim/sim_aux_controller.h"
#include "sim/sim_digitiser.h"
#include "sim/sim_front_end.h"
#include "sim/sim_system_service.h"
#include "store/sqlite_database.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;
using client::SweepRecord;
using client::TrackingCalPoint;

constexpr uint32_t kTimeoutMs = 60000;
constexpr uint32_t kCmdSetCalSweepTable = 26;
constexpr uint32_t kCmdCalSweepStart = 27;
constexpr uint32_t kCmdCalSweepStop = 28;
constexpr uint32_t kCmdCalNextFrequency = 40;
constexpr auto kWait = std::chrono::seconds(60);

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture_.environment.settings.sim.paced = false;
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
        ClientOptions options;
        options.port = fixture_.Port();
        options.connect_timeout_ms = kTimeoutMs;
        options.reply_timeout_ms = kTimeoutMs;
        client_ = std::make_unique<Client>(options);
    }

    std::vector<uint8_t> Send(uint32_t code, std::span<const uint8_t> parameters = {}) {
        auto reply = client_->Request(code, parameters);
        EXPECT_TRUE(reply.ok()) << "code " << code << ": " << reply.error().text;
        return reply.ok() ? *reply : std::vector<uint8_t>{};
    }

    void LoadTable(uint8_t mode, uint16_t mask, std::vector<uint64_t> freqs_hz) {
        client::SweepTable table;
        table.operating_mode = mode;
        table.detector_mask = mask;
        table.meas_time_ms = 10;
        table.freqs_hz = std::move(freqs_hz);
        freqs_hz_ = table.freqs_hz;
        mask_ = mask;
        const auto parameters = client::EncodeSweepTableParameters(table);
        ASSERT_TRUE(parameters.ok());
        ASSERT_EQ(Send(client::kCmdSetSweepTable, *parameters).size(), 1u);
    }

    // One results read, parsed against the table loaded last.
    client::ResultsReply Read() {
        const auto reply = Send(client::kCmdReadResults);
        auto parsed = client::ParseResultsReply(reply, freqs_hz_, mask_);
        EXPECT_TRUE(parsed.ok()) << parsed.error().text;
        return parsed.ok() ? *parsed : client::ResultsReply{};
    }

    // Reads until at least `count` records arrived in all (or the deadline).
    std::vector<SweepRecord> ReadRecords(size_t count, uint8_t* status = nullptr) {
        std::vector<SweepRecord> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
            const auto reply = Read();
            if (status != nullptr) *status |= reply.status;
            records.insert(records.end(), reply.records.begin(), reply.records.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(records.size(), count) << fixture_.console.Captured();
        return records;
    }

    // Reads until SweepDone, collecting every record.
    std::vector<SweepRecord> ReadUntilDone() {
        std::vector<SweepRecord> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto reply = Read();
            records.insert(records.end(), reply.records.begin(), reply.records.end());
            if ((reply.status & client::kStatusSweepDone) != 0) {
                const auto tail = Read();
                records.insert(records.end(), tail.records.begin(), tail.records.end());
                return records;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no SweepDone\n" << fixture_.console.Captured();
        return records;
    }

    bool Echoes() {
        const auto echo = client_->Echo();
        return echo.ok();
    }

    // The highest peak level of one single sweep at `freq_hz`, dBuV.
    float PeakOfOneSweep(uint64_t freq_hz) {
        LoadTable(client::kModeSingleSweep, 0x01, {freq_hz});
        Send(client::kCmdSweepStart);
        float peak = -1000.0f;
        for (const SweepRecord& record : ReadUntilDone()) {
            for (const float level : record.levels_db[0]) peak = std::max(peak, level);
        }
        return peak;
    }

    ServerFixture fixture_;
    std::unique_ptr<Client> client_;
    std::vector<uint64_t> freqs_hz_;
    uint16_t mask_ = 0;
};

// Every record is whole (the parser checked that), and they carry consecutive counters per
// analysis configuration run and sweep positions in table order.
void ExpectInSweepOrder(const std::vector<SweepRecord>& records, size_t entries) {
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(records[i].sweep_pos),
                  (static_cast<size_t>(records[i - 1].sweep_pos) + 1) % entries)
            << "record " << i;
    }
}

// The front end stops answering (unplugged) while a continuous sweep moves between the
// direct-sampling input and the conversion path. The server reports each tuning it could not
// program and goes on measuring: the records already in the ring are delivered whole, the
// sweep keeps its order, and the server keeps answering.
TEST_F(FaultInjection, FrontEndGoneMidSweepKeepsTheSweepGoing) {
    sim::SimFrontEnd* front_end = fixture_.server->Devices().SimulatedFrontEnd();
    ASSERT_NE(front_end, nullptr);
    LoadTable(client::kModeContinuousSweep, 0x01, {10000000, 100000000});
    Send(client::kCmdSweepStart);
    auto records = ReadRecords(2);

    // The records the ring holds at the moment of the fault must survive it.
    engine::EngineState& engine = fixture_.server->Receiver().engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (engine.Ring().UnreadBytes() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::SimFrontEndFaults gone;
    for (size_t f = 0; f < sim::kFtFunctionCount; ++f) gone.Fail(static_cast<sim::FtFunction>(f));
    front_end->InjectFaults(gone);

    // The first step of a programming fails, on whichever path the next tuning takes. Said
    // once, not at every tuning that fails the same way; the tuning goes on with the front
    // end left on its last good programming.
    const std::string failed = " Hz: MPSSE set-up failed (-2), front end not programmed\n";
    ASSERT_TRUE(fixture_.console.WaitFor(failed, kWait)) << fixture_.console.Captured();
    const auto after = ReadRecords(4);
    records.insert(records.end(), after.begin(), after.end());
    ExpectInSweepOrder(records, 2);
    EXPECT_EQ(CountOf(fixture_.console.Captured(), "front end not programmed"), 1u);
    EXPECT_TRUE(Echoes());

    // Plugged in again, the next tuning onto the conversion path programs it again.
    front_end->InjectFaults({});
    front_end->ClearCalls();
    ReadRecords(4);
    EXPECT_GT(front_end->CallCount(sim::FtFunction::kWrite), 0u);
    Send(client::kCmdSweepStop);
}

// A burst of FIFO-full reports: each one makes the engine resynchronise and measure the same
// entry again, so a single sweep still ends with exactly one record per entry in order, and
// the stop reports how many there were.
TEST_F(FaultInjection, FifoFullBurstRepeatsMeasurementsWithoutLosingOne) {
    sim::SimDigitiser* digitiser = fixture_.server->Devices().SimulatedDigitiser();
    ASSERT_NE(digitiser, nullptr);
    std::vector<uint64_t> freqs;
    for (uint64_t i = 0; i < 40; ++i) freqs.push_back(10000000 + 100000 * i);
    LoadTable(client::kModeSingleSweep, 0x05, freqs);
    Send(client::kCmdSweepStart);
    constexpr int kBurst = 4;
    for (int i = 1; i <= kBurst; ++i) {
        digitiser->InjectStatus(sim::kStatusFifoFull);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (CountOf(fixture_.console.Captured(), "FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\n") <
                   static_cast<size_t>(i) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto records = ReadUntilDone();
    ASSERT_EQ(records.size(), freqs.size()) << fixture_.console.Captured();
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].sweep_pos, static_cast<int32_t>(i));
    const std::string text = fixture_.console.Captured();
    EXPECT_EQ(CountOf(text, "FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\nMeasure Recalculated\n"),
              static_cast<size_t>(kBurst));
    // A FIFO-full is no over-range: no attenuation step, no flag, no count.
    EXPECT_EQ(text.find("OVER-RANGE DETECTED"), std::string::npos);
    const auto after = Read();
    EXPECT_EQ(after.status & (client::kStatusMaxAttenuation | client::kStatusRingOverflow), 0);
    EXPECT_EQ(after.automatic_attenuation_cnt, 0u);
    Send(client::kCmdSweepStop);
    EXPECT_TRUE(fixture_.console.WaitFor(
        "------ Fifo Full Detected: " + std::to_string(kBurst) + "\n", kWait))
        << fixture_.console.Captured();
}

// The stored rows of a table, as text, read straight from the database file.
std::string TableRows(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string rows;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                for (int c = 0; c < columns; ++c)
                    text += (values[c] ? values[c] : "NULL") + std::string(",");
                text += "\n";
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close_v2(db);
    return rows;
}

// Holds the database's write lock, as another program writing to it would: with
// "BEGIN IMMEDIATE" reads go on and every write of the server fails once its wait budget is
// spent; with "BEGIN EXCLUSIVE" reads fail the same way.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& db_path,
                       const char* begin = "BEGIN IMMEDIATE") {
        if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            locked_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
    bool locked() const { return locked_; }

  private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

// The faults of the settings database that the store tests inject: the file moved aside (the
// database is gone), or another program's transaction holding its lock, for writes only
// ("BEGIN IMMEDIATE": reads go on) or for reads too ("BEGIN EXCLUSIVE").
enum class DbFault { kMovedAside, kWritesLocked, kAllLocked };

// One database fault for as long as it lives, or until Undo(); undone once, whichever comes
// first, so that a failed assertion never leaves the file aside or locked.
class DatabaseFault {
  public:
    DatabaseFault(const std::filesystem::path& db_path, DbFault fault)
        : db_path_(db_path), aside_(db_path.string() + ".aside"), fault_(fault) {
        if (fault_ == DbFault::kMovedAside) {
            std::error_code error;
            std::filesystem::rename(db_path_, aside_, error);
            applied_ = !error;
        } else {
            lock_ = std::make_unique<WriteLock>(
                db_path_, fault_ == DbFault::kWritesLocked ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE");
            applied_ = lock_->locked();
        }
    }
    ~DatabaseFault() { Undo(); }
    DatabaseFault(const DatabaseFault&) = delete;
    DatabaseFault& operator=(const DatabaseFault&) = delete;

    bool applied() const { return applied_; }
    void Undo() {
        lock_.reset();
        if (fault_ == DbFault::kMovedAside && applied_) std::filesystem::rename(aside_, db_path_);
        applied_ = false;
    }

  private:
    std::filesystem::path db_path_;
    std::filesystem::path aside_;
    DbFault fault_;
    bool applied_ = false;
    std::unique_ptr<WriteLock> lock_;
};

std::vector<uint8_t> TrackingParameters(const std::vector<TrackingCalPoint>& points) {
    std::vector<uint8_t> out;
    LeWriter<std::vector<uint8_t>> w(out);
    w.I32(static_cast<int32_t>(points.size()));
    for (const auto& p : points) {
        w.U64(p.calib_freq_hz);
        w.F32(p.calib_level);
        w.I32(p.calib_ref_level);
    }
    return out;
}

constexpr char kTrackingRows[] =
    "SELECT CalibFreq,CalibLevel,CalibRefLevel FROM tblTrackingCalibration ORDER BY CalibFreq";
constexpr char kCalRows[] = "SELECT * FROM tblCal_0dB ORDER BY 1,2";

// The latest outcome of one store operation as the status command reports it.
client::OperationOutcome OutcomeOf(Client& client, client::StoreOperation kind) {
    const auto status = client::GetServerStatus(client);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().text);
    if (!status.ok() || status->Find(kind) == nullptr) return {};
    return *status->Find(kind);
}

// The database goes away (file removed) or refuses writes (another program holds its write
// lock) while the tracking-calibration store and the band copy write. The commands still
// answer within their wait budget (the client gives them 15 s, far less than the waits of
// 10 s per statement they once had), print the database's error, and report the failure
// through the status command; the stored tables and the points in memory keep exactly what
// they had, and a reload once the database is back brings the same points.
TEST_F(FaultInjection, DatabaseGoneOrRefusingWritesKeepsStoredRows) {
    const auto db_path = std::filesystem::path(fixture_.environment.settings.database.path);
    const std::vector<TrackingCalPoint> stored = {{1000000, 40.0f, 7}, {2000000, 41.5f, 8}};
    const std::vector<TrackingCalPoint> lost = {{3000000, 10.0f, 1}};
    ASSERT_EQ(Send(client::kCmdStoreTrackingCal, TrackingParameters(stored)).size(), 1u);
    EXPECT_TRUE(OutcomeOf(*client_, client::StoreOperation::kTrackingCalStore).ok);
    const std::string tracking_before = TableRows(db_path, kTrackingRows);
    const std::string cal_before = TableRows(db_path, kCalRows);
    ASSERT_NE(tracking_before.find("2000000,41.5,8,"), std::string::npos) << tracking_before;
    ASSERT_FALSE(cal_before.empty());

    // The band copy: bands of 1 MHz up to 10 MHz replaced by the band of 20 MHz.
    std::vector<uint8_t> copy;
    LeWriter<std::vector<uint8_t>> w(copy);
    w.U64(20000000);
    w.U64(1000000);
    w.U64(10000000);
    w.U8(0);

    ClientOptions bounded;
    bounded.port = fixture_.Port();
    bounded.reply_timeout_ms = 15000;
    const struct {
        const char* name;
        DbFault fault;
        const char* reason;
    } cases[] = {{"file removed", DbFault::kMovedAside, "unable to open database file: "},
                 {"writes refused", DbFault::kWritesLocked, "database is locked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_.console.ClearCaptured();
        DatabaseFault fault(db_path, c.fault);
        ASSERT_TRUE(fault.applied());
        Client impatient(bounded);
        const auto store_reply =
            impatient.Request(client::kCmdStoreTrackingCal, TrackingParameters(lost));
        ASSERT_TRUE(store_reply.ok()) << store_reply.error().text;
        EXPECT_EQ(store_reply->size(), 1u);
        ASSERT_TRUE(impatient.Request(client::kCmdCopyCalSection, copy).ok());
        EXPECT_TRUE(impatient.Echo().ok());  // answered once the copy has ended
        const std::string text = fixture_.console.Captured();
        EXPECT_NE(text.find(std::string("Error:") + c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("ResetCalTableSection Error:\n"), std::string::npos) << text;
        for (const auto kind :
             {client::StoreOperation::kTrackingCalStore, client::StoreOperation::kCopyCalSection}) {
            const client::OperationOutcome outcome = OutcomeOf(impatient, kind);
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        }
        // In memory the points stay those the database holds.
        auto in_memory = client_->ReadTrackingCal();
        ASSERT_TRUE(in_memory.ok());
        EXPECT_EQ(in_memory->size(), stored.size());
        fault.Undo();

        EXPECT_EQ(TableRows(db_path, kTrackingRows), tracking_before);
        EXPECT_EQ(TableRows(db_path, kCalRows), cal_before);
        ASSERT_EQ(Send(client::kCmdReloadSettings), std::vector<uint8_t>{0});
        EXPECT_TRUE(OutcomeOf(*client_, client::StoreOperation::kReloadSettings).ok);
        auto points = client_->ReadTrackingCal();
        ASSERT_TRUE(points.ok());
        ASSERT_EQ(points->size(), stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ((*points)[i].calib_freq_hz, stored[i].calib_freq_hz);
            EXPECT_EQ((*points)[i].calib_level, stored[i].calib_level);
        }
    }
}

// A reload while the database is gone, or held by another program's exclusive transaction:
// the reply comes within the wait budget, the reload is reported failed with its reason, and
// every table stays in force. LevelOffset keeps its 110 dB (the built-in 10.003 MHz tone of
// 60 dBuV still reads 60, not the -50 of the default offset 0), the tracking points and the
// preselector bands are still there.
TEST_F(FaultInjection, FailedReloadKeepsTheSettingsInForce) {
    const auto db_path = std::filesystem::path(fixture_.environment.settings.database.path);
    const auto points_before = client_->ReadTrackingCal();
    const auto bands_before = client_->ReadPreselBands();
    ASSERT_TRUE(points_before.ok() && bands_before.ok());
    ASSERT_FALSE(points_before->empty());
    ASSERT_FALSE(bands_before->empty());

    ClientOptions bounded;
    bounded.port = fixture_.Port();
    bounded.reply_timeout_ms = 15000;
    const struct {
        const char* name;
        DbFault fault;
        const char* reason;
    } cases[] = {{"file removed", DbFault::kMovedAside,
                  "tblGeneralParam: unable to open database file"},
                 {"locked", DbFault::kAllLocked, "tblGeneralParam: database is locked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_.console.ClearCaptured();
        DatabaseFault fault(db_path, c.fault);
        ASSERT_TRUE(fault.applied());
        Client impatient(bounded);
        const auto reply = impatient.Request(client::kCmdReloadSettings);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(*reply, std::vector<uint8_t>{0});  // the reply keeps its shape
        const client::OperationOutcome outcome =
            OutcomeOf(impatient, client::StoreOperation::kReloadSettings);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0u) << outcome.reason;
        const std::string text = fixture_.console.Captured();
        EXPECT_EQ(CountOf(text, "Settings not loaded ("), 1u) << text;
        EXPECT_NE(text.find("): the previous settings stay in force\n"), std::string::npos);
        EXPECT_EQ(text.find("Error:"), std::string::npos) << text;  // one failure, one line

        // The tables in force serve while the database is still gone or locked.
        EXPECT_EQ(*client_->ReadTrackingCal(), *points_before);
        EXPECT_EQ(*client_->ReadPreselBands(), *bands_before);
        EXPECT_NEAR(PeakOfOneSweep(10000000), 60.0f, 1.5f);
    }
    const auto status = client::GetServerStatus(*client_);
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->running_on_defaults);  // start-up loaded the database
}

// The calibration table request (command 26): one slice per frequency, the peak detector,
// 1 ms per bin, the tracking generator at 60 dBuV; `preparation` 1 deletes the bands the
// sweep covers before it measures.
std::vector<uint8_t> CalTableParameters(uint8_t preparation, std::vector<uint64_t> freqs_hz) {
    std::vector<uint8_t> out;
    LeWriter<std::vector<uint8_t>> w(out);
    w.U8(5);
    w.U16(1);
    w.U8(0);
    w.U16(1);
    w.I32(0);
    w.U8('A');
    w.U8(0);
    w.F32(60.0f);
    w.F32(60.0f);
    w.U8(preparation);
    w.U8(0);  // store the corrections
    w.I32(static_cast<int32_t>(freqs_hz.size()));
    for (const uint64_t f : freqs_hz) w.U32(*client::EncodeFrequencyWord(f));
    return out;
}

// The database file goes away before a calibration sweep stores its slice: the deletion of
// the covered band and every point's insert print the database's error, the calibration
// still runs to its end and the stop still answers; the stored corrections are exactly what
// they were, and come back with a reload once the file is there again.
TEST_F(FaultInjection, DatabaseGoneDuringCalibrationKeepsStoredCorrections) {
    const auto db_path = std::filesystem::path(fixture_.environment.settings.database.path);
    const std::string before = TableRows(db_path, kCalRows);
    ASSERT_FALSE(before.empty());
    DatabaseFault gone(db_path, DbFault::kMovedAside);
    ASSERT_TRUE(gone.applied());

    ASSERT_EQ(Send(kCmdSetCalSweepTable, CalTableParameters(1, {12500000})).size(), 1u);
    ASSERT_EQ(Send(kCmdCalSweepStart), std::vector<uint8_t>{0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    uint8_t status = 0;
    while ((status & client::kStatusSweepDone) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        const auto reply = Send(client::kCmdReadResults);
        ASSERT_GE(reply.size(), 12u);
        status = reply[0];
        if ((status & client::kStatusSliceDone) != 0) Send(kCmdCalNextFrequency);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(status & client::kStatusSweepDone, 0) << fixture_.console.Captured();
    ASSERT_EQ(Send(kCmdCalSweepStop), std::vector<uint8_t>{0});
    const std::string text = fixture_.console.Captured();
    EXPECT_NE(text.find("ResetCalTableSection Error:\nunable to open database file"),
              std::string::npos);
    EXPECT_EQ(CountOf(text, "PreselDACCalPoint Error:\nunable to open database file"), 1669u);
    // After its reply the stop reloads the correction table of the attenuation in force
    // (done once the next request is answered): its first band read finds no database, the
    // reload ends there, and the table in force stays.
    EXPECT_TRUE(Echoes());
    EXPECT_EQ(CountOf(fixture_.console.Captured(), "Error:unable to open database file"), 1u);
    EXPECT_EQ(CountOf(fixture_.console.Captured(),
                      "Correction table not loaded (tblCal_0dB band 0: unable to open database "
                      "file: "),
              1u);

    gone.Undo();
    EXPECT_EQ(TableRows(db_path, kCalRows), before);
    ASSERT_EQ(Send(client::kCmdReloadSettings), std::vector<uint8_t>{0});
    auto bands = client_->ReadPreselBands();
    ASSERT_TRUE(bands.ok());
    EXPECT_FALSE(bands->empty());
}

// The database opened read-only (what a file the server may not write does; root writes to
// a read-only file, so the backend itself opens it read-only): the store and the copy fail
// with the database's reason, the tables in the file and in memory keep what they had, and
// zumctl's check of the outcome is told so.
TEST(FaultInjectionReadOnly, ReadOnlyDatabaseRefusesStoresAndKeepsEverything) {
    ServerFixture fixture;
    fixture.environment.settings.sim.paced = false;
    const std::string path = fixture.environment.settings.database.path;
    std::string error;
    ASSERT_TRUE(
        store::CreateSqliteDatabaseFile(path, store::DatabaseContents::kSchemaAndSeed, error))
        << error;
    fixture.environment.make_database = [path]() -> std::unique_ptr<store::Database> {
        return std::make_unique<store::SqliteDatabase>(path,
                                                       store::SqliteDatabase::Access::kReadOnly);
    };
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    ClientOptions options;
    options.port = fixture.Port();
    options.reply_timeout_ms = kTimeoutMs;
    Client client(options);
    const auto points_before = client.ReadTrackingCal();
    ASSERT_TRUE(points_before.ok());
    ASSERT_EQ(points_before->size(), 9u);
    const std::string tracking_before = TableRows(path, kTrackingRows);
    const std::string cal_before = TableRows(path, kCalRows);

    const uint32_t store_before =
        OutcomeOf(client, client::StoreOperation::kTrackingCalStore).sequence;
    ASSERT_TRUE(
        client.Request(client::kCmdStoreTrackingCal, TrackingParameters({{3000000, 10.0f, 1}}))
            .ok());
    const auto stored = client::CheckOperationOutcome(
        client, client::StoreOperation::kTrackingCalStore, store_before);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().kind, client::ErrorKind::kOperationFailed);
    EXPECT_EQ(stored.error().text,
              "tracking-cal store failed: attempt to write a readonly database");

    std::vector<uint8_t> copy;
    LeWriter<std::vector<uint8_t>> w(copy);
    w.U64(20000000);
    w.U64(1000000);
    w.U64(10000000);
    w.U8(0);
    ASSERT_TRUE(client.Request(client::kCmdCopyCalSection, copy).ok());
    ASSERT_TRUE(client.Echo().ok());
    const client::OperationOutcome copied =
        OutcomeOf(client, client::StoreOperation::kCopyCalSection);
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.reason, "attempt to write a readonly database");

    EXPECT_EQ(*client.ReadTrackingCal(), *points_before);
    EXPECT_EQ(TableRows(path, kTrackingRows), tracking_before);
    EXPECT_EQ(TableRows(path, kCalRows), cal_before);
}

// Start-up with the acquisition library missing and the database path unusable: the
// system's start-up texts stay as they are, and after "HW Configuration Completed!" one line
// per thing that is not working says what the server runs without; the status command
// reports the same lines, and that the settings are the built-in defaults.
TEST(FaultInjectionStartUp, SummaryNamesTheMissingLibraryAndTheDefaults) {
    ServerFixture fixture;
    fixture.environment.settings.hardware.acquisition = "/nonexistent/libacquisition.so";
    fixture.environment.settings.database.path = "/nonexistent-directory/zum7700.db";
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    const std::string log = fixture.console.Captured();
    const std::string completed = "\nHW Configuration Completed!\n\n";
    const size_t at = log.find(completed);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string summary = log.substr(at + completed.size());
    EXPECT_EQ(summary.rfind("Not working: settings database (tblGeneralParam: unable to open "
                            "database file: /nonexistent-directory/zum7700.db); running on the "
                            "built-in defaults\n"
                            "Not working: acquisition library (DspLibErrorState 1); nothing can "
                            "be measured\n",
                            0),
              0u)
        << summary;
    // The store said so when it happened, too.
    EXPECT_LT(log.find("Settings not loaded (tblGeneralParam: "), at);
    // The version read prints its error; the load stops at its first failure with the one
    // line above instead of one per table and band.
    EXPECT_EQ(CountOf(log, "Error:"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Configuring b ERR\nError:\n"), 1u) << log;

    ClientOptions options;
    options.port = fixture.Port();
    options.reply_timeout_ms = kTimeoutMs;
    Client client(options);
    const auto status = client::GetServerStatus(client);
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_TRUE(status->running_on_defaults);
    EXPECT_EQ(status->problems, fixture.server->StartupProblems());
    ASSERT_GE(status->problems.size(), 2u);
    const client::OperationOutcome* load = status->Find(client::StoreOperation::kReloadSettings);
    ASSERT_NE(load, nullptr);
    EXPECT_FALSE(load->ok);
    const auto identity = client.GetIdentity();
    ASSERT_TRUE(identity.ok());
    EXPECT_EQ(identity->name, "");  // what the missing library leaves
}

// The auxiliary controller is unplugged: every frame to it fails with "WriteSerialPort
// error\n" and nothing else happens; the commands that send frames still answer and take
// effect, and the sweep goes on.
TEST_F(FaultInjection, AuxiliaryPortFailingWritesLeavesCommandsWorking) {
    sim::SimAuxController* aux = fixture_.server->Devices().SimulatedAuxController();
    ASSERT_NE(aux, nullptr);
    LoadTable(client::kModeContinuousSweep, 0x01, {10000000});
    Send(client::kCmdSweepStart);
    ReadRecords(1);
    aux->HangUp();
    fixture_.console.ClearCaptured();
    // The tracking generator on below 30 MHz: frame type 3 with the byte 10.
    auto on = client_->SetTrGenFreqLev(true, 10000000, 50.0f);
    ASSERT_TRUE(on.ok()) << on.error().text;
    EXPECT_TRUE(fixture_.console.WaitFor("WriteSerialPort error\n", kWait))
        << fixture_.console.Captured();
    const auto records = ReadRecords(3);
    ExpectInSweepOrder(records, 1);
    EXPECT_TRUE(Echoes());
    Send(client::kCmdSweepStop);
}

// The system service hangs up in the middle of its answer (it announces 40 bytes and sends
// 9), then stops answering at all. The relay passes on what came, the rest zero, and a
// service that does not answer costs the main loop at most the exchange's time-out per
// relay: the clients are still served and the sweep goes on.
TEST_F(FaultInjection, PipeServiceHangingUpMidReplyLeavesTheLoopServing) {
    sim::SimSystemService* service = fixture_.server->Devices().SimulatedSystemService();
    sim::SimAuxController* aux = fixture_.server->Devices().SimulatedAuxController();
    ASSERT_NE(service, nullptr);
    ASSERT_NE(aux, nullptr);
    LoadTable(client::kModeContinuousSweep, 0x01, {10000000});
    Send(client::kCmdSweepStart);
    ReadRecords(1);

    sim::SimSystemServiceConfig cut;
    cut.system_values = "CPU 45.0C";
    cut.length_field = "  40";
    service->Configure(cut);
    aux->ClearFrames();
    const std::string values = "CPU 45.0C";
    std::vector<uint8_t> expected(values.begin(), values.end());
    expected.resize(40, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool relayed = false;
    while (!relayed && std::chrono::steady_clock::now() < deadline) {
        for (const auto& frame : aux->Frames())
            relayed = relayed ||
                      (frame.type == hardware::kAuxFrameSystemValues && frame.payload == expected);
        if (!relayed) aux->WaitForFrames(aux->Frames().size() + 1, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(relayed);
    EXPECT_TRUE(Echoes());

    sim::SimSystemServiceConfig hung;
    hung.answer = false;
    service->Configure(hung);
    const size_t asked = service->Requests().size();
    ASSERT_TRUE(service->WaitForRequests(asked + 2, kWait));
    const auto records = ReadRecords(3);
    ExpectInSweepOrder(records, 1);
    EXPECT_TRUE(Echoes());
    service->Configure({});
    Send(client::kCmdSweepStop);
}

// A digitiser that returns from StartHW only once it has delivered `blocks` blocks, as a
// loaded machine may schedule the main thread behind the block thread. Everything else is the
// unpaced simulated digitiser without scene or front end (the receiver's own noise).
class SlowStartDigitiser final : public hardware::AcquisitionDriver {
  public:
    explicit SlowStartDigitiser(uint64_t blocks)
        : inner_(sim::SimDigitiserIdentity{}, Unpaced(), nullptr, nullptr), blocks_(blocks) {}
    bool InitHW(char* name, char* model, int* format) override {
        return inner_.InitHW(name, model, format);
    }
    void SetCallbackTesk(hardware::SampleBlockSink* sink) override { inner_.SetCallbackTesk(sink); }
    bool OpenHW() override { return inner_.OpenHW(); }
    int StartHW(long frequency) override {
        const uint64_t before = inner_.BlocksDelivered();
        const int started = inner_.StartHW(frequency);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (inner_.BlocksDelivered() < before + blocks_ &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return started;
    }
    void StopHW() override { inner_.StopHW(); }
    void CloseHW() override { inner_.CloseHW(); }
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override {
        return inner_.Cmd_ExtIO(code, buffer, length);
    }

  private:
    static sim::SimDigitiserOptions Unpaced() {
        sim::SimDigitiserOptions options;
        options.paced = false;
        return options;
    }
    sim::SimDigitiser inner_;
    const uint64_t blocks_;
};

// Found by the soak: a sweep start after a stop, when the blocks that arrive before its
// tuning were measured against the configuration of the entry measured last, recorded that
// measurement as entry 0, sized for the other configuration, and the client's records no
// longer parsed. Entry 0 here is on the 3 kHz configuration, entry 1 (measured last) on the
// 46.875 Hz one. Every start now holds the blocks until it has tuned.
TEST(SweepStartRace, BlocksBeforeTheTuningMakeNoRecord) {
    ServerFixture fixture;
    fixture.environment.settings.sim.paced = false;
    fixture.environment.make_acquisition_driver = [] {
        return std::make_unique<SlowStartDigitiser>(60);
    };
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    ClientOptions options;
    options.port = fixture.Port();
    options.connect_timeout_ms = kTimeoutMs;
    options.reply_timeout_ms = kTimeoutMs;
    Client client(options);
    const std::vector<uint64_t> freqs = {10000000, 100000};
    client::SweepTable table;
    table.operating_mode = client::kModeSingleSweep;
    table.detector_mask = 1;
    table.meas_time_ms = 10;
    table.freqs_hz = freqs;
    ASSERT_TRUE(
        client.Request(client::kCmdSetSweepTable, *client::EncodeSweepTableParameters(table)).ok());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(client.Request(client::kCmdSweepStart).ok());
        std::vector<SweepRecord> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        uint8_t status = 0;
        while ((status & client::kStatusSweepDone) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            const auto reply = client.Request(client::kCmdReadResults);
            ASSERT_TRUE(reply.ok());
            const auto parsed = client::ParseResultsReply(*reply, freqs, 1);
            ASSERT_TRUE(parsed.ok()) << parsed.error().text;
            status = parsed->status;
            records.insert(records.end(), parsed->records.begin(), parsed->records.end());
        }
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].sweep_pos, 0);
        EXPECT_EQ(records[1].sweep_pos, 1);
        // The second run starts from a stop with entry 1 measured last.
        ASSERT_TRUE(client.Request(client::kCmdSweepStop).ok());
    }
}

}  // namespace
}  // namespace zum::testing
