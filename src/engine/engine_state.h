// EngineState: the measurement engine's state, its buffers and the operations that set them.
//
// What it owns: the three analysis configurations with their constant tables, FFT plans, time
// buffers and streaming detectors (all made once by InitEngineState; nothing is sized by the
// measurement time, which only sets how many frames a measurement takes); the measurement
// settings; the detector results, the meter states, the working calibration table; the frame
// assembly's countdowns (frame_assembly.h); MeasStatus, ResultRing and the counters; the
// oscilloscope plan and window.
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
// counters and the stopped flag are atomics, the ring has its own lock (RingBusy). The frame
// threads (frame_workers.h) touch a configuration's time buffer, tile and detector lanes only
// inside the phases the block callback runs while it holds EngineMutex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/aligned_buffer.h"
#include "engine/detectors.h"
#include "engine/engine_config.h"
#include "engine/fft_plan.h"
#include "engine/frame_assembly.h"
#include "engine/frame_workers.h"
#include "engine/meas_status.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"
#include "engine/result_ring.h"
#include "engine/scope_spectrum.h"
#include "engine/streaming_detectors.h"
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
    // Where the buffers of the configurations come from; null: the heap. Tests make it fail.
    BufferAllocator* allocator = nullptr;
    // Instruction set of the streaming detectors; unset: the best this processor runs.
    std::optional<DetectorIsa> isa{};
    // Threads that share a block's frames and detectors from CreateWorkerPools on, the
    // acquisition thread included (1: it alone); 0: as many as the processor has, at most
    // kMaxFrameThreads.
    int frame_threads = 0;
};

inline constexpr int kMaxFrameThreads = 4;

// The measurement settings the sweep-table and calibration-table commands give, applied as
// one (EngineState::ApplyMeasurementSettings).
struct MeasurementSettings {
    uint8_t OperatingMode = 0;  // a protocol::OperatingMode byte; other values leave it idle
    uint16_t DetectorMask = 0;  // reaches the detectors at the next Reconfigure
    uint16_t MeasTime = 0;      // ms; takes effect at the next Reconfigure
    uint8_t CalBypass = 0;      // 1: the working calibration table is all zero
};

// Contiguous output bins whose FFT bins are contiguous too: output bins first .. first +
// count - 1 read FFT bins fft_first .. fft_first + count - 1.
struct BinRun {
    int32_t first = 0;
    int32_t count = 0;
    int32_t fft_first = 0;
};

// The constant tables and the buffers of one analysis configuration, made by InitEngineState
// and kept for the whole run.
struct ConfigTables {
    explicit ConfigTables(const AnalysisConfig& c) : config(c), meters(c.bin_count) {}
    ConfigTables(const ConfigTables&) = delete;
    ConfigTables& operator=(const ConfigTables&) = delete;

    const AnalysisConfig& config;
    std::vector<int32_t> bin_map;      // BinMap
    std::vector<BinRun> bin_runs;      // BinMap as runs (two: N - H .. N - 1, then 0 .. H)
    std::vector<float> frame_window;   // FrameWindow, real parts (its imaginary parts are 0)
    AlignedBuffer<float> window_iq;    // the window once per I and once per Q value: the
                                       // complex product by (w, 0) scales both alike
    AlignedBuffer<float> time_buffer;  // TimeBuffer: carried tail, then one block (I, Q)
    AlignedBuffer<float> frame;        // the windowed frame (I, Q), the plan's input
    AlignedBuffer<float> spectrum;     // the FFT output (I, Q)
    // The frame and FFT output buffers of the other frame threads (FrameWorkers part k uses
    // entry k - 1).
    std::array<AlignedBuffer<float>, kMaxFrameThreads - 1> part_frame;
    std::array<AlignedBuffer<float>, kMaxFrameThreads - 1> part_spectrum;
    FftPlan plan;
    std::array<float, kQpCorrEntries> qp_corr{};  // QpCorrTable
    MeterStateSet meters;                         // three meter states per output bin
    QpCoefficients qp{};                          // QpChargeCoef, QpDischargeCoef
    StreamingDetectors detectors;                 // the measurement's detectors as it runs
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

    // The two rates the digitiser reported when start-up opened it; SampleRate becomes the high
    // rate, as start-up leaves it.
    void SetSampleRates(float low_sample_rate_hz, float high_sample_rate_hz);

    // At start-up, once the digitiser's rates are known (and again from the start-up packet): the ring emptied and
    // RingOverflow cleared; SettleSamples and ArmSamples from SampleRate; InitLevel =
    // 10^((-30 - LevelOffset) / 20); the tables, time buffers and FFT plans of the three
    // configurations (plans only the first time: they are never re-made); no measurement
    // buffers; meter states at the steady state; the quasi-peak coefficients from the two
    // rates; the oscilloscope plan and window; StartupSkipCount 5 and StartupSkipPending 1,
    // the acquisition stopped, BandIndex and FftConfig -1. Every failed allocation prints
    // "Not Enough Mem!\n" and leaves its configuration unusable (Reconfigure refuses it).
    void InitEngineState() override;

    // At start-up, before the acquisition thread first runs: the frame threads that share each block's work with the acquisition
    // thread (EngineOptions::frame_threads; see frame_workers.h), and the detectors' tiles
    // sized for them (a tile per phase of the threads, a cache-sized one for one thread).
    // Always true: with no helper thread to be had, the acquisition thread works alone.
    bool CreateWorkerPools();
    // The orderly stop: ends the helper threads; blocks that still come are worked on the
    // acquisition thread alone.
    void DestroyWorkerPools();
    // The frame threads, null before CreateWorkerPools (the acquisition thread alone).
    FrameWorkers* Workers() { return workers_.get(); }

    // ---- Configuration and measurement --------------------------------------------------

    // Moves the engine into analysis configuration `fft_config` (0 to 2): SampleRate,
    // SettleSamples and ArmSamples; ResultCounter 0; FramesPerMeasurement from MeasTime; the
    // configuration's meter states reset; its quasi-peak coefficients; RmsChunkLen and
    // RmsChunkCount; the streaming detectors set for the new sizes and DetectorMask; no frame
    // of the old configuration kept. Nothing is allocated: every buffer of the three
    // configurations was made by InitEngineState, whatever the measurement time.
    //
    // A configuration outside 0 to 2, or one InitEngineState could not make for want of
    // memory, is refused: FftConfig becomes -1, so the frame assembly takes no block (no
    // frame is written into a buffer that is not there) and the next tuning tries again.
    // MeasurementReady() tells which it was; ConfigurationRefused() stays true from a refusal
    // of a configuration 0 to 2 until a Reconfigure succeeds, so that the command whose
    // tuning caused it can report the failure.
    void Reconfigure(int32_t fft_config) override;

    // The last step of every commit: a fresh measurement (FrameAssembly::Restart with
    // ArmSamples and SettleSamples), then ResetDetectorState.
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

    // OperatingMode, DetectorMask, MeasTime and CalBypass together. The mask and the
    // measurement time reach the detectors at the next Reconfigure (the commands that change
    // them set FftConfig to -1 for that).
    void ApplyMeasurementSettings(const MeasurementSettings& settings) { settings_ = settings; }
    const MeasurementSettings& Settings() const { return settings_; }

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
    const std::vector<float>& WorkingCalTable() const { return working_cal_table_; }
    // Bytes of the buffers of the configuration in force that a measurement works in (the
    // streaming detectors' tile and lane state); the same for every measurement time.
    size_t MeasurementBufferBytes() const;
    bool ConfigurationRefused() const { return configuration_refused_; }

    // The frame assembly's countdowns, changed only through their named operations.
    FrameAssembly& Assembly() { return assembly_; }
    const FrameAssembly& Assembly() const { return assembly_; }

    // The frames in the detectors' tile through the detectors, the bin blocks shared among
    // the frame threads: whenever the tile is full, and when the measurement has all its
    // frames. Then FinishDetectors writes the results (PeakLin .. RmsAvLin) and meter states.
    // The two are apart so that the timing lines can show each.
    void FlushDetectors();
    void FinishDetectors();

    MeasStatus& Status() { return status_; }
    const MeasStatus& Status() const { return status_; }
    ResultRing& Ring() { return ring_; }
    ScopeSpectrum& Scope() { return scope_; }

    // ---- Fields with the system's names -------------------------------------------------
    // Guarded by EngineMutex unless atomic.

    int32_t BandIndex = -1;  // band of the current tuning, -1 for none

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

    platform::Console& console_;
    const EngineTables tables_in_;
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
    bool configuration_refused_ = false;
    MeasurementSettings settings_{};
    FrameAssembly assembly_;
    std::unique_ptr<FrameWorkers> workers_;

    std::array<std::unique_ptr<ConfigTables>, kConfigCount> tables_;
    std::vector<float> working_cal_table_;
};

}  // namespace zum::engine
