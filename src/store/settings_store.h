// The settings and calibration store: the receiver's hardware description and level
// corrections, read from the settings database into memory and written back by the
// calibration operations.
//
// What it owns: GeneralParams and DatabaseVersion, FreqPlanTable, FilterDacTable,
// TrackingCalTable, PreselBandStops, SamplingFreqRanges, the five correction tables of
// CalTableSet and CurrentCalTable (the table calibration writes go to). How it meets the
// others: the start-up sequence runs ReadDatabaseVersion and LoadAllSettings once; the
// calibration commands reload, replace the tracking points and copy bands; the calibration
// sweep stores points through PreselDACCalPoint; the identification commands, the hardware
// control and the engine read the tables through the accessors.
//
// Every operation is self-contained: it opens its own database connections, catches its
// own database errors and prints the operation's message on the console; nothing throws.
// Memory and database stay consistent: a load reads every table into fresh tables and
// installs them only when every read succeeded (otherwise the tables in force stay and one
// line names what failed), and a write runs in one transaction and changes memory only
// after it committed. The operations that the commands run report a StoreOutcome, which the
// commands record for the status command. All waits of one operation for a locked or slow
// database share one WaitBudget (about 1 s), so no operation stalls the main loop for long.
//
// The store takes no lock of its own. The acquisition thread reads the tables (and runs
// PreselDACCalPoint) while it holds EngineMutex, so once the acquisition can run, tables are
// installed under EngineMutex: the operations that reload take the mutex and hold it only
// for the swap, never for the database work.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "store/database.h"
#include "store/general_params.h"
#include "store/settings_tables.h"
#include "store/table_names.h"

namespace zum::store {

class RowSet;

// What a store operation came to: ok, or what failed, in the console's words.
struct StoreOutcome {
    bool ok = true;
    std::string reason;  // empty when ok

    static StoreOutcome Failed(std::string why) { return {false, std::move(why)}; }
};

// Every table a settings load fills, as one value: a load reads into a fresh one and the
// store installs it whole.
struct SettingsTables {
    GeneralParams params;
    FreqPlanTable freq_plan;
    FilterDacTable filter_dacs;
    TrackingCalTable tracking_cal;
    PreselBandStops presel_bands;
    SamplingFreqRanges sampling_ranges;
    CalTableSet cal_tables;
};

class SettingsStore {
  public:
    // `database` and `console` must outlive the store. Each store operation waits at most
    // `operation_wait_ms` in all for locks held by other connections.
    SettingsStore(Database& database, platform::Console& console,
                  uint32_t operation_wait_ms = kOperationWaitBudgetMs);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // ---- Hardware settings tables -------------------------------------------------------

    // DatabaseVersion from the 'DataBaseVersion' row of tblGeneralParam.
    void ReadDatabaseVersion();
    // All loads in order into fresh tables: general parameters, filter DACs, frequency plan,
    // tracking points, preselector bands, sampling ranges, then the 0, 10, 20, 30 dB and
    // preamplifier correction tables. Only when every one was read are they installed
    // (under `engine_mutex` when given, which is held for the swap only); the first that
    // fails ends the load, the tables in force stay and the outcome names the table and
    // the database's reason. An empty table is no failure: it reads as the loads define
    // it (the 100-slot tables keep their rows, the counted tables become empty).
    StoreOutcome LoadAllSettings(std::mutex* engine_mutex = nullptr);
    // True until a LoadAllSettings has succeeded: the tables hold the built-in defaults.
    bool RunningOnDefaults() const { return running_on_defaults_; }

    // The single loads, each into a fresh table installed only when the read succeeded.
    void LoadGeneralParams();
    void LoadFilterTable();
    void LoadFreqPlanTable();
    // The counted loads return -1 when the table could not be read, else 0.
    int LoadTrackingCalibration();
    int LoadPreselBands();
    int LoadSamplingFreqRanges();
    // Rows of a table: the count, 0 when the row set cannot be created, -1 on an error.
    int32_t CountRows(Table table);

    // Replaces TrackingCalTable by client points, in their order (command 19).
    void SetTrackingCal(std::span<const TrackingCalPoint> points);
    // Command 18: the stored table replaced by the points in one transaction (clear, one
    // insert per point); after the commit the table in memory is rebuilt from the store in
    // ascending frequency (installed under `engine_mutex` when given). When the database
    // work fails it is rolled back and memory keeps the points it had.
    StoreOutcome StoreTrackingCal(std::span<const TrackingCalPoint> points,
                                  std::mutex* engine_mutex = nullptr);
    // TrackingCalTable and PreselBandStops emptied.
    void DiscardTrackingAndPreselBands();

    // ---- Calibration tables -------------------------------------------------------------

    // Fills CalTableSet[table] from the database, band by band, read into a fresh table and
    // installed (under `engine_mutex` when given, for the swap only) when every band was
    // read; otherwise the table in force stays.
    StoreOutcome LoadCalTable(CalTableId table, std::mutex* engine_mutex = nullptr);

    // The table calibration writes go to; empty until first set.
    void SetCurrentCalTable(CalTableId table) { current_cal_table_ = table; }
    std::optional<CalTableId> CurrentCalTable() const { return current_cal_table_; }

    // Stores one correction into CurrentCalTable (the calibration sweep, acquisition thread).
    // Its waits draw on `budget` when given (one per slice), else on a budget of its own.
    StoreOutcome PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db,
                                   WaitBudget* budget = nullptr);
    // Deletes every row of a table.
    StoreOutcome ClearTable(Table table);
    // Deletes the bands of CurrentCalTable from the band of the sweep table's first entry to
    // that of its last, both included. An empty sweep table deletes nothing.
    StoreOutcome ResetCalTableSection(std::span<const uint64_t> sweep_freqs_hz);
    // Replaces the bands of CurrentCalTable from BandIndex(from) up to, not including,
    // BandIndex(to) by copies of band BandIndex(copy), re-indexed to their own frequencies,
    // in one transaction: a failure leaves the table as it was.
    StoreOutcome CopyCalTableSection(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz);
    // Stores one tracking-generator point.
    StoreOutcome InsertTrackCalPoint(uint64_t calib_freq_hz, float calib_level,
                                     int32_t calib_ref_level);

    // ---- The tables ---------------------------------------------------------------------

    // Each lives as long as the store, at the same address; a load replaces its contents.
    const GeneralParams& Params() const { return tables_.params; }
    int32_t DatabaseVersion() const { return database_version_; }
    const FreqPlanTable& FreqPlan() const { return tables_.freq_plan; }
    const FilterDacTable& FilterDacs() const { return tables_.filter_dacs; }
    const TrackingCalTable& TrackingCal() const { return tables_.tracking_cal; }
    const PreselBandStops& PreselBands() const { return tables_.presel_bands; }
    const SamplingFreqRanges& SamplingRanges() const { return tables_.sampling_ranges; }
    const CalTableSet& CalTables() const { return tables_.cal_tables; }
    const CalTable& CalTableOf(CalTableId table) const { return tables_.cal_tables[table]; }

  private:
    // The operations' messages for a database error.
    enum class DbMessage {
        kError,             // "Error:%s\n": counts, table loads, band reads, clears
        kGeneralParam,      // "Error DB General PARAM!\n" (no error text)
        kDatabaseVersion,   // "Configuring b ERR\n", "Error:\n%s\n"
        kInsertTrackPoint,  // "InsertTrackCalPoint Error:\n%s\n"
        kPreselPoint,       // "PreselDACCalPoint Error:\n%s\n"
        kResetSection,      // "ResetCalTableSection Error:\n%s\n" (range delete and copy)
    };
    void PrintDbError(DbMessage message, const std::string& error_text);

    // Opens a connection of the operation whose waits draw on `budget`. Prints "Failed
    // creating record set instance\n" when the connection objects cannot be created (and
    // sets `create_failed`), `message` on a database error; false in both cases, with the
    // reason in `error`.
    bool Connect(std::unique_ptr<Connection>& connection, DbMessage message, WaitBudget& budget,
                 std::string& error, bool* create_failed = nullptr);
    // Opens a row set on its own connection for a loader; null (after printing as Connect
    // does, or `message` when the statement fails) with the reason in `error`. The
    // connection is kept in `connection`, which the caller declares before the row set so
    // that it outlives it.
    std::unique_ptr<RowSet> OpenRowSet(std::string_view statement, DbMessage message,
                                       std::unique_ptr<Connection>& connection, WaitBudget& budget,
                                       std::string& error, bool* create_failed = nullptr);
    // Runs one parameterised statement on its own connection; a failure prints `message`.
    StoreOutcome ExecuteOnce(std::string_view statement, std::span<const StatementParam> params,
                             DbMessage message, WaitBudget& budget);

    // The reads of a load: each fills `target` and returns true, or prints its message and
    // returns false with "<table>: <reason>" in `failure`.
    bool ReadGeneralParams(GeneralParams& target, WaitBudget& budget, std::string& failure);
    bool ReadFilterTable(FilterDacTable& target, WaitBudget& budget, std::string& failure);
    bool ReadFreqPlanTable(FreqPlanTable& target, WaitBudget& budget, std::string& failure);
    bool ReadTrackingCalibration(TrackingCalTable& target, WaitBudget& budget,
                                 std::string& failure);
    bool ReadPreselBands(PreselBandStops& target, WaitBudget& budget, std::string& failure);
    bool ReadSamplingFreqRanges(SamplingFreqRanges& target, WaitBudget& budget,
                                std::string& failure);
    bool ReadCalTable(CalTableId table, CalTable& target, WaitBudget& budget, std::string& failure);
    bool ReadCalSlice(const char* table_name, float* row, int band, WaitBudget& budget,
                      std::string& error);
    // The whole load into `fresh`, stopping at the first table that fails.
    bool ReadAllSettings(SettingsTables& fresh, std::string& failure);
    int32_t CountRows(Table table, WaitBudget& budget, std::string& error);
    // The counted-load frame: count, cap, allocate, read, print.
    template <typename Record, typename ReadRow, typename PrintRow>
    bool CountedLoad(Table table, const char* statement, int32_t max_rows,
                     std::vector<Record>& records, WaitBudget& budget, std::string& failure,
                     ReadRow read_row, PrintRow print_row);
    std::string CurrentCalTableName() const;
    // Clears and refills the tracking table inside one transaction (StoreTrackingCal).
    StoreOutcome ReplaceStoredTrackingCal(std::span<const TrackingCalPoint> points,
                                          WaitBudget& budget);
    // The copy's statements on one connection; false with `error` at the first failure.
    bool CopyCalTableSectionOn(Connection& connection, const std::string& table, uint64_t from_hz,
                               int32_t src, int32_t lo, int32_t hi, std::string& error);

    Database& database_;
    platform::Console& console_;
    const uint32_t operation_wait_ms_;

    SettingsTables tables_;
    int32_t database_version_ = 0;
    bool running_on_defaults_ = true;
    std::optional<CalTableId> current_cal_table_;
};

}  // namespace zum::store
