// The loaders of the hardware settings tables and the tracking-point replacement.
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

// The two 100-slot tables: an empty table (its first-row positioning fails) leaves the table
// and its count as they were; otherwise all slots are cleared and refilled in row-set order.
// A database error part-way keeps the rows already copied but not the new count, and skips
// the sort.
template <typename SlotTable, typename ReadRow>
void LoadSlotTable(SlotTable& table, RowSet& rows, ReadRow read_row, bool& failed) {
    failed = false;
    if (!rows.MoveFirst()) {
        failed = true;
        return;
    }
    table.rows.fill({});
    int32_t n = 0;
    while (!rows.Eof() && n < static_cast<int32_t>(table.rows.size())) {
        if (!read_row(rows, table.rows[n])) {
            failed = true;
            return;
        }
        ++n;
        if (!rows.MoveNext()) {
            failed = true;
            return;
        }
    }
    table.count = n;
    BubbleSortByFreqIn(table.rows, n);
}

}  // namespace

void SettingsStore::LoadGeneralParams() {
    params_.RestoreDefaults();
    std::unique_ptr<Connection> connection;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT IdSw,ParamName,ParamValue FROM tblGeneralParam",
                   DbMessage::kGeneralParam, connection);
    if (!rows) return;
    if (!rows->MoveFirst()) {
        PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
        return;
    }
    while (!rows->Eof()) {
        int32_t id_sw = 0;
        std::string name;
        float value = 0.0f;
        if (!rows->Read("IdSw", id_sw) || !rows->Read("ParamName", name) ||
            !rows->Read("ParamValue", value)) {
            PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
            return;
        }
        console_.Printf("%d   %s  %f\n", id_sw, name.c_str(), static_cast<double>(value));
        // An IdSw outside 1..33 has been printed and is ignored; of rows with the same IdSw
        // the last one read wins.
        params_.Store(id_sw, value);
        if (!rows->MoveNext()) {
            PrintDbError(DbMessage::kGeneralParam, rows->ErrorText());
            return;
        }
    }
}

void SettingsStore::LoadFilterTable() {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT * FROM TabFilterUFE", DbMessage::kError, connection);
    if (!rows) return;
    bool failed = false;
    LoadSlotTable(filter_dacs_, *rows, ReadFilterDacRow, failed);
    if (failed) PrintDbError(DbMessage::kError, rows->ErrorText());
}

void SettingsStore::LoadFreqPlanTable() {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<RowSet> rows =
        OpenRowSet("SELECT * FROM TabFreqUFE", DbMessage::kError, connection);
    if (!rows) return;
    bool failed = false;
    LoadSlotTable(freq_plan_, *rows, ReadFreqPlanRow, failed);
    if (failed) PrintDbError(DbMessage::kError, rows->ErrorText());
}

template <typename Record, typename ReadRow, typename PrintRow>
int SettingsStore::CountedLoad(Table table, const char* statement, int32_t max_rows,
                               std::vector<Record>& records, ReadRow read_row, PrintRow print_row) {
    records.clear();
    const int32_t n = CountRows(table);
    if (n < 0) return -1;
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
        std::unique_ptr<RowSet> rows = OpenRowSet(statement, DbMessage::kError, connection);
        if (rows) {
            bool ok = rows->MoveFirst();
            for (int32_t i = 0; ok && i < kept && !rows->Eof(); ++i) {
                ok = read_row(*rows, records[static_cast<size_t>(i)]) && rows->MoveNext();
            }
            if (!ok) PrintDbError(DbMessage::kError, rows->ErrorText());
        }
    }
    for (const Record& record : records) print_row(record);
    return 0;
}

int SettingsStore::LoadTrackingCalibration() {
    return CountedLoad(
        Table::kTrackingCalibration,
        "SELECT CalibFreq,CalibLevel,CalibRefLevel FROM tblTrackingCalibration ORDER BY CalibFreq",
        kMaxTrackingCalPoints, tracking_cal_,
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

int SettingsStore::LoadPreselBands() {
    return CountedLoad(
        Table::kPreselBands, "SELECT FreqStop FROM tblPreselBands ORDER BY FreqStop",
        kMaxPreselBands, presel_bands_,
        [](RowSet& rows, uint64_t& stop) { return rows.Read("FreqStop", stop); },
        [this](const uint64_t& stop) { console_.Printf("%lld\n", static_cast<long long>(stop)); });
}

int SettingsStore::LoadSamplingFreqRanges() {
    return CountedLoad(
        Table::kSamplingFreqRange,
        "SELECT FreqStop,SampFreqIdx,SampFreqVal FROM tblSamplingFreqRange ORDER BY FreqStop",
        kMaxSamplingFreqRanges, sampling_ranges_,
        [](RowSet& rows, SamplingFreqRange& r) {
            return rows.Read("FreqStop", r.FreqStop) && rows.Read("SampFreqIdx", r.SampFreqIdx) &&
                   rows.Read("SampFreqVal", r.SampFreqVal);
        },
        [this](const SamplingFreqRange& r) {
            console_.Printf("%lld, %d, %d\n", static_cast<long long>(r.FreqStop), r.SampFreqIdx,
                            r.SampFreqVal);
        });
}

void SettingsStore::SetTrackingCal(std::span<const TrackingCalPoint> points) {
    tracking_cal_.assign(points.begin(), points.end());
}

void SettingsStore::DiscardTrackingAndPreselBands() {
    tracking_cal_.clear();
    presel_bands_.clear();
}

void SettingsStore::StoreTrackingCal(std::span<const TrackingCalPoint> points) {
    SetTrackingCal(points);
    ReplaceStoredTrackingCal(points);
    LoadTrackingCalibration();
}

// The clear and the inserts run in one transaction: when any statement fails, its message is
// printed as always and the stored table keeps the rows it had, instead of being left empty
// or with part of the new points. The reload that follows then brings back those rows.
void SettingsStore::ReplaceStoredTrackingCal(std::span<const TrackingCalPoint> points) {
    std::unique_ptr<Connection> connection;
    std::string error;
    switch (database_.Connect(connection, error)) {
        case ConnectStatus::kCreateFailed:
            console_.Printf("Failed creating record set instance\n");
            return;
        case ConnectStatus::kError:
            PrintDbError(DbMessage::kError, error);
            return;
        case ConnectStatus::kOk:
            break;
    }
    if (!connection->BeginTransaction() ||
        !connection->Execute("DELETE FROM tblTrackingCalibration", {})) {
        PrintDbError(DbMessage::kError, connection->ErrorText());
        connection->Rollback();
        return;
    }
    for (const TrackingCalPoint& p : points) {
        const StatementParam params[] = {StatementParam::NumericUnsigned(p.CalibFreq),
                                         StatementParam::Single(p.CalibLevel),
                                         StatementParam::Integer(p.CalibRefLevel)};
        if (!connection->Execute("INSERT INTO tblTrackingCalibration (CalibFreq,CalibLevel,"
                                 "CalibRefLevel) VALUES (?,?,?)",
                                 params)) {
            PrintDbError(DbMessage::kInsertTrackPoint, connection->ErrorText());
            connection->Rollback();
            return;
        }
    }
    if (!connection->Commit()) {
        PrintDbError(points.empty() ? DbMessage::kError : DbMessage::kInsertTrackPoint,
                     connection->ErrorText());
        connection->Rollback();
    }
}

}  // namespace zum::store
