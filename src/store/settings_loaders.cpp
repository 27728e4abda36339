// The loaders of the hardware settings tables and the tracking-point replacement.
#include <algorithm>
#include <utility>

#include "store/row_set.h"
#include "store/settings_store.h"

namespace zum::store {
namespace {

// Ascending FreqIn over the used slots, whole records swapped: a pass swaps a neighbouring
// pair only when the earlier FreqIn is strictly greater, so rows with equal FreqIn keep the
// order the database returned them in; each pass runs over one pair fewer, and the sort
// stops after the first pass without a swap.
template <typename Record, size_t N>
void BubbleSortByFreqIn(std::array<Record, N>& rows, int32_t count) {
    for (int32_t pairs = count - 1; pairs > 0; --pairs) {
        bool swapped = false;
        for (int32_t i = 0; i < pairs; ++i) {
            if (rows[i].FreqIn > rows[i + 1].FreqIn) {
                std::swap(rows[i], rows[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

bool ReadFreqPlanRow(RowSet& rows, FreqPlanRecord& r) {
    // Field by field into the slot: what was read before a failing column stays there.
    if (!(rows.Read("FreqIn", r.FreqIn) && rows.Read("FreqIF1", r.FreqIF1) &&
          rows.Read("FreqIF2", r.FreqIF2) && rows.Read("FreqOL1", r.FreqOL1) &&
          rows.Read("FreqOL2", r.FreqOL2) && rows.Read("ADF4106_A", r.ADF4106_A) &&
          rows.Read("ADF4106_B", r.ADF4106_B) && rows.Read("ADF4106_R", r.ADF4106_R) &&
          rows.Read("ADF4106_P", r.ADF4106_P) && rows.Read("ADF4106_Chan", r.ADF4106_Chan) &&
          rows.Read("ADF4106_Mux", r.ADF4106_Mux) && rows.Read("ADF4106_pol", r.ADF4106_pol) &&
          rows.Read("Offset", r.Offset)))
        return false;
    // EN_LO2 and EN_300 are 16-bit columns held in 32-bit fields.
    uint16_t switch_value = 0;
    if (!rows.Read("EN_LO2", switch_value)) return false;
    r.EN_LO2 = switch_value;
    if (!rows.Read("EN_300", switch_value)) return false;
    r.EN_300 = switch_value;
    return rows.Read("SWAP_IQ", r.SWAP_IQ);
}

bool ReadFilterDacRow(RowSet& rows, FilterDacRecord& r) {
    return rows.Read("FreqIn", r.FreqIn) && rows.Read("Dac_B", r.Dac_B) &&
           rows.Read("Dac_C", r.Dac_C) && rows.Read("Dac_D", r.Dac_D);
}

// The two 100-slot tables: an empty table (its first-row positioning fails, which prints the
// load's message) leaves `table` as it was; otherwise all slots are cleared and refilled in
// row-set order and sorted. False on a database error part-way (the caller then drops the
// half-filled table).
template <typename SlotTable, typename ReadRow>
bool LoadSlotTable(SlotTable& table, RowSet& rows, ReadRow read_row, bool& empty) {
    empty = rows.Eof();
    if (!rows.MoveFirst()) return empty;
    table.rows.fill({});
    int32_t n = 0;
    while (!rows.Eof() && n < static_cast<int32_t>(table.rows.size())) {
        if (!read_row(rows, table.rows[n])) return false;
        ++n;
        if (!rows.MoveNext()) return false;
    }
    table.count = n;
    BubbleSortByFreqIn(table.rows, n);
    return true;
}

// "<table>: <reason>", what a failed load reports.
std::string Failure(Table table, const std::string& reason) {
    return std::string(TableName(table)) + ": " + reason;
}

// A single load: `read` fills a copy of `installed`, which replaces it only when it was read.
template <typename T, typename Read>
bool LoadInto(T& installed, Read read) {
    T fresh = installed;
    if (!read(fresh)) return false;
    installed = std::move(fresh);
    return true;
}

}  // namespace

bool SettingsStore::ReadGeneralParams(GeneralParams& target, WaitBudget& budget,
                                      std::string& failure) {
    target.RestoreDefaults();
    std::unique_ptr<Connection> connection;
    std::string error;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT IdSw,ParamName,ParamValue FROM tblGeneralParam",
                   DbMessage::kGeneralParam, connection, budget, error);
    if (!rows) {
        failure = Failure(Table::kGeneralParam, error);
        return false;
    }
    // An empty table prints the load's message and leaves the defaults.
    if (!rows->MoveFirst()) {
        PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
        return true;
    }
    while (!rows->Eof()) {
        int32_t id_sw = 0;
        std::string name;
        float value = 0.0f;
        if (!rows->Read("IdSw", id_sw) || !rows->Read("ParamName", name) ||
            !rows->Read("ParamValue", value)) {
            PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
            failure = Failure(Table::kGeneralParam, rows->ErrorText());
            return false;
        }
        console_.Printf("%d   %s  %f\n", id_sw, name.c_str(), static_cast<double>(value));
        // An IdSw outside 1..33 has been printed and is ignored; of rows with the same IdSw
        // the last one read wins.
        target.Store(id_sw, value);
        if (!rows->MoveNext()) {
            PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
            failure = Failure(Table::kGeneralParam, rows->ErrorText());
            return false;
        }
    }
    return true;
}

bool SettingsStore::ReadFilterTable(FilterDacTable& target, WaitBudget& budget,
                                    std::string& failure) {
    std::unique_ptr<Connection> connection;
    std::string error;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT * FROM TabFilterUFE", DbMessage::kError, connection, budget, error);
    if (!rows) {
        failure = Failure(Table::kFilterDac, error);
        return false;
    }
    bool empty = false;
    const bool read = LoadSlotTable(target, *rows, ReadFilterDacRow, empty);
    if (empty || !read) PrintDbError(DbMessage::kError, rows->ErrorText());
    if (!read) failure = Failure(Table::kFilterDac, rows->ErrorText());
    return read;
}

bool SettingsStore::ReadFreqPlanTable(FreqPlanTable& target, WaitBudget& budget,
                                      std::string& failure) {
    std::unique_ptr<Connection> connection;
    std::string error;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT * FROM TabFreqUFE", DbMessage::kError, connection, budget, error);
    if (!rows) {
        failure = Failure(Table::kFreqPlan, error);
        return false;
    }
    bool empty = false;
    const bool read = LoadSlotTable(target, *rows, ReadFreqPlanRow, empty);
    if (empty || !read) PrintDbError(DbMessage::kError, rows->ErrorText());
    if (!read) failure = Failure(Table::kFreqPlan, rows->ErrorText());
    return read;
}

template <typename Record, typename ReadRow, typename PrintRow>
bool SettingsStore::CountedLoad(Table table, const char* statement, int32_t max_rows,
                                std::vector<Record>& records, WaitBudget& budget,
                                std::string& failure, ReadRow read_row, PrintRow print_row) {
    records.clear();
    std::string error;
    const int32_t n = CountRows(table, budget, error);
    if (n < 0) {
        failure = Failure(table, error);
        return false;
    }
    // The count comes from the database: it is checked against the table's bound before
    // anything is allocated. Rows past the bound (the highest frequencies) are not loaded.
    int32_t kept = n;
    if (n > max_rows) {
        console_.Printf("%s: %d rows, only the first %d are kept\n", TableName(table), n, max_rows);
        kept = max_rows;
    }
    records.assign(static_cast<size_t>(kept), Record{});
    {
        std::unique_ptr<Connection> connection;
        std::unique_ptr<RowSet> rows =
            OpenRowSet(statement, DbMessage::kError, connection, budget, error);
        if (!rows) {
            failure = Failure(table, error);
            return false;
        }
        // An empty table prints the load's message (its first-row positioning fails) and
        // reads as no records.
        const bool empty = rows->Eof();
        bool ok = rows->MoveFirst();
        for (int32_t i = 0; ok && i < kept && !rows->Eof(); ++i) {
            ok = read_row(*rows, records[static_cast<size_t>(i)]) && rows->MoveNext();
        }
        if (!ok) PrintDbError(DbMessage::kError, rows->ErrorText());
        if (!ok && !empty) {
            failure = Failure(table, rows->ErrorText());
            return false;
        }
    }
    for (const Record& record : records) print_row(record);
    return true;
}

bool SettingsStore::ReadTrackingCalibration(TrackingCalTable& target, WaitBudget& budget,
                                            std::string& failure) {
    return CountedLoad(
        Table::kTrackingCalibration,
        "SELECT CalibFreq,CalibLevel,CalibRefLevel FROM tblTrackingCalibration ORDER BY CalibFreq",
        kMaxTrackingCalPoints, target, budget, failure,
        [](RowSet& rows, TrackingCalPoint& p) {
            return rows.Read("CalibFreq", p.CalibFreq) && rows.Read("CalibLevel", p.CalibLevel) &&
                   rows.Read("CalibRefLevel", p.CalibRefLevel);
        },
        [this](const TrackingCalPoint& p) {
            console_.Printf("%lld %f %x\n", static_cast<long long>(p.CalibFreq),
                            static_cast<double>(p.CalibLevel),
                            static_cast<unsigned>(p.CalibRefLevel));
        });
}

bool SettingsStore::ReadPreselBands(PreselBandStops& target, WaitBudget& budget,
                                    std::string& failure) {
    return CountedLoad(
        Table::kPreselBands, "SELECT FreqStop FROM tblPreselBands ORDER BY FreqStop",
        kMaxPreselBands, target, budget, failure,
        [](RowSet& rows, uint64_t& stop) { return rows.Read("FreqStop", stop); },
        [this](const uint64_t& stop) { console_.Printf("%lld\n", static_cast<long long>(stop)); });
}

bool SettingsStore::ReadSamplingFreqRanges(SamplingFreqRanges& target, WaitBudget& budget,
                                           std::string& failure) {
    return CountedLoad(
        Table::kSamplingFreqRange,
        "SELECT FreqStop,SampFreqIdx,SampFreqVal FROM tblSamplingFreqRange ORDER BY FreqStop",
        kMaxSamplingFreqRanges, target, budget, failure,
        [](RowSet& rows, SamplingFreqRange& r) {
            return rows.Read("FreqStop", r.FreqStop) && rows.Read("SampFreqIdx", r.SampFreqIdx) &&
                   rows.Read("SampFreqVal", r.SampFreqVal);
        },
        [this](const SamplingFreqRange& r) {
            console_.Printf("%lld, %d, %d\n", static_cast<long long>(r.FreqStop), r.SampFreqIdx,
                            r.SampFreqVal);
        });
}

// The single loads. They run at start-up and in tests, where the acquisition cannot run, so
// they install without EngineMutex; the commands reload through LoadAllSettings.
void SettingsStore::LoadGeneralParams() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    LoadInto(tables_.params,
             [&](GeneralParams& t) { return ReadGeneralParams(t, budget, failure); });
}

void SettingsStore::LoadFilterTable() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    LoadInto(tables_.filter_dacs,
             [&](FilterDacTable& t) { return ReadFilterTable(t, budget, failure); });
}

void SettingsStore::LoadFreqPlanTable() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    LoadInto(tables_.freq_plan,
             [&](FreqPlanTable& t) { return ReadFreqPlanTable(t, budget, failure); });
}

int SettingsStore::LoadTrackingCalibration() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    return LoadInto(
               tables_.tracking_cal,
               [&](TrackingCalTable& t) { return ReadTrackingCalibration(t, budget, failure); })
               ? 0
               : -1;
}

int SettingsStore::LoadPreselBands() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    return LoadInto(tables_.presel_bands,
                    [&](PreselBandStops& t) { return ReadPreselBands(t, budget, failure); })
               ? 0
               : -1;
}

int SettingsStore::LoadSamplingFreqRanges() {
    WaitBudget budget(operation_wait_ms_);
    std::string failure;
    return LoadInto(
               tables_.sampling_ranges,
               [&](SamplingFreqRanges& t) { return ReadSamplingFreqRanges(t, budget, failure); })
               ? 0
               : -1;
}

void SettingsStore::SetTrackingCal(std::span<const TrackingCalPoint> points) {
    tables_.tracking_cal.assign(points.begin(), points.end());
}

void SettingsStore::DiscardTrackingAndPreselBands() {
    tables_.tracking_cal.clear();
    tables_.presel_bands.clear();
}

// The database first, memory after: when the store fails, the table in memory keeps the
// points it had, like the stored table. After the commit the table is read back from the
// store (ascending frequency); should that read fail, the points just committed are what
// the store holds, so memory takes them in the order the read would have given.
StoreOutcome SettingsStore::StoreTrackingCal(std::span<const TrackingCalPoint> points,
                                             std::mutex* engine_mutex) {
    WaitBudget budget(operation_wait_ms_);
    StoreOutcome outcome = ReplaceStoredTrackingCal(points, budget);
    if (!outcome.ok) return outcome;
    TrackingCalTable fresh;
    std::string failure;
    if (!ReadTrackingCalibration(fresh, budget, failure)) {
        fresh.assign(points.begin(), points.end());
        std::stable_sort(fresh.begin(), fresh.end(),
                         [](const TrackingCalPoint& a, const TrackingCalPoint& b) {
                             return a.CalibFreq < b.CalibFreq;
                         });
    }
    std::unique_lock<std::mutex> engine_lock;
    if (engine_mutex != nullptr) engine_lock = std::unique_lock(*engine_mutex);
    tables_.tracking_cal.swap(fresh);
    return outcome;
}

// The clear and the inserts run in one transaction: when any statement fails, its message is
// printed as always and the stored table keeps the rows it had, instead of being left empty
// or with part of the new points.
StoreOutcome SettingsStore::ReplaceStoredTrackingCal(std::span<const TrackingCalPoint> points,
                                                     WaitBudget& budget) {
    std::unique_ptr<Connection> connection;
    std::string error;
    if (!Connect(connection, DbMessage::kError, budget, error)) return StoreOutcome::Failed(error);
    const auto failed = [&](DbMessage message) {
        const std::string why = connection->ErrorText();
        PrintDbError(message, why);
        connection->Rollback();
        return StoreOutcome::Failed(why);
    };
    if (!connection->BeginTransaction() ||
        !connection->Execute("DELETE FROM tblTrackingCalibration", {}))
        return failed(DbMessage::kError);
    for (const TrackingCalPoint& p : points) {
        const StatementParam params[] = {StatementParam::NumericUnsigned(p.CalibFreq),
                                         StatementParam::Single(p.CalibLevel),
                                         StatementParam::Integer(p.CalibRefLevel)};
        if (!connection->Execute("INSERT INTO tblTrackingCalibration (CalibFreq,CalibLevel,"
                                 "CalibRefLevel) VALUES (?,?,?)",
                                 params))
            return failed(DbMessage::kInsertTrackPoint);
    }
    if (!connection->Commit())
        return failed(points.empty() ? DbMessage::kError : DbMessage::kInsertTrackPoint);
    return {};
}

}  // namespace zum::store
