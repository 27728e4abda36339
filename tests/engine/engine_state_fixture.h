// A bench for the engine state tests: the real engine state, block callback, hardware status
// check, record control and preselector, wired to a recording digitiser that answers the
// status call as a test tells it, with settings tables the test can fill.
//
// Blocks are driven straight into OnSampleBlock on the test's thread: no digitiser thread.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <numbers>
#include <vector>

#include "common/byte_order.h"
#include "engine/block_callback.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "engine/measurement_completion.h"
#include "hardware/acquisition_driver.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::engine::testing {

inline constexpr float kLowRate = 192000.0f;
inline constexpr float kHighRate = 6144000.0f;

// The digitiser as the engine sees it: every Cmd_ExtIO call recorded; code 2 answered from a
// queue of scripted answers (a clean status of 4 bytes once the queue is empty).
class RecordingDigitiser final : public hardware::AcquisitionDriver {
  public:
    struct StatusAnswer {
        bool ok = true;
        int32_t length = 4;
        uint32_t word = 0;
    };
    struct Call {
        int code;
        std::vector<uint8_t> bytes;  // code 19: the packet
    };

    bool InitHW(char*, char*, int*) override { return false; }
    void SetCallbackTesk(hardware::SampleBlockSink*) override {}
    bool OpenHW() override { return true; }
    int StartHW(long) override { return hardware::kSamplesPerBlock; }
    void StopHW() override {}
    void CloseHW() override {}
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override {
        Call call{code, {}};
        if (code == hardware::kExtIoPacket && buffer != nullptr && length != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            call.bytes.assign(bytes, bytes + *length);
        }
        calls.push_back(call);
        if (on_call) on_call(code);
        if (code == hardware::kExtIoStatus) {
            StatusAnswer answer;
            if (!status_answers.empty()) {
                answer = status_answers.front();
                status_answers.pop_front();
            }
            if (answer.ok) StoreLe32(static_cast<uint8_t*>(buffer), answer.word);
            *length = answer.length;
            return answer.ok ? 1 : 0;
        }
        if (length != nullptr) *length = 0;
        return 1;
    }

    // The codes called, in order.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const Call& c : calls) codes.push_back(c.code);
        return codes;
    }
    int Count(int code) const {
        int n = 0;
        for (const Call& c : calls) n += c.code == code ? 1 : 0;
        return n;
    }
    // Selector bytes 2..4 of every packet sent, as one number (0x000004 begin, 0x000008 end).
    std::vector<uint32_t> PacketSelectors() const {
        std::vector<uint32_t> selectors;
        for (const Call& c : calls) {
            if (c.code == hardware::kExtIoPacket && c.bytes.size() >= 6) {
                selectors.push_back((uint32_t{c.bytes[2]} << 16) | (uint32_t{c.bytes[3]} << 8) |
                                    c.bytes[4]);
            }
        }
        return selectors;
    }

    std::vector<Call> calls;
    std::deque<StatusAnswer> status_answers;
    std::function<void(int code)> on_call;  // runs at each call, before it is answered
};

inline constexpr uint32_t kBeginSelector = 0x000004;
inline constexpr uint32_t kEndSelector = 0x000008;

class NullAuxSink final : public hardware::AuxTrackingSink {
  public:
    bool SendTrackingByte(uint8_t) override { return true; }
};

// Completion steps that count their calls and run what a test gives them.
class RecordingCompletion final : public MeasurementCompletion {
  public:
    void CompleteSweepMeasurement() override { Done(3); }
    void CompleteCalMeasurement() override { Done(5); }
    void CompleteFixedListMeasurement() override { Done(6); }

    int count = 0;
    std::vector<int> kinds;  // 3 sweep, 5 calibration, 6 fixed list
    std::function<void()> step;

  private:
    void Done(int kind) {
        ++count;
        kinds.push_back(kind);
        if (step) step();
    }
};

// One block of samples and markers.
struct Block {
    std::vector<float> iq = std::vector<float>(2 * kBlockSamples, 0.0f);
    std::vector<uint8_t> markers = std::vector<uint8_t>(kBlockSamples, 0);

    // Reproducible noise-like samples, different for each seed.
    static Block Noise(uint32_t seed) {
        Block block;
        uint32_t state = seed * 2654435761u + 12345u;
        for (float& v : block.iq) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
        return block;
    }
    Block& MarkAt(int32_t p) {
        markers[static_cast<size_t>(p)] = 1;
        return *this;
    }
    std::complex<float> At(int32_t p) const {
        return {iq[2 * static_cast<size_t>(p)], iq[2 * static_cast<size_t>(p) + 1]};
    }
};

// Allocations above `limit_bytes` fail.
class LimitedAllocator final : public BufferAllocator {
  public:
    explicit LimitedAllocator(size_t limit) : limit_bytes(limit) {}
    void* Allocate(size_t bytes) override {
        return bytes > limit_bytes ? nullptr : BufferAllocator::Allocate(bytes);
    }
    size_t limit_bytes;
};

struct EngineRig {
    // The engine reads the rig's own tables, or `tables` when given (they must outlive it).
    explicit EngineRig(EngineOptions options = {}, const EngineTables* tables = nullptr)
        : engine(console, sleeper,
                 tables != nullptr ? *tables : EngineTables{&params, &freq_plan, &cal_tables},
                 std::move(options)) {
        engine.SetSampleRates(kLowRate, kHighRate);
        engine.InitEngineState();
        callback.SetCompletion(&completion);
    }

    // The engine measuring in `mode` in configuration `config` with `meas_time_ms`: the
    // acquisition running past its start-up skip, the configuration in force and a fresh
    // measurement (awaiting a sync marker, arming and settling countdowns loaded).
    void Measure(uint8_t mode, int config, uint16_t meas_time_ms) {
        MeasurementSettings settings = engine.Settings();
        settings.MeasTime = meas_time_ms;
        settings.OperatingMode = mode;
        engine.ApplyMeasurementSettings(settings);
        engine.Reconfigure(config);
        ASSERT_TRUE(engine.MeasurementReady());
        engine.SetAcquisitionStopped(false);
        // The start-up skip run out, as after its six blocks.
        while (engine.Assembly().StepStartupSkip() != FrameAssembly::SkipStep::kNone) {
        }
        engine.MeasurementRestart();
    }
    // As Measure, with no arming and settling: the first marker starts the frames.
    void MeasureAtOnce(uint8_t mode, int config, uint16_t meas_time_ms) {
        Measure(mode, config, meas_time_ms);
        engine.Assembly().Restart(0, 0);
    }
    // The detector mask (it reaches the detectors at the next Reconfigure).
    void SetMask(uint16_t mask) {
        MeasurementSettings settings = engine.Settings();
        settings.DetectorMask = mask;
        engine.ApplyMeasurementSettings(settings);
    }

    void Feed(const Block& block, int status = 0) {
        callback.OnSampleBlock(kBlockSamples, status, 0, block.iq.data(), block.markers.data());
    }

    // The complex samples of configuration `config`'s TimeBuffer.
    std::complex<float> TimeSample(int config, int32_t index) {
        const float* t = engine.Tables(config).time_buffer.data();
        return {t[2 * static_cast<size_t>(index)], t[2 * static_cast<size_t>(index) + 1]};
    }

    platform::Console console{platform::Console::Mode::kCapture};
    platform::InstantSleeper sleeper;
    store::GeneralParams params;
    store::FreqPlanTable freq_plan;
    store::FilterDacTable filter_dacs;
    store::CalTableSet cal_tables;
    RecordingDigitiser driver;
    NullAuxSink aux;
    EngineState engine;
    hardware::RecordControl record{driver, aux, engine, sleeper, console};
    hardware::Preselector preselector{record, driver, engine, params, filter_dacs};
    HardwareStatusCheck status_check{engine, driver, record, preselector, console};
    AnnotatedMutex EngineMutex;
    BlockCallback callback{engine, EngineMutex, driver, record, status_check};
    RecordingCompletion completion;
};

// The magnitudes of the frame that starts at `start` of `samples`, computed plainly: the
// window times the samples, a direct DFT in double precision, the modulus per bin.
inline std::vector<double> ReferenceMagnitudes(const std::vector<std::complex<float>>& samples,
                                               size_t start, const std::vector<float>& window) {
    const size_t n = window.size();
    std::vector<std::complex<double>> x(n);
    for (size_t k = 0; k < n; ++k) {
        x[k] = std::complex<double>(samples[start + k]) * static_cast<double>(window[k]);
    }
    std::vector<double> magnitudes(n);
    for (size_t bin = 0; bin < n; ++bin) {
        std::complex<double> sum = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((bin * k) % n) /
                                 static_cast<double>(n);
            sum += x[k] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        magnitudes[bin] = std::abs(sum);
    }
    return magnitudes;
}

}  // namespace zum::engine::testing
