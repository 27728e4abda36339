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
// Every operation is self-contained: it opens its own database connection, catches its own
// database errors, prints the operation's message on the console and goes on with what the
// tables hold; nothing is reported to the caller and nothing throws. The store takes no lock
// of its own. Callers on the main thread hold EngineMutex around every operation that
// changes a table or CurrentCalTable once the acquisition can run, because the acquisition
// thread reads them (and runs PreselDACCalPoint) while it holds EngineMutex.
#pragma once

#include <cstdint>
#include <memory>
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

class SettingsStore {
  public:
    // `database` and `console` must outlive the store.
    SettingsStore(Database& database, platform::Console& console);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // ---- Hardware settings tables -------------------------------------------------------

    // DatabaseVersion from the 'DataBaseVersion' row of tblGeneralParam.
    void ReadDatabaseVersion();
    // All loads in order: general parameters, filter DACs, frequency plan, tracking points,
    // preselector bands, sampling ranges, then the 0, 10, 20, 30 dB and preamplifier
    // correction tables. A failing load does not stop the others.
    void LoadAllSettings();

    void LoadGeneralParams();
    void LoadFilterTable();
    void LoadFreqPlanTable();
    // The counted loads return -1 when the table's rows cannot be counted, else 0.
    int LoadTrackingCalibration();
    int LoadPreselBands();
    int LoadSamplingFreqRanges();
    // Rows of a table: the count, 0 when the row set cannot be created, -1 on an error.
    int32_t CountRows(Table table);

    // Replaces TrackingCalTable by client points, in their order (command 19).
    void SetTrackingCal(std::span<const TrackingCalPoint> points);
    // Command 18: SetTrackingCal, then the stored table replaced by the points in one
    // transaction (clear, one insert per point), then LoadTrackingCalibration, which
    // rebuilds the table from the store in ascending frequency.
    void StoreTrackingCal(std::span<const TrackingCalPoint> points);
    // Command 20's first step: TrackingCalTable and PreselBandStops emptied.
    void DiscardTrackingAndPreselBands();

    // ---- Calibration tables -------------------------------------------------------------

    // Fills CalTableSet[table] from the database, band by band.
    void LoadCalTable(CalTableId table);

    // The table calibration writes go to; empty until first set.
    void SetCurrentCalTable(CalTableId table) { current_cal_table_ = table; }
    std::optional<CalTableId> CurrentCalTable() const { return current_cal_table_; }

    // Stores one correction into CurrentCalTable (the calibration sweep, acquisition thread).
    void PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db);
    // Deletes every row of a table.
    void ClearTable(Table table);
    // Deletes the bands of CurrentCalTable from the band of the sweep table's first entry to
    // that of its last, both included. An empty sweep table deletes nothing.
    void ResetCalTableSection(std::span<const uint64_t> sweep_freqs_hz);
    // Replaces the bands of CurrentCalTable from BandIndex(from) up to, not including,
    // BandIndex(to) by copies of band BandIndex(copy), re-indexed to their own frequencies.
    void CopyCalTableSection(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz);
    // Stores one tracking-generator point.
    void InsertTrackCalPoint(uint64_t calib_freq_hz, float calib_level, int32_t calib_ref_level);

    // ---- The tables ---------------------------------------------------------------------

    const GeneralParams& Params() const { return params_; }
    int32_t DatabaseVersion() const { return database_version_; }
    const FreqPlanTable& FreqPlan() const { return freq_plan_; }
    const FilterDacTable& FilterDacs() const { return filter_dacs_; }
    const TrackingCalTable& TrackingCal() const { return tracking_cal_; }
    const PreselBandStops& PreselBands() const { return presel_bands_; }
    const SamplingFreqRanges& SamplingRanges() const { return sampling_ranges_; }
    const CalTableSet& CalTables() const { return cal_tables_; }
    const CalTable& CalTableOf(CalTableId table) const { return cal_tables_[table]; }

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

    // Opens a row set on its own connection for a loader. Prints "Failed creating record set
    // instance\n" when the connection objects cannot be created (and sets `create_failed`),
    // `message` on a database error; null in both cases. The connection is kept in
    // `connection`, which the caller declares before the row set so that it outlives it.
    std::unique_ptr<RowSet> OpenRowSet(std::string_view statement, DbMessage message,
                                       std::unique_ptr<Connection>& connection,
                                       bool* create_failed = nullptr);
    // Runs one parameterised statement on its own connection; false after printing
    // `message` with the error text.
    bool ExecuteOnce(std::string_view statement, std::span<const StatementParam> params,
                     DbMessage message);
    void ReadCalSlice(const char* table_name, float* row, int band);
    std::string CurrentCalTableName() const;
    // The counted-load frame: count, cap, allocate, read, print.
    template <typename Record, typename ReadRow, typename PrintRow>
    int CountedLoad(Table table, const char* statement, int32_t max_rows,
                    std::vector<Record>& records, ReadRow read_row, PrintRow print_row);
    // Clears and refills the tracking table inside one transaction (StoreTrackingCal).
    void ReplaceStoredTrackingCal(std::span<const TrackingCalPoint> points);
    // The copy's statements on one connection; false with `error` at the first failure.
    bool CopyCalTableSectionOn(Connection& connection, const std::string& table, uint64_t from_hz,
                               int32_t src, int32_t lo, int32_t hi, std::string& error);

    Database& database_;
    platform::Console& console_;

    GeneralParams params_;
    int32_t database_version_ = 0;
    FreqPlanTable freq_plan_;
    FilterDacTable filter_dacs_;
    TrackingCalTable tracking_cal_;
    PreselBandStops presel_bands_;
    SamplingFreqRanges sampling_ranges_;
    CalTableSet cal_tables_;
    std::optional<CalTableId> current_cal_table_;
};

}  // namespace zum::store
