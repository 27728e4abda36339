#include "engine/engine_state.h"

#include <algorithm>
#include <cmath>

#include "hardware/freq_plan_lookup.h"
#include "store/cal_bands.h"
#include "store/table_names.h"

namespace zum::engine {
namespace {

constexpr size_t kWorkingCalValues =
    static_cast<size_t>(store::kCalBandCount) * static_cast<size_t>(store::kCalPointsPerBand);

}  // namespace

EngineState::EngineState(platform::Console& console, platform::Sleeper& sleeper,
                         EngineTables tables, EngineOptions options)
    : console_(console),
      settings_(tables),
      options_(std::move(options)),
      ring_(console, sleeper, status_),
      working_cal_table_(kWorkingCalValues, 0.0f) {
    for (int c = 0; c < kConfigCount; ++c) {
        tables_[static_cast<size_t>(c)] =
            std::make_unique<ConfigTables>(kAnalysisConfigs[static_cast<size_t>(c)]);
    }
}

EngineState::~EngineState() {
    DestroyWorkerPools();
}

void EngineState::SetSampleRates(float low_sample_rate_hz, float high_sample_rate_hz) {
    low_sample_rate_hz_ = low_sample_rate_hz;
    high_sample_rate_hz_ = high_sample_rate_hz;
    sample_rate_hz_ = high_sample_rate_hz;
}

bool EngineState::MakeTables(ConfigTables& t) {
    const AnalysisConfig& c = t.config;
    const size_t n_floats = 2 * static_cast<size_t>(c.fft_length);
    const size_t time_floats = 2 * static_cast<size_t>(c.time_buffer_samples());
    if (t.bin_map.empty()) t.bin_map = BuildBinMap(c);
    if (t.frame_window.empty()) t.frame_window = BuildFrameWindow(c);
    t.qp_corr = BuildQpCorrTable(c.index);

    int failures = 0;
    const auto make = [&failures](AlignedBuffer<float>& buffer, size_t floats) {
        if (buffer.size() == floats) return;
        if (!buffer.Allocate(floats)) ++failures;
    };
    make(t.window_iq, n_floats);
    make(t.time_buffer, time_floats);
    make(t.frame, n_floats);
    make(t.spectrum, n_floats);
    for (int i = 0; i < failures; ++i) console_.Printf("Not Enough Mem!\n");
    if (failures > 0) return false;

    for (size_t k = 0; k < t.frame_window.size(); ++k) {
        t.window_iq[2 * k] = t.frame_window[k];
        t.window_iq[2 * k + 1] = t.frame_window[k];
    }
    // The plan is made once for the life of the engine state; planning overwrites the frame
    // and spectrum buffers, which hold nothing yet.
    if (!t.plan.valid() &&
        !t.plan.Create(c.fft_length, t.frame.data(), t.spectrum.data(), options_.plan_effort)) {
        return false;
    }
    // Until a first block arrives the carried tail is silence, not whatever the heap held.
    std::fill_n(t.time_buffer.data(), time_floats, 0.0f);
    return true;
}

void EngineState::InitEngineState() {
    // The sweep table itself belongs to the commands, which start with none.
    // 2.
    ring_.Empty();
    status_.Clear(kRingOverflow);
    // 3.
    settle_samples_ = SettleSamplesFor(sample_rate_hz_);
    arm_samples_ = ArmSamplesFor(sample_rate_hz_);
    // 4.
    const double level_offset_db =
        settings_.params != nullptr ? static_cast<double>(settings_.params->LevelOffset) : 0.0;
    init_level_ = std::pow(10.0, (-30.0 - level_offset_db) / 20.0);
    // 5. Tables, buffers and plans; no measurement buffers yet.
    ReleaseMeasurementBuffers();
    for (auto& tables : tables_) tables->ready = MakeTables(*tables);
    // 6., 7.
    const std::array<QpCoefficients, 3> qp =
        ComputeQpCoefficients(low_sample_rate_hz_, high_sample_rate_hz_);
    for (int c = 0; c < kConfigCount; ++c) {
        ConfigTables& t = Tables(c);
        t.meters.Reset(kMeterTaps[static_cast<size_t>(c)], init_level_);
        t.qp = qp[static_cast<size_t>(c)];
    }
    ResetDetectorState();
    // 8.
    if (!scope_.Init(options_.plan_effort)) console_.Printf("Not Enough Mem!\n");
    // 9.
    StartupSkipCount = 5;
    StartupSkipPending = 1;
    SetAcquisitionStopped(true);
    BandIndex = -1;
    fft_config_ = -1;
}

bool EngineState::CreateWorkerPools() {
    if (pools_ != nullptr) return true;
    pools_ = std::make_unique<WorkerPools>(console_, init_level_, options_.pools);
    if (!pools_->CreateWorkerPools()) return false;
    if (measurement_ready_ && !pools_->ConfigureWorkers(MakeWorkerConfig())) {
        // The new workers cannot hold this configuration: refused as in Reconfigure.
        ReleaseMeasurementBuffers();
        fft_config_ = -1;
    }
    return true;
}

void EngineState::DestroyWorkerPools() {
    if (pools_ != nullptr) pools_->DestroyWorkerPools();
}

void EngineState::ReleaseMeasurementBuffers() {
    measurement_ready_ = false;
    matrix_.Reset();
    // A configuration the workers cannot use makes them free their buffers and refuse passes.
    if (pools_ != nullptr) pools_->ConfigureWorkers(WorkerConfig{});
}

WorkerConfig EngineState::MakeWorkerConfig() {
    ConfigTables& t = Tables(fft_config_);
    WorkerConfig w;
    w.matrix = matrix_.data();
    w.fft_length = t.config.fft_length;
    w.frames = frames_per_measurement_;
    w.bin_map = t.bin_map.data();
    w.bin_count = t.config.bin_count;
    w.mask = DetectorMask;
    w.rms_chunk_len = rms_chunk_len_;
    w.rms_chunk_count = rms_chunk_count_;
    w.qp = t.qp;
    w.taps = kMeterTaps[static_cast<size_t>(fft_config_)];
    w.meters = &t.meters;
    w.results = {PeakLin.data(), QpLin.data(), AvLin.data(), RmsLin.data(), RmsAvLin.data()};
    w.arrangement = options_.arrangement;
    return w;
}

void EngineState::Reconfigure(int32_t fft_config) {
    // The old buffers go first, so that old and new never have to fit side by side.
    ReleaseMeasurementBuffers();
    if (fft_config < 0 || fft_config >= kConfigCount || !Tables(fft_config).ready) {
        fft_config_ = -1;
        return;
    }
    // 1.
    fft_config_ = fft_config;
    ConfigTables& t = Tables(fft_config);
    const AnalysisConfig& c = t.config;
    sample_rate_hz_ = c.low_rate ? low_sample_rate_hz_ : high_sample_rate_hz_;
    FramesCollected = 0;
    settle_samples_ = SettleSamplesFor(sample_rate_hz_);
    arm_samples_ = ArmSamplesFor(sample_rate_hz_);
    // 2.
    ResultCounter = 0;
    // 3.
    frames_per_measurement_ = FramesPerMeasurementFor(MeasTime, sample_rate_hz_, c.frame_step);
    // 4. and 5.: the worker split and the series are the workers' (step 9); the matrix here.
    BufferAllocator& allocator =
        options_.matrix_allocator != nullptr ? *options_.matrix_allocator : BufferAllocator::Heap();
    bool buffers_made = matrix_.Allocate(frames_per_measurement_, c.fft_length, allocator);
    if (!buffers_made) console_.Printf("Not Enough Mem!\n");
    // 6., 7.
    t.meters.Reset(kMeterTaps[static_cast<size_t>(fft_config)], init_level_);
    // 8.
    rms_chunk_len_ = RmsChunkLenFor(sample_rate_hz_, c.frame_step, c.rms_divisor);
    rms_chunk_count_ = rms_chunk_len_ > 0 ? frames_per_measurement_ / rms_chunk_len_ : 0;
    // 9. The workers print their own "Not Enough Mem!\n" for each buffer they cannot make.
    if (buffers_made && pools_ != nullptr)
        buffers_made = pools_->ConfigureWorkers(MakeWorkerConfig());

    if (!buffers_made) {
        // Refused: nothing of this configuration is kept, the frame assembly takes no block
        // until a later Reconfigure succeeds, and FftConfig -1 makes the next tuning try again.
        // SweepDone ends the run (it also suspends the frame assembly of the measuring modes):
        // a client waiting for results learns that none will come, instead of waiting for
        // good. The records missing from the sweep tell it that the run was not measured.
        ReleaseMeasurementBuffers();
        fft_config_ = -1;
        Status().Set(kSweepDone);
        return;
    }
    measurement_ready_ = true;
}

void EngineState::MeasurementRestart() {
    AwaitSync = 1;
    SettleSkip = settle_samples_;
    ArmCountdown = arm_samples_;
    ResetDetectorState();
}

void EngineState::ResetDetectorState() {
    const auto level = static_cast<float>(init_level_);
    for (auto* results : {&PeakLin, &QpLin, &AvLin, &RmsLin, &RmsAvLin}) results->fill(level);
    if (fft_config_ >= 0) {
        Tables(fft_config_).meters.Reset(kMeterTaps[static_cast<size_t>(fft_config_)], init_level_);
    }
}

void EngineState::SelectCalTable(int32_t applied_attenuation_db) {
    if (CalBypass != 0 || settings_.cal_tables == nullptr) {
        std::fill(working_cal_table_.begin(), working_cal_table_.end(), 0.0f);
        return;
    }
    const store::CalTable& table =
        (*settings_.cal_tables)[store::CalTableForAttenuation(applied_attenuation_db)];
    std::copy_n(table.Values().begin(), std::min(table.Values().size(), working_cal_table_.size()),
                working_cal_table_.begin());
}

LevelConversion EngineState::LevelConversionAt(uint64_t freq_hz, bool with_cal_table) const {
    LevelConversion conversion;
    conversion.bin_count = fft_config_ >= 0 ? Tables(fft_config_).config.bin_count : kMaxBinCount;
    if (settings_.params != nullptr) conversion.level_offset_db = settings_.params->LevelOffset;
    if (settings_.freq_plan != nullptr) {
        const int32_t row = hardware::FindFreqRow(*settings_.freq_plan, freq_hz);
        if (row >= 0) {
            const store::FreqPlanRecord& record =
                settings_.freq_plan->rows[static_cast<size_t>(row)];
            conversion.has_row = true;
            conversion.swap_iq = record.SWAP_IQ;
            conversion.row_offset_db = static_cast<float>(record.Offset);
        }
    }
    if (with_cal_table && BandIndex >= 0 && BandIndex < store::kCalBandCount) {
        conversion.cal_row =
            working_cal_table_.data() +
            static_cast<size_t>(BandIndex) * static_cast<size_t>(store::kCalPointsPerBand);
    }
    return conversion;
}

float EngineState::LevelOf(const LevelConversion& c, const float* lin, int32_t bin) {
    // Every level reads its own bin, on every frequency-plan row. The row's SWAP_IQ is acted
    // on by the digitiser (code 17, sent by the tuning), which exchanges I and Q before the
    // samples reach the engine: that turns the conversion path's inverted spectrum over about
    // the tuned frequency, a mirror about bin H, not a shift. Reading output bin i from bin
    // i - 1 (SWAP_IQ 1) or i + 1 (other rows) would move every VHF tone one bin (24 kHz) above
    // its frequency and read it about 0.9 dB low at its own bin.
    const int32_t source = std::clamp(bin, int32_t{0}, kMaxBinCount - 1);
    float level = 20.0f * std::log10(lin[source]) + c.level_offset_db;
    if (c.cal_row != nullptr) level = level + c.cal_row[bin];
    return level + c.row_offset_db;
}

ConfigTables* EngineState::ActiveTables() {
    return fft_config_ >= 0 ? tables_[static_cast<size_t>(fft_config_)].get() : nullptr;
}

size_t EngineState::MeasurementBufferBytes() const {
    return matrix_.bytes() + (pools_ != nullptr ? pools_->BufferBytes() : 0);
}

}  // namespace zum::engine
