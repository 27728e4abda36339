// EngineState: the measurement engine's state, its buffers and the operations that set them.
//
// What it owns: the three analysis configurations with their constant tables, FFT plans and
// time buffers (made once by InitEngineState); the buffers sized by the measurement time
// (MagnitudeMatrix here, the series and scratch inside the worker pools, re-made by every
// Reconfigure); the detector results, the meter states, the working calibration table;
// the frame assembly's countdowns; MeasStatus, ResultRing and the counters; the worker pools;
// the oscilloscope plan and window.
//
// How it meets the others: the block callback (block_callback.h) assembles frames from it on
// the acquisition thread and hands completed measurements to the completion steps; the
// hardware status check (hardware_status.h) discards or repeats measurements; the receiver
// control (record_control.h, preselector.h) calls it through hardware::EngineHooks: every
// commit ends in MeasurementRestart, an attenuation step refills the calibration table; the
// tuning reconfigures it when a sweep moves into another configuration; the commands set the
// measurement settings (OperatingMode, DetectorMask, MeasTime, ...), read the results and
// empty the ring; the front-end tuning reports its sense line into MeasStatus.
//
// Locking: every member is used by the thread that holds EngineMutex (the acquisition thread
// for each block, a command handler or tuning on the main thread), or by start-up before the
// acquisition can run, except where a member says otherwise: MeasStatus, SweepPos, the
// counters and the stopped flag are atomics, the ring has its own lock (RingBusy).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/aligned_buffer.h"
#include "engine/detectors.h"
#include "engine/engine_config.h"
#include "engine/fft_plan.h"
#include "engine/magnitude_matrix.h"
#include "engine/meas_status.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"
#include "engine/result_ring.h"
#include "engine/scope_spectrum.h"
#include "engine/worker_pools.h"
#include "hardware/engine_hooks.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::engine {

// The settings tables the engine reads: LevelOffset, the frequency plan (level conversion)
// and the correction tables (working calibration table). Owned by the settings store, which
// refills them only under EngineMutex; they must outlive the engine state.
struct EngineTables {
    const store::GeneralParams* params = nullptr;
    const store::FreqPlanTable* freq_plan = nullptr;
    const store::CalTableSet* cal_tables = nullptr;
};

struct EngineOptions {
    // How thoroughly the FFT plans are made. FFTW_MEASURE costs about a quarter of a second
    // at start-up and gives transforms up to twice as fast as the estimate.
    FftPlan::Effort plan_effort = FftPlan::Effort::kMeasure;
    // Where the magnitude matrix comes from; null: the heap. Tests make it fail.
    BufferAllocator* matrix_allocator = nullptr;
    // The worker pools' options (their allocator, pass bound, instruction set).
    WorkerPoolOptions pools{};
    // How the completion work is arranged on the pools.
    WorkArrangement arrangement = WorkArrangement::kFused;
};

// The constant tables and the buffers of one analysis configuration, made by InitEngineState
// and kept for the whole run.
struct ConfigTables {
    explicit ConfigTables(const AnalysisConfig& c) : config(c), meters(c.bin_count) {}
    ConfigTables(const ConfigTables&) = delete;
    ConfigTables& operator=(const ConfigTables&) = delete;

    const AnalysisConfig& config;
    std::vector<int32_t> bin_map;      // BinMap
    std::vector<float> frame_window;   // FrameWindow, real parts (its imaginary parts are 0)
    AlignedBuffer<float> window_iq;    // the window once per I and once per Q value: the
                                       // complex product by (w, 0) scales both alike
    AlignedBuffer<float> time_buffer;  // TimeBuffer: carried tail, then one block (I, Q)
    AlignedBuffer<float> frame;        // the windowed frame (I, Q), the plan's input
    AlignedBuffer<float> spectrum;     // the FFT output (I, Q)
    FftPlan plan;
    std::array<float, kQpCorrEntries> qp_corr{};  // QpCorrTable
    MeterStateSet meters;                         // three meter states per output bin
    QpCoefficients qp{};                          // QpChargeCoef, QpDischargeCoef
    bool ready = false;                           // every table, buffer and the plan are there
};

// How LevelOf converts the results of one measurement at sweep frequency F: looked up once
// per measurement (LevelConversionAt), then applied per bin.
struct LevelConversion {
    int32_t bin_count = 0;           // BinCount of the configuration in force
    bool has_row = false;            // F has a frequency-plan row
    uint8_t swap_iq = 0;             // the row's SWAP_IQ
    float level_offset_db = 0.0f;    // LevelOffset
    float row_offset_db = 0.0f;      // the row's Offset, or 0 with no row
    const float* cal_row = nullptr;  // WorkingCalTable of BandIndex, or null: no term
};

class EngineState final : public hardware::EngineHooks {
  public:
    // Every reference, and the tables, must outlive the engine state. Nothing is made until
    // InitEngineState.
    EngineState(platform::Console& console, platform::Sleeper& sleeper, EngineTables tables,
                EngineOptions options = {});
    ~EngineState() override;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // ---- Start-up -----------------------------------------------------------------------

    // The two rates the digitiser reported (start-up step 14); SampleRate becomes the high
    // rate, as start-up leaves it.
    void SetSampleRates(float low_sample_rate_hz, float high_sample_rate_hz);

    // Start-up step 18 (and again from the start-up packet): the ring emptied and
    // RingOverflow cleared; SettleSamples and ArmSamples from SampleRate; InitLevel =
    // 10^((-30 - LevelOffset) / 20); the tables, time buffers and FFT plans of the three
    // configurations (plans only the first time: they are never re-made); no measurement
    // buffers; meter states at the steady state; the quasi-peak coefficients from the two
    // rates; the oscilloscope plan and window; StartupSkipCount 5 and StartupSkipPending 1,
    // the acquisition stopped, BandIndex and FftConfig -1. Every failed allocation prints
    // "Not Enough Mem!\n" and leaves its configuration unusable (Reconfigure refuses it).
    void InitEngineState() override;

    // Start-up step 22: the two pools of four workers, with InitLevel as their start level.
    // False when a thread cannot be started. A configuration already in force is handed to
    // the new workers.
    bool CreateWorkerPools();
    // The orderly stop: ends the eight workers. No pool runs afterwards.
    void DestroyWorkerPools();
    // The pools, null before CreateWorkerPools.
    WorkerPools* Pools() { return pools_.get(); }

    // ---- Configuration and measurement --------------------------------------------------

    // Moves the engine into analysis configuration `fft_config` (0 to 2): SampleRate,
    // FramesCollected 0, SettleSamples and ArmSamples; ResultCounter 0; FramesPerMeasurement
    // from MeasTime; a new MagnitudeMatrix and, through the workers, new series and scratch;
    // the configuration's meter states reset; its quasi-peak coefficients; RmsChunkLen and
    // RmsChunkCount; the workers configured with the new sizes, buffers and DetectorMask.
    //
    // A configuration whose buffers cannot all be made is refused: each failed allocation
    // prints "Not Enough Mem!\n", every measurement buffer is freed and FftConfig becomes -1,
    // so the frame assembly takes no block (no frame is written into a matrix that is not
    // there, no detector runs into a missing buffer) and the next tuning reconfigures again;
    // a later Reconfigure that succeeds brings the engine back. A configuration outside 0 to
    // 2, or one InitEngineState could not make, is refused the same way. MeasurementReady()
    // tells which it was.
    void Reconfigure(int32_t fft_config) override;

    // The last step of every commit: AwaitSync = 1, SettleSkip = SettleSamples, ArmCountdown
    // = ArmSamples, then ResetDetectorState.
    void MeasurementRestart() override;

    // The first 3009 entries of the five result arrays to InitLevel (as float), every meter
    // state of the configuration in force to its steady state at InitLevel.
    void ResetDetectorState();

    // WorkingCalTable for an attenuation in dB: all zero with CalBypass set, else a copy of
    // the stored correction table of -10, 10, 20 or 30 dB, the 0 dB table for any other value.
    void SelectCalTable(int32_t applied_attenuation_db) override;

    // What LevelOf needs for a measurement at sweep frequency `freq_hz`: the frequency-plan
    // row nearest it (none below the first row), LevelOffset, the working calibration of
    // BandIndex when `with_cal_table` (the calibration sweep leaves it out except in
    // verify-only runs).
    LevelConversion LevelConversionAt(uint64_t freq_hz, bool with_cal_table) const;

    // The level in dB of output bin `bin` of linear results `lin`: 20 log10(lin[bin]) +
    // LevelOffset + calibration of bin `bin` + row Offset, in single precision. The row's
    // SWAP_IQ does not move the source bin (the digitiser exchanges I and Q itself).
    static float LevelOf(const LevelConversion& conversion, const float* lin, int32_t bin);

    // ---- EngineHooks and the settings the commands make ---------------------------------

    // AcquisitionStopped: read by the block callback before it takes EngineMutex, so atomic.
    bool AcquisitionStopped() const override {
        return acquisition_stopped_.load(std::memory_order_acquire) != 0;
    }
    void SetAcquisitionStopped(bool stopped) {
        acquisition_stopped_.store(stopped ? 1 : 0, std::memory_order_release);
    }
    int32_t FftConfig() const override { return fft_config_; }
    int32_t CurrentBandIndex() const override { return BandIndex; }
    void SetBandIndex(int32_t band_index) override { BandIndex = band_index; }

    // ---- Figures of the configuration in force ------------------------------------------

    float LowSampleRate() const { return low_sample_rate_hz_; }
    float HighSampleRate() const { return high_sample_rate_hz_; }
    float SampleRate() const { return sample_rate_hz_; }
    int32_t ArmSamples() const { return arm_samples_; }
    int32_t SettleSamples() const { return settle_samples_; }
    int32_t FramesPerMeasurement() const { return frames_per_measurement_; }
    int32_t RmsChunkLen() const { return rms_chunk_len_; }
    int32_t RmsChunkCount() const { return rms_chunk_count_; }
    double InitLevel() const { return init_level_; }
    // Whether a configuration is in force whose measurement buffers are all there: only then
    // does the frame assembly take blocks.
    bool MeasurementReady() const { return measurement_ready_; }

    // The tables of configuration 0 .. 2, and those of the configuration in force (null with
    // none).
    ConfigTables& Tables(int config) { return *tables_[static_cast<size_t>(config)]; }
    const ConfigTables& Tables(int config) const { return *tables_[static_cast<size_t>(config)]; }
    ConfigTables* ActiveTables();
    MagnitudeMatrix& Matrix() { return matrix_; }
    const std::vector<float>& WorkingCalTable() const { return working_cal_table_; }
    // Bytes of the measurement buffers of the configuration in force: the matrix and the
    // workers' series and scratch.
    size_t MeasurementBufferBytes() const;

    MeasStatus& Status() { return status_; }
    const MeasStatus& Status() const { return status_; }
    ResultRing& Ring() { return ring_; }
    ScopeSpectrum& Scope() { return scope_; }

    // ---- Fields with the system's names -------------------------------------------------
    // Guarded by EngineMutex unless atomic.

    uint8_t StartupSkipPending = 1;  // blocks are still to be dropped after a start
    int32_t StartupSkipCount = 5;
    uint8_t OperatingMode = 0;  // 3, 4 sweep; 5 calibration; 6 fixed list; others idle
    uint16_t DetectorMask = 0;  // reaches the workers at the next Reconfigure
    uint16_t MeasTime = 0;      // ms; takes effect at the next Reconfigure
    uint8_t CalBypass = 0;      // 1: the working calibration table is all zero
    int32_t BandIndex = -1;     // band of the current tuning, -1 for none

    // Frame assembly.
    uint8_t AwaitSync = 1;
    int32_t ArmCountdown = 0;  // samples
    int32_t SettleSkip = 0;    // samples
    int32_t FramesCollected = 0;

    uint32_t ResultCounter = 0;  // records since the last reconfiguration
    // Linear detector results per output bin (InitLevel until a detector writes them).
    std::array<float, kMaxBinCount> PeakLin{};
    std::array<float, kMaxBinCount> QpLin{};
    std::array<float, kMaxBinCount> AvLin{};
    std::array<float, kMaxBinCount> RmsLin{};
    std::array<float, kMaxBinCount> RmsAvLin{};

    // Read without EngineMutex by the recording header and the results reply.
    std::atomic<int32_t> SweepPos{0};
    std::atomic<uint32_t> AutomaticAttenuationCnt{0};
    std::atomic<uint32_t> FifoFullCnt{0};
    // The status argument of the latest block callback (kept, not used).
    std::atomic<int32_t> LatestCallbackStatus{0};

  private:
    bool MakeTables(ConfigTables& tables);
    WorkerConfig MakeWorkerConfig();
    // Frees the matrix and the workers' buffers (the workers refuse passes until configured).
    void ReleaseMeasurementBuffers();

    platform::Console& console_;
    const EngineTables settings_;
    const EngineOptions options_;

    MeasStatus status_;
    ResultRing ring_;
    ScopeSpectrum scope_;

    std::atomic<uint8_t> acquisition_stopped_{1};
    float low_sample_rate_hz_ = 0.0f;
    float high_sample_rate_hz_ = 0.0f;
    float sample_rate_hz_ = 0.0f;
    int32_t arm_samples_ = 0;
    int32_t settle_samples_ = 0;
    int32_t frames_per_measurement_ = 1;
    int32_t rms_chunk_len_ = 0;
    int32_t rms_chunk_count_ = 0;
    double init_level_ = 0.0;
    int32_t fft_config_ = -1;
    bool measurement_ready_ = false;

    std::array<std::unique_ptr<ConfigTables>, kConfigCount> tables_;
    MagnitudeMatrix matrix_;
    std::vector<float> working_cal_table_;
    std::unique_ptr<WorkerPools> pools_;
};

}  // namespace zum::engine
