// The fixed names of the settings database's tables.
//
// Statement texts name a table only through these: no text a client sends ever becomes
// part of a statement. The five calibration tables, one per attenuation, also index the
// in-memory CalTableSet.
#pragma once

#include <cstdint>

namespace zum::store {

enum class Table {
    kGeneralParam,         // "tblGeneralParam"
    kFreqPlan,             // "TabFreqUFE"
    kFilterDac,            // "TabFilterUFE"
    kTrackingCalibration,  // "tblTrackingCalibration"
    kPreselBands,          // "tblPreselBands"
    kSamplingFreqRange,    // "tblSamplingFreqRange"
    kCalPre,               // "tblCal_Pre"
    kCal0dB,               // "tblCal_0dB"
    kCal10dB,              // "tblCal_10dB"
    kCal20dB,              // "tblCal_20dB"
    kCal30dB,              // "tblCal_30dB"
};

const char* TableName(Table table);

// The calibration tables, in the order the settings load reads them.
enum class CalTableId : uint8_t { k0dB, k10dB, k20dB, k30dB, kPre };
inline constexpr int kCalTableCount = 5;

Table TableOf(CalTableId id);
inline const char* CalTableName(CalTableId id) {
    return TableName(TableOf(id));
}

// The table of an attenuation in dB: -10 "tblCal_Pre", 10, 20, 30 their own, any other
// value "tblCal_0dB".
CalTableId CalTableForAttenuation(int32_t attenuation_db);
// The table of the copy command's selector byte: 1 "tblCal_10dB", 2 "tblCal_20dB",
// 3 "tblCal_30dB", 4 "tblCal_Pre", any other value "tblCal_0dB".
CalTableId CalTableForSelector(uint8_t selector);

}  // namespace zum::store
