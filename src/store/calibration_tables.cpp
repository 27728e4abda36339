// The calibration tables: band reads into CalTableSet and every write of the corrections and
// the tracking points.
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

void SettingsStore::LoadCalTable(CalTableId table) {
    CalTable& target = cal_tables_[table];
    target.Clear();
    for (int band = 0; band < kCalBandCount; ++band) {
        ReadCalSlice(CalTableName(table), target.Row(band), band);
    }
}

void SettingsStore::ReadCalSlice(const char* table_name, float* row, int band) {
    const std::string statement = std::string("SELECT CalLevel FROM ") + table_name +
                                  " WHERE CalFftSlice=" + std::to_string(band) +
                                  " ORDER BY CalFreq";
    std::unique_ptr<Connection> connection;
    std::unique_ptr<RowSet> rows = OpenRowSet(statement, DbMessage::kError, connection);
    if (!rows) return;
    // A band without rows is left at zero. (Testing for a first row answers "are there any
    // rows" without counting them all, so rows past the 3009th are never read.)
    if (rows->Eof()) return;
    int position = 0;
    while (!rows->Eof() && position < kCalPointsPerBand) {
        if (!rows->Read("CalLevel", row[position])) {
            PrintDbError(DbMessage::kError, rows->ErrorText());
            return;
        }
        ++position;
        if (!rows->MoveNext()) {
            PrintDbError(DbMessage::kError, rows->ErrorText());
            return;
        }
    }
}

void SettingsStore::PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db) {
    const std::string statement =
        "INSERT INTO " + CurrentCalTableName() + " (CalFftSlice,CalFreq,CalLevel) VALUES (?,?,?)";
    const StatementParam params[] = {StatementParam::Integer(band),
                                     StatementParam::NumericUnsigned(freq_hz),
                                     StatementParam::Single(level_db)};
    ExecuteOnce(statement, params, DbMessage::kPreselPoint);
}

void SettingsStore::InsertTrackCalPoint(uint64_t calib_freq_hz, float calib_level,
                                        int32_t calib_ref_level) {
    const StatementParam params[] = {StatementParam::NumericUnsigned(calib_freq_hz),
                                     StatementParam::Single(calib_level),
                                     StatementParam::Integer(calib_ref_level)};
    ExecuteOnce(
        "INSERT INTO tblTrackingCalibration (CalibFreq,CalibLevel,CalibRefLevel) VALUES (?,?,?)",
        params, DbMessage::kInsertTrackPoint);
}

void SettingsStore::ClearTable(Table table) {
    const std::string statement = std::string("DELETE FROM ") + TableName(table);
    std::unique_ptr<Connection> connection;
    // Opening the row set runs the statement; there is nothing to read.
    OpenRowSet(statement, DbMessage::kError, connection);
}

void SettingsStore::ResetCalTableSection(std::span<const uint64_t> sweep_freqs_hz) {
    // No sweep table, no bands: nothing to delete (and no entry to read).
    if (sweep_freqs_hz.empty()) return;
    const int32_t lo = BandIndex(sweep_freqs_hz.front());
    const int32_t hi = BandIndex(sweep_freqs_hz.back());
    const std::string statement =
        "DELETE " + CurrentCalTableName() + " WHERE (CalFftSlice>=? AND CalFftSlice<=?)";
    const StatementParam params[] = {StatementParam::NumericSigned(lo),
                                     StatementParam::NumericSigned(hi)};
    ExecuteOnce(statement, params, DbMessage::kResetSection);
}

// All statements of a copy run on one connection inside one transaction: a failure prints
// the copy's message and rolls everything back, so the table keeps the rows it had instead
// of being left with bands deleted, partly copied or partly re-indexed. The transaction also
// keeps other writers out, so the rows copied into a band get consecutive IDs, which the
// re-index relies on.
void SettingsStore::CopyCalTableSection(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz) {
    const int32_t src = BandIndex(copy_hz);
    const int32_t lo = BandIndex(from_hz);
    const int32_t hi = BandIndex(to_hz);
    const std::string table = CurrentCalTableName();
    std::unique_ptr<Connection> connection;
    std::string error;
    if (database_.Connect(connection, error) != ConnectStatus::kOk) {
        PrintDbError(DbMessage::kResetSection, error);
        return;
    }
    if (!connection->BeginTransaction()) {
        PrintDbError(DbMessage::kResetSection, connection->ErrorText());
        return;
    }
    if (!CopyCalTableSectionOn(*connection, table, from_hz, src, lo, hi, error)) {
        PrintDbError(DbMessage::kResetSection, error);
        connection->Rollback();
        return;
    }
    if (!connection->Commit()) {
        PrintDbError(DbMessage::kResetSection, connection->ErrorText());
        connection->Rollback();
    }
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
