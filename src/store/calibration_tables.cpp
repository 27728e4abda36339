// The calibration tables: band reads into CalTableSet and every write of the corrections and
// the tracking points.
#include <mutex>
#include <string>

#include "store/cal_bands.h"
#include "store/row_set.h"
#include "store/settings_store.h"

namespace zum::store {
namespace {

// Points of a band that a copy re-indexes, and their spacing.
constexpr int kReindexedPoints = 221;
constexpr uint64_t kReindexStepHz = 24000;

}  // namespace

// With no current table yet the statements name none and the database refuses them.
std::string SettingsStore::CurrentCalTableName() const {
    return current_cal_table_ ? CalTableName(*current_cal_table_) : "";
}

StoreOutcome SettingsStore::LoadCalTable(CalTableId table, std::mutex* engine_mutex) {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    CalTable fresh;
    if (!ReadCalTable(table, fresh, budget, failure)) {
        console_.Printf("Correction table not loaded (%s): the table in force stays\n",
                        failure.c_str());
        return StoreOutcome::Failed(failure);
    }
    {
        std::unique_lock<std::mutex> engine_lock;
        if (engine_mutex != nullptr) engine_lock = std::unique_lock(*engine_mutex);
        tables_.cal_tables[table].Swap(fresh);
    }  // the replaced table is released after the mutex
    return {};
}

bool SettingsStore::ReadCalTable(CalTableId table, CalTable& target, WaitBudget& budget,
                                 std::string& failure) {
    target.Clear();
    for (int band = 0; band < kCalBandCount; ++band) {
        std::string error;
        if (!ReadCalSlice(CalTableName(table), target.Row(band), band, budget, error)) {
            failure =
                std::string(CalTableName(table)) + " band " + std::to_string(band) + ": " + error;
            return false;
        }
    }
    return true;
}

bool SettingsStore::ReadCalSlice(const char* table_name, float* row, int band, WaitBudget& budget,
                                 std::string& error) {
    const std::string statement = std::string("SELECT CalLevel FROM ") + table_name +
                                  " WHERE CalFftSlice=" + std::to_string(band) +
                                  " ORDER BY CalFreq";
    std::unique_ptr<Connection> connection;
    std::unique_ptr<RowSet> rows =
        OpenRowSet(statement, DbMessage::kError, connection, budget, error);
    if (!rows) return false;
    // A band without rows is left at zero. (Testing for a first row answers "are there any
    // rows" without counting them all, so rows past the 3009th are never read.)
    int position = 0;
    while (!rows->Eof() && position < kCalPointsPerBand) {
        if (!rows->Read("CalLevel", row[position]) || !rows->MoveNext()) {
            error = rows->ErrorText();
            PrintDbError(DbMessage::kError, error);
            return false;
        }
        ++position;
    }
    return true;
}

StoreOutcome SettingsStore::PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db,
                                              WaitBudget* budget) {
    const std::string statement =
        "INSERT INTO " + CurrentCalTableName() + " (CalFftSlice,CalFreq,CalLevel) VALUES (?,?,?)";
    const StatementParam params[] = {StatementParam::Integer(band),
                                     StatementParam::NumericUnsigned(freq_hz),
                                     StatementParam::Single(level_db)};
    WaitBudget own(operation_wait_ms_);
    return ExecuteOnce(statement, params, DbMessage::kPreselPoint,
                       budget != nullptr ? *budget : own);
}

StoreOutcome SettingsStore::InsertTrackCalPoint(uint64_t calib_freq_hz, float calib_level,
                                                int32_t calib_ref_level) {
    const StatementParam params[] = {StatementParam::NumericUnsigned(calib_freq_hz),
                                     StatementParam::Single(calib_level),
                                     StatementParam::Integer(calib_ref_level)};
    WaitBudget budget(operation_wait_ms_);
    return ExecuteOnce(
        "INSERT INTO tblTrackingCalibration (CalibFreq,CalibLevel,CalibRefLevel) VALUES (?,?,?)",
        params, DbMessage::kInsertTrackPoint, budget);
}

StoreOutcome SettingsStore::ClearTable(Table table) {
    const std::string statement = std::string("DELETE FROM ") + TableName(table);
    WaitBudget budget(operation_wait_ms_);
    std::unique_ptr<Connection> connection;
    std::string error;
    // Opening the row set runs the statement; there is nothing to read.
    if (!OpenRowSet(statement, DbMessage::kError, connection, budget, error))
        return StoreOutcome::Failed(error);
    return {};
}

StoreOutcome SettingsStore::ResetCalTableSection(std::span<const uint64_t> sweep_freqs_hz) {
    // No sweep table, no bands: nothing to delete (and no entry to read).
    if (sweep_freqs_hz.empty()) return {};
    const int32_t lo = BandIndex(sweep_freqs_hz.front());
    const int32_t hi = BandIndex(sweep_freqs_hz.back());
    const std::string statement =
        "DELETE " + CurrentCalTableName() + " WHERE (CalFftSlice>=? AND CalFftSlice<=?)";
    const StatementParam params[] = {StatementParam::NumericSigned(lo),
                                     StatementParam::NumericSigned(hi)};
    WaitBudget budget(operation_wait_ms_);
    return ExecuteOnce(statement, params, DbMessage::kResetSection, budget);
}

// All statements of a copy run on one connection inside one transaction: a failure prints
// the copy's message and rolls everything back, so the table keeps the rows it had instead
// of being left with bands deleted, partly copied or partly re-indexed. The transaction also
// keeps other writers out, so the rows copied into a band get consecutive IDs, which the
// re-index relies on.
StoreOutcome SettingsStore::CopyCalTableSection(uint64_t copy_hz, uint64_t from_hz,
                                                uint64_t to_hz) {
    const int32_t src = BandIndex(copy_hz);
    const int32_t lo = BandIndex(from_hz);
    const int32_t hi = BandIndex(to_hz);
    const std::string table = CurrentCalTableName();
    WaitBudget budget(operation_wait_ms_);
    std::unique_ptr<Connection> connection;
    std::string error;
    if (database_.Connect(connection, error, budget) != ConnectStatus::kOk) {
        PrintDbError(DbMessage::kResetSection, error);
        return StoreOutcome::Failed(error);
    }
    if (!connection->BeginTransaction()) {
        PrintDbError(DbMessage::kResetSection, connection->ErrorText());
        return StoreOutcome::Failed(connection->ErrorText());
    }
    if (!CopyCalTableSectionOn(*connection, table, from_hz, src, lo, hi, error)) {
        PrintDbError(DbMessage::kResetSection, error);
        connection->Rollback();
        return StoreOutcome::Failed(error);
    }
    if (!connection->Commit()) {
        error = connection->ErrorText();
        PrintDbError(DbMessage::kResetSection, error);
        connection->Rollback();
        return StoreOutcome::Failed(error);
    }
    return {};
}

bool SettingsStore::CopyCalTableSectionOn(Connection& connection, const std::string& table,
                                          uint64_t from_hz, int32_t src, int32_t lo, int32_t hi,
                                          std::string& error) {
    // 1. Delete the target bands [lo, hi). When the source band lies inside the range it is
    // kept: deleting it first would leave nothing to copy, and the copy would destroy the
    // very corrections it was asked to spread. The source band then keeps its own points.
    const bool source_inside = src >= lo && src < hi;
    const std::string delete_statement =
        "DELETE " + table + " WHERE (CalFftSlice>=? AND CalFftSlice<?)";
    const auto delete_bands = [&](int32_t first, int32_t end) {
        const StatementParam params[] = {StatementParam::NumericSigned(first),
                                         StatementParam::NumericSigned(end)};
        return connection.Execute(delete_statement, params);
    };
    const bool deleted =
        source_inside ? delete_bands(lo, src) && delete_bands(src + 1, hi) : delete_bands(lo, hi);
    if (!deleted) {
        error = connection.ErrorText();
        return false;
    }

    // 2. Copy the source band's rows into each target band.
    const std::string copy_statement = "INSERT INTO " + table +
                                       " (CalFftSlice, CalFreq, CalLevel) SELECT ?, CalFreq, "
                                       "CalLevel FROM " +
                                       table + " WHERE (CalFftSlice=?) ";
    for (int32_t s = lo; s < hi; ++s) {
        if (s == src) continue;
        const StatementParam params[] = {StatementParam::NumericSigned(s),
                                         StatementParam::NumericSigned(src)};
        if (!connection.Execute(copy_statement, params)) {
            error = connection.ErrorText();
            return false;
        }
    }

    // 3. Give each target band's first 221 points the frequencies of its own band.
    const std::string update = "UPDATE " + table + " SET CalFreq=? WHERE ID=?";
    for (int32_t w = lo; w < hi; ++w) {
        const uint64_t k = static_cast<uint64_t>(w - lo);
        // The progress line shows the frequency as a 32-bit value, as the client expects.
        console_.Printf("Wait for... %u\n", static_cast<unsigned>(from_hz + 5000000 * k));
        if (w == src) continue;
        const std::string ids =
            "SELECT ID FROM " + table + " WHERE CalFftSlice=" + std::to_string(w) + " ORDER BY ID";
        int32_t first_id = 0;
        bool has_rows = false;
        {
            std::unique_ptr<RowSet> rows = RowSet::Open(connection, ids, error);
            if (!rows) return false;
            has_rows = !rows->Eof();
            if (has_rows && !rows->Read("ID", first_id)) {
                error = rows->ErrorText();
                return false;
            }
        }  // the row set is closed before the updates run on the same connection
        if (!has_rows) continue;
        uint64_t freq_hz = CalBandStartFreq[static_cast<size_t>(w)];
        for (int j = 0; j < kReindexedPoints; ++j) {
            const StatementParam params[] = {
                StatementParam::NumericUnsigned(freq_hz),
                StatementParam::NumericSigned(static_cast<int64_t>(first_id) + j)};
            if (!connection.Execute(update, params)) {
                error = connection.ErrorText();
                return false;
            }
            freq_hz += kReindexStepHz;
        }
    }
    return true;
}

}  // namespace zum::store
