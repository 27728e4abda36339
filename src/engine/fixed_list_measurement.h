// FixedListMeasurement: the completion step of the fixed-list measurement (mode 6).
//
// A fixed-list run measures the nine centres of FixedListTable, three slightly offset centres
// per group, and fills three built-in lists of peak levels from 20 kHz to 10 MHz: for each
// list frequency, the level of the first output bin of a measurement that lies within 10 Hz
// of it. The three centres of a group sit a fraction of a bin apart, so every list frequency
// finds a bin in one of them; a later centre of the group overwrites what an earlier one
// found.
//
//   SweepPos 0..2, group A: FixedListA, 591 levels at 20000 + 220 k Hz, configuration 0
//   SweepPos 3..5, group B: FixedListB, 486 levels at 150000 + 10000 k Hz, configuration 1
//   SweepPos 6..8, group C: FixedListC, 500 levels at 5010000 + 10000 k Hz, configuration 1
//
// The sweep-table command (mode 6) calls StartFixedListRun under EngineMutex; the block
// callback calls CompleteFixedListMeasurement on the acquisition thread under EngineMutex,
// after the hardware status check. After the last entry of each group one record goes to the
// result ring (little-endian, no padding): i32 group index (0, 1, 2, the BandIndex of the
// group's centres); the group's list as float32 dB; u32 ResultCounter after its increment.
// From entry 2 on the run measures 20 ms per entry (group A runs at the 100 ms the command
// set; groups B and C pick up 20 ms when entry 3 reconfigures).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/measurement_completion.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "platform/console.h"

namespace zum::engine {

// FixedListTable: the nine centres of a fixed-list run, in Hz.
inline constexpr std::array<uint64_t, 9> kFixedListTable = {
    79484, 79500, 79515, 2651000, 2652000, 2653000, 7499000, 7500000, 7501000,
};

// One group of the run: its list and where its bins lie.
struct FixedListGroup {
    int32_t entries;            // list length
    float first_list_hz;        // list frequency k = first_list_hz + list_step_hz * k
    float list_step_hz;         //
    float first_bin_offset_hz;  // bin frequency j = F + first_bin_offset_hz + bin_step_hz * j
    float bin_step_hz;          //
};

inline constexpr std::array<FixedListGroup, 3> kFixedListGroups = {{
    {591, 20000.0f, 220.0f, -70500.0f, 46.875f},
    {486, 150000.0f, 10000.0f, -2502000.0f, 3000.0f},
    {500, 5010000.0f, 10000.0f, -2502000.0f, 3000.0f},
}};

inline constexpr int32_t kMaxFixedListEntries = 591;

// The first output bin j (from 0 up, of `bin_count`) whose frequency lies within 10 Hz of
// list entry `k` of `group` for a measurement at centre `centre_hz`, all in single
// precision with the centre converted to float; -1 when none does.
int32_t FirstBinWithin10Hz(const FixedListGroup& group, uint64_t centre_hz, int32_t bin_count,
                           int32_t k);

// What the step needs of the receiver: the tuning to the next entry and the two
// attenuations. The server's is ReceiverFixedListLink; tests give their own.
class FixedListReceiver {
  public:
    virtual ~FixedListReceiver() = default;
    virtual void TuneToSweepPoint() = 0;
    virtual int32_t AppliedAttenuation() const = 0;
    virtual int32_t RequestedAttenuation() const = 0;
};

class ReceiverFixedListLink final : public FixedListReceiver {
  public:
    ReceiverFixedListLink(hardware::ReceiverTuning& tuning, const hardware::Preselector& presel)
        : tuning_(tuning), preselector_(presel) {}
    void TuneToSweepPoint() override { tuning_.TuneToSweepPoint(); }
    int32_t AppliedAttenuation() const override { return preselector_.AppliedAttenuation(); }
    int32_t RequestedAttenuation() const override { return preselector_.RequestedAttenuation(); }

  private:
    hardware::ReceiverTuning& tuning_;
    const hardware::Preselector& preselector_;
};

class FixedListMeasurement final : public MeasurementCompletion {
  public:
    // Every reference must outlive the step.
    FixedListMeasurement(EngineState& engine, FixedListReceiver& receiver,
                         platform::Console& console)
        : engine_(engine), receiver_(receiver), console_(console) {}

    // The list part of a fixed-list run's start (sweep-table command, under EngineMutex):
    // FixedListA, FixedListB and FixedListC to 0.0. The command sets the table, MeasTime and
    // DetectorMask itself. A start command does not clear the lists.
    void StartFixedListRun();

    // Acquisition thread, under EngineMutex.
    void CompleteFixedListMeasurement() override;

    // The lists (group 0, 1, 2), dB. Under EngineMutex.
    std::span<const float> List(int group) const;

  private:
    void MatchList(int group, uint64_t centre_hz, int32_t bin_count);
    void AppendRecord(int group);

    EngineState& engine_;
    FixedListReceiver& receiver_;
    platform::Console& console_;

    std::array<float, kMaxBinCount> pk_{};  // peak levels of the measurement, dB
    std::array<float, 591> FixedListA{};
    std::array<float, 486> FixedListB{};
    std::array<float, 500> FixedListC{};
};

}  // namespace zum::engine
