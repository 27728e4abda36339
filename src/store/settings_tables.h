// The in-memory hardware settings and calibration tables that the store fills.
//
// SettingsStore owns one of each and refills them from the database; the hardware control
// (tuning, preselector, sampling rate), the engine (level conversion, calibration) and the
// commands read them. Once the acquisition runs, the engine's thread reads them while it
// holds EngineMutex, so every refill after start-up runs under EngineMutex too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "store/cal_bands.h"
#include "store/table_names.h"

namespace zum::store {

inline constexpr int kFreqPlanSlots = 100;
inline constexpr int kFilterDacSlots = 100;

// One TabFreqUFE row.
struct FreqPlanRecord {
    uint64_t FreqIn = 0;   // input frequency in Hz (sort key; 0 marks the end of the table)
    uint64_t FreqIF1 = 0;  // first IF in Hz
    uint64_t FreqIF2 = 0;  // second IF in Hz: where the NCO works
    uint64_t FreqOL1 = 0;  // first local oscillator in Hz
    uint64_t FreqOL2 = 0;  // second local oscillator in Hz
    uint16_t ADF4106_A = 0;
    uint16_t ADF4106_B = 0;
    uint16_t ADF4106_R = 0;
    uint16_t ADF4106_P = 0;
    int32_t ADF4106_Chan = 0;
    uint16_t ADF4106_Mux = 0;
    uint16_t ADF4106_pol = 0;
    double Offset = 0.0;  // level correction of the row in dB
    int32_t EN_LO2 = 0;   // switch selector 0..3 (column read as 16-bit)
    int32_t EN_300 = 0;   // switch flag (column read as 16-bit)
    uint8_t SWAP_IQ = 0;  // 1 when I and Q are swapped for this row
};

// 100 slots in ascending FreqIn; slots past `count` are zero.
struct FreqPlanTable {
    std::array<FreqPlanRecord, kFreqPlanSlots> rows{};
    int32_t count = 0;
};

// One TabFilterUFE row: preselector DAC values at a frequency.
struct FilterDacRecord {
    uint64_t FreqIn = 0;
    uint16_t Dac_B = 0;
    uint16_t Dac_C = 0;
    uint16_t Dac_D = 0;
};

struct FilterDacTable {
    std::array<FilterDacRecord, kFilterDacSlots> rows{};
    int32_t count = 0;
};

// One tblTrackingCalibration row; also the 16-byte wire form of commands 17, 18 and 19.
struct TrackingCalPoint {
    uint64_t CalibFreq = 0;     // Hz
    float CalibLevel = 0.0f;    // level at CalibRefLevel
    int32_t CalibRefLevel = 0;  // DDS amplitude code at which CalibLevel was measured
};
inline constexpr size_t kTrackingCalPointBytes = 16;

// Ascending CalibFreq; count = size.
using TrackingCalTable = std::vector<TrackingCalPoint>;

// Ascending FreqStop values in Hz; count = size.
using PreselBandStops = std::vector<uint64_t>;

// One tblSamplingFreqRange row: below FreqStop the ADC clock index and value.
struct SamplingFreqRange {
    uint64_t FreqStop = 0;
    int32_t SampFreqIdx = 0;
    int32_t SampFreqVal = 0;  // Hz
};
using SamplingFreqRanges = std::vector<SamplingFreqRange>;

// Largest row counts the counted tables take: what fits one reply of command 17 (4 + 16 n
// bytes) and 29 (4 + 8 n bytes) in a frame, and a generous bound for the ADC clock ranges.
inline constexpr int32_t kMaxTrackingCalPoints = 15998;
inline constexpr int32_t kMaxPreselBands = 31997;
inline constexpr int32_t kMaxSamplingFreqRanges = 100;

// 61 x 3009 corrections in dB: row b holds band b's CalLevel values in ascending CalFreq,
// zero past the band's last stored point.
class CalTable {
  public:
    CalTable() : values_(static_cast<size_t>(kCalBandCount) * kCalPointsPerBand, 0.0f) {}

    float* Row(int band) { return values_.data() + static_cast<size_t>(band) * kCalPointsPerBand; }
    const float* Row(int band) const {
        return values_.data() + static_cast<size_t>(band) * kCalPointsPerBand;
    }
    // All 61 x 3009 values, band by band (index band x 3009 + position).
    const std::vector<float>& Values() const { return values_; }
    void Clear() { values_.assign(values_.size(), 0.0f); }
    // Exchanges the values with `other` without copying them.
    void Swap(CalTable& other) noexcept { values_.swap(other.values_); }

  private:
    std::vector<float> values_;
};

// The five correction tables, indexed by CalTableId.
struct CalTableSet {
    std::array<CalTable, kCalTableCount> tables;

    CalTable& operator[](CalTableId id) { return tables[static_cast<size_t>(id)]; }
    const CalTable& operator[](CalTableId id) const { return tables[static_cast<size_t>(id)]; }
};

}  // namespace zum::store
