#include "store/table_names.h"

namespace zum::store {

const char* TableName(Table table) {
    switch (table) {
        case Table::kGeneralParam:
            return "tblGeneralParam";
        case Table::kFreqPlan:
            return "TabFreqUFE";
        case Table::kFilterDac:
            return "TabFilterUFE";
        case Table::kTrackingCalibration:
            return "tblTrackingCalibration";
        case Table::kPreselBands:
            return "tblPreselBands";
        case Table::kSamplingFreqRange:
            return "tblSamplingFreqRange";
        case Table::kCalPre:
            return "tblCal_Pre";
        case Table::kCal0dB:
            return "tblCal_0dB";
        case Table::kCal10dB:
            return "tblCal_10dB";
        case Table::kCal20dB:
            return "tblCal_20dB";
        case Table::kCal30dB:
            return "tblCal_30dB";
    }
    return "";
}

Table TableOf(CalTableId id) {
    switch (id) {
        case CalTableId::k10dB:
            return Table::kCal10dB;
        case CalTableId::k20dB:
            return Table::kCal20dB;
        case CalTableId::k30dB:
            return Table::kCal30dB;
        case CalTableId::kPre:
            return Table::kCalPre;
        case CalTableId::k0dB:
            break;
    }
    return Table::kCal0dB;
}

CalTableId CalTableForAttenuation(int32_t attenuation_db) {
    switch (attenuation_db) {
        case -10:
            return CalTableId::kPre;
        case 10:
            return CalTableId::k10dB;
        case 20:
            return CalTableId::k20dB;
        case 30:
            return CalTableId::k30dB;
        default:
            return CalTableId::k0dB;
    }
}

CalTableId CalTableForSelector(uint8_t selector) {
    switch (selector) {
        case 1:
            return CalTableId::k10dB;
        case 2:
            return CalTableId::k20dB;
        case 3:
            return CalTableId::k30dB;
        case 4:
            return CalTableId::kPre;
        default:
            return CalTableId::k0dB;
    }
}

}  // namespace zum::store
