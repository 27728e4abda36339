#include "engine/engine_state.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "hardware/freq_plan_lookup.h"
#include "store/cal_bands.h"
#include "store/table_names.h"

namespace zum::engine {
namespace {

constexpr size_t kWorkingCalValues =
    static_cast<size_t>(store::kCalBandCount) * static_cast<size_t>(store::kCalPointsPerBand);

// About how many floats the detectors' tile holds (256 kB): small enough to stay in the
// second-level cache between the frames that write it and the detectors that read it, and
// few enough frames that a measurement's last tile goes through the detectors in well under
// a millisecond (bench/README.md). Whole groups of eight frames, 16 to 256 of them.
constexpr int32_t kTileFloats = 65536;

int32_t TileStride(const AnalysisConfig& c) {
    return (c.bin_count + StreamingDetectors::kBlockBins - 1) / StreamingDetectors::kBlockBins *
           StreamingDetectors::kBlockBins;
}

int32_t TileRowsFor(const AnalysisConfig& c) {
    return std::clamp(kTileFloats / TileStride(c) / 8 * 8, int32_t{16}, int32_t{256});
}

// With helper threads every tile costs two hand-overs (frames, then detectors), so the tile
// takes a whole block's frames where they fit in 1.5 MB (configurations 1 and 2: 96 and 1024
// frames) and 1.5 MB of them otherwise (configuration 0: 128 of its 1536, so that the last
// tile of a measurement goes through the detectors in well under a millisecond).
constexpr int32_t kThreadedTileFloats = 3 << 17;

int32_t ThreadedTileRowsFor(const AnalysisConfig& c) {
    const int32_t per_block = kBlockSamples / c.frame_step;
    const int32_t rows = std::min(per_block, kThreadedTileFloats / TileStride(c) / 8 * 8);
    return std::max(rows, TileRowsFor(c));
}

// The bin map as runs of consecutive FFT bins.
std::vector<BinRun> BinRuns(const std::vector<int32_t>& bin_map) {
    std::vector<BinRun> runs;
    const auto bins = static_cast<int32_t>(bin_map.size());
    for (int32_t i = 0; i < bins;) {
        int32_t n = 1;
        while (i + n < bins &&
               bin_map[static_cast<size_t>(i + n)] == bin_map[static_cast<size_t>(i)] + n) {
            ++n;
        }
        runs.push_back({i, n, bin_map[static_cast<size_t>(i)]});
        i += n;
    }
    return runs;
}

}  // namespace

EngineState::EngineState(platform::Console& console, platform::Sleeper& sleeper,
                         EngineTables tables, EngineOptions options)
    : console_(console),
      tables_in_(tables),
      options_(std::move(options)),
      ring_(console, sleeper, status_),
      working_cal_table_(kWorkingCalValues, 0.0f) {
    for (int c = 0; c < kConfigCount; ++c) {
        tables_[static_cast<size_t>(c)] =
            std::make_unique<ConfigTables>(kAnalysisConfigs[static_cast<size_t>(c)]);
    }
}

EngineState::~EngineState() = default;

void EngineState::SetSampleRates(float low_sample_rate_hz, float high_sample_rate_hz) {
    low_sample_rate_hz_ = low_sample_rate_hz;
    high_sample_rate_hz_ = high_sample_rate_hz;
    sample_rate_hz_ = high_sample_rate_hz;
}

bool EngineState::MakeTables(ConfigTables& t) {
    const AnalysisConfig& c = t.config;
    const size_t n_floats = 2 * static_cast<size_t>(c.fft_length);
    const size_t time_floats = 2 * static_cast<size_t>(c.time_buffer_samples());
    if (t.bin_map.empty()) {
        t.bin_map = BuildBinMap(c);
        t.bin_runs = BinRuns(t.bin_map);
    }
    if (t.frame_window.empty()) t.frame_window = BuildFrameWindow(c);
    t.qp_corr = BuildQpCorrTable(c.index);

    BufferAllocator& allocator =
        options_.allocator != nullptr ? *options_.allocator : BufferAllocator::Heap();
    int failures = 0;
    const auto make = [&failures, &allocator](AlignedBuffer<float>& buffer, size_t floats) {
        if (buffer.size() == floats) return;
        if (!buffer.Allocate(floats, allocator)) ++failures;
    };
    make(t.window_iq, n_floats);
    make(t.time_buffer, time_floats);
    make(t.frame, n_floats);
    make(t.spectrum, n_floats);
    for (size_t k = 0; k < t.part_frame.size(); ++k) {
        make(t.part_frame[k], n_floats);
        make(t.part_spectrum[k], n_floats);
    }
    if (!t.detectors.Ready()) {
        if (t.detectors.Allocate(c.bin_count, ThreadedTileRowsFor(c), allocator)) {
            t.detectors.SetTileRows(workers_ != nullptr && workers_->threads() > 1
                                        ? ThreadedTileRowsFor(c)
                                        : TileRowsFor(c));
        } else {
            ++failures;
        }
    }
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
    // No results and no overflow left from an earlier run.
    ring_.Empty();
    status_.Clear(kRingOverflow);
    // Settling and arming lengths for the current sample rate.
    settle_samples_ = SettleSamplesFor(sample_rate_hz_);
    arm_samples_ = ArmSamplesFor(sample_rate_hz_);
    // The meters start from the linear value that reads -30 dB once the table's LevelOffset
    // is applied.
    const double level_offset_db =
        tables_in_.params != nullptr ? static_cast<double>(tables_in_.params->LevelOffset) : 0.0;
    init_level_ = std::pow(10.0, (-30.0 - level_offset_db) / 20.0);
    // Tables, buffers and plans.
    measurement_ready_ = false;
    for (auto& tables : tables_) tables->ready = MakeTables(*tables);
    // Meter filters and quasi-peak coefficients of every configuration.
    const std::array<QpCoefficients, 3> qp =
        ComputeQpCoefficients(low_sample_rate_hz_, high_sample_rate_hz_);
    for (int c = 0; c < kConfigCount; ++c) {
        ConfigTables& t = Tables(c);
        t.meters.Reset(kMeterTaps[static_cast<size_t>(c)], init_level_);
        t.qp = qp[static_cast<size_t>(c)];
    }
    ResetDetectorState();
    if (!scope_.Init(options_.plan_effort)) console_.Printf("Not Enough Mem!\n");
    // Acquisition starts stopped, with no band and no configuration; the first blocks after
    // a start are skipped.
    assembly_.StartupSkip();
    SetAcquisitionStopped(true);
    BandIndex = -1;
    fft_config_ = -1;
}

bool EngineState::CreateWorkerPools() {
    if (workers_ != nullptr) return true;
    int threads = options_.frame_threads;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, kMaxFrameThreads);
    workers_ = std::make_unique<FrameWorkers>(threads);
    // The tiles for the threads there are; no measurement runs yet, so every tile is empty.
    for (auto& t : tables_) {
        if (t->detectors.Ready()) {
            t->detectors.SetTileRows(workers_->threads() > 1 ? ThreadedTileRowsFor(t->config)
                                                             : TileRowsFor(t->config));
        }
    }
    return true;
}

void EngineState::DestroyWorkerPools() {
    workers_.reset();
    for (auto& t : tables_) {
        if (t->detectors.Ready()) t->detectors.SetTileRows(TileRowsFor(t->config));
    }
}

void EngineState::Reconfigure(int32_t fft_config) {
    measurement_ready_ = false;
    assembly_.Reconfigured();
    if (fft_config < 0 || fft_config >= kConfigCount || !Tables(fft_config).ready) {
        // -1 is what the sweep-table commands ask for; anything else is a refusal.
        configuration_refused_ = fft_config >= 0;
        fft_config_ = -1;
        // A refusal ends the run with SweepDone (which also suspends the frame assembly of
        // the measuring modes): a client waiting for results learns that none will come,
        // instead of waiting for good; the records missing from the sweep tell it that the
        // run was not measured.
        if (configuration_refused_) Status().Set(kSweepDone);
        return;
    }
    // The configuration's sample rate and the lengths that follow from it.
    fft_config_ = fft_config;
    ConfigTables& t = Tables(fft_config);
    const AnalysisConfig& c = t.config;
    sample_rate_hz_ = c.low_rate ? low_sample_rate_hz_ : high_sample_rate_hz_;
    settle_samples_ = SettleSamplesFor(sample_rate_hz_);
    arm_samples_ = ArmSamplesFor(sample_rate_hz_);
    ResultCounter = 0;
    // The frame count is all the measurement time sets: no buffer depends on it.
    frames_per_measurement_ =
        FramesPerMeasurementFor(settings_.MeasTime, sample_rate_hz_, c.frame_step);
    t.meters.Reset(kMeterTaps[static_cast<size_t>(fft_config)], init_level_);
    // The RMS detectors integrate over chunks of frames.
    rms_chunk_len_ = RmsChunkLenFor(sample_rate_hz_, c.frame_step, c.rms_divisor);
    rms_chunk_count_ = rms_chunk_len_ > 0 ? frames_per_measurement_ / rms_chunk_len_ : 0;
    // The detectors of this configuration, for the new sizes and mask.
    DetectorParams params;
    params.mask = settings_.DetectorMask;
    params.frames = frames_per_measurement_;
    params.rms_chunk_len = rms_chunk_len_;
    params.rms_chunk_count = rms_chunk_count_;
    params.start_level = init_level_;
    params.qp = t.qp;
    params.taps = kMeterTaps[static_cast<size_t>(fft_config)];
    params.meters = &t.meters;
    params.results = {PeakLin.data(), QpLin.data(), AvLin.data(), RmsLin.data(), RmsAvLin.data()};
    t.detectors.Configure(params, options_.isa.value_or(BestDetectorIsa()));
    configuration_refused_ = false;
    measurement_ready_ = true;
}

void EngineState::MeasurementRestart() {
    assembly_.Restart(arm_samples_, settle_samples_);
    ResetDetectorState();
}

void EngineState::FlushDetectors() {
    ConfigTables* t = ActiveTables();
    if (t == nullptr || !measurement_ready_) return;
    StreamingDetectors& detectors = t->detectors;
    if (detectors.RowsInTile() == 0) return;
    const int32_t blocks = detectors.BlockCount();
    const int parts =
        workers_ != nullptr && blocks > 1 ? std::min(workers_->threads(), int{blocks}) : 1;
    if (parts > 1) {
        // Each thread takes whole blocks of bins: their lane states never meet.
        workers_->Run([&](int part) {
            if (part >= parts) return;
            detectors.AdvanceBlocks(blocks * part / parts, blocks * (part + 1) / parts);
        });
    } else {
        detectors.AdvanceBlocks(0, blocks);
    }
    detectors.CommitRows();
}

void EngineState::FinishDetectors() {
    if (ConfigTables* t = ActiveTables(); t != nullptr && measurement_ready_) t->detectors.Finish();
}

void EngineState::ResetDetectorState() {
    const auto level = static_cast<float>(init_level_);
    for (auto* results : {&PeakLin, &QpLin, &AvLin, &RmsLin, &RmsAvLin}) results->fill(level);
    if (fft_config_ >= 0) {
        Tables(fft_config_).meters.Reset(kMeterTaps[static_cast<size_t>(fft_config_)], init_level_);
    }
}

void EngineState::SelectCalTable(int32_t applied_attenuation_db) {
    if (settings_.CalBypass != 0 || tables_in_.cal_tables == nullptr) {
        std::fill(working_cal_table_.begin(), working_cal_table_.end(), 0.0f);
        return;
    }
    const store::CalTable& table =
        (*tables_in_.cal_tables)[store::CalTableForAttenuation(applied_attenuation_db)];
    std::copy_n(table.Values().begin(), std::min(table.Values().size(), working_cal_table_.size()),
                working_cal_table_.begin());
}

LevelConversion EngineState::LevelConversionAt(uint64_t freq_hz, bool with_cal_table) const {
    LevelConversion conversion;
    conversion.bin_count = fft_config_ >= 0 ? Tables(fft_config_).config.bin_count : kMaxBinCount;
    if (tables_in_.params != nullptr) conversion.level_offset_db = tables_in_.params->LevelOffset;
    if (tables_in_.freq_plan != nullptr) {
        const int32_t row = hardware::FindFreqRow(*tables_in_.freq_plan, freq_hz);
        if (row >= 0) {
            const store::FreqPlanRecord& record =
                tables_in_.freq_plan->rows[static_cast<size_t>(row)];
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
    return fft_config_ >= 0 ? Tables(fft_config_).detectors.bytes() : 0;
}

}  // namespace zum::engine
