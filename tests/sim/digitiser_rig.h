// A simulated digitiser on a scene and a front end of the test's own, with the test's own
// packet encoder, a sink that keeps what the blocks carried, and the measurement engine's way
// of reading a level. Shared by the digitiser's signal and pacing tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "sim/receiver_constants.h"
#include "sim/sim_digitiser.h"

namespace zum::sim::rig {

using Complex = std::complex<double>;
using namespace std::chrono_literals;

constexpr size_t kBlock = hardware::kSamplesPerBlock;
constexpr double kHighRate = 6.144e6;
constexpr double kLowRate = 192.0e3;
constexpr auto kWait = 60s;  // generous: the machine may be slow

// --- Packets, written from the packet table (the test's own encoder). -------------------

inline std::vector<uint8_t> Packet(uint8_t mode0, uint8_t s2, uint8_t s3, uint8_t s4,
                                   std::vector<uint8_t> data) {
    std::vector<uint8_t> p = {mode0, 0x00, s2, s3, s4, static_cast<uint8_t>(data.size())};
    for (const uint8_t byte : data) p.push_back(byte);
    return p;
}
inline std::vector<uint8_t> Be32(uint32_t v) {
    std::vector<uint8_t> b(4);
    StoreBe32(b.data(), v);
    return b;
}
inline std::vector<uint8_t> Begin(uint8_t mode0 = 0x01) {
    return Packet(mode0, 0x00, 0x00, 0x04, {});
}
inline std::vector<uint8_t> End(uint8_t mode0 = 0x01) {
    return Packet(mode0, 0x00, 0x00, 0x08, {});
}
inline std::vector<uint8_t> PathPacket(bool conversion, uint8_t path_code = 3) {
    return Packet(0x01, 0x02, 0x00, 0x80,
                  {0x00, 0x07, path_code, static_cast<uint8_t>(conversion ? 0x0C : 0x08)});
}
// `band` 0..6 switches that HF filter in; -1 none (the conversion path's form).
inline std::vector<uint8_t> FilterPacket(int band, int attenuator_code, uint8_t mode0 = 0x01) {
    uint32_t w = static_cast<uint32_t>(attenuator_code) << 28;
    if (band >= 0) w |= 0x0C000000u | (0x00010000u << band);
    std::vector<uint8_t> data(4);
    StoreLe32(data.data(), w);
    return Packet(mode0, 0x04, 0x00, 0x80, data);
}
inline uint32_t NcoWord(double freq_hz, double clock_hz) {
    return static_cast<uint32_t>(std::trunc(4294967296.0 * freq_hz / clock_hz + 0.5));
}
inline std::vector<uint8_t> NcoPacket(uint32_t word, uint8_t mode0 = 0x01) {
    return Packet(mode0, 0x20, 0x00, 0x00, Be32(word));
}
inline std::vector<uint8_t> SampleRatePacket(int32_t index) {
    return Packet(0x01, 0x80, 0x00, 0x00, Be32(static_cast<uint32_t>(index)));
}
inline std::vector<uint8_t> InitialPacket() {
    return Packet(0x00, 0x00, 0x01, 0x50,
                  {0x05, 0x04, 0,    0,    0,    0,    0x05, 0x00, 0x02, 0x00, 0x00,
                   0x02, 0x04, 0x01, 0x00, 0x00, 0x04, 0x03, 0x02, 0x00, 0x00});
}
inline std::vector<uint8_t> TrackingPacket(uint32_t word, uint16_t amplitude) {
    std::vector<uint8_t> data = {0x05, 0x04};
    const auto w = Be32(word);
    data.insert(data.end(), w.begin(), w.end());
    data.insert(data.end(), {0x03, 0x02, static_cast<uint8_t>(amplitude >> 8),
                             static_cast<uint8_t>(amplitude)});
    return Packet(0x01, 0x00, 0x01, 0x10, data);
}

// --- A front end whose converter is set directly. ---------------------------------------

// The converter programmed for a first LO on the 1 MHz grid (R = 10, prescaler 16/17), the
// 80-160 MHz preselector section with the preamplifier bypassed, and its outputs on.
inline FrontEndAnalogState ConverterAt(double first_lo_hz, uint8_t port0 = 0xAA,
                                       uint8_t port1 = 0x60, bool positive_polarity = true) {
    const auto n = static_cast<uint32_t>(first_lo_hz / 1.0e6);
    FrontEndAnalogState s;
    s.device_open = true;
    s.synth_reference_latch = 10u << 2;
    s.synth_n_latch = ((n / 16) << 8) | ((n % 16) << 2) | 1u;
    s.synth_function_latch = 2u | (positive_polarity ? 0x80u : 0u) | (1u << 4) | (1u << 22);
    s.synth_latches_written = 0x07;
    s.synth_latch_count = 3;
    s.expander_outputs = port0;
    s.expander_port1_outputs = port1;
    return s;
}

class FakeFrontEnd final : public FrontEndStateSource {
  public:
    FrontEndAnalogState Snapshot() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void Set(const FrontEndAnalogState& state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }

  private:
    mutable std::mutex mutex_;
    FrontEndAnalogState state_;
};

// --- Receiving blocks. ------------------------------------------------------------------

class BlockCapture final : public hardware::SampleBlockSink {
  public:
    void OnSampleBlock(int count, int status, int, const float* samples,
                       const uint8_t* markers) override {
        size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = blocks_;
        }
        if (stall_first_ != 0ms && index == 0) std::this_thread::sleep_for(stall_first_);
        if (on_block_) on_block_(index);  // from inside the callback, as the engine does
        std::lock_guard lock(mutex_);
        EXPECT_EQ(count, static_cast<int>(kBlock));
        last_status_ = status;
        statuses_.push_back(status);
        if (keep_samples_) {
            std::vector<Complex>& kept = samples_.emplace_back(kBlock);
            for (size_t i = 0; i < kBlock; ++i) kept[i] = {samples[2 * i], samples[2 * i + 1]};
        }
        std::vector<size_t> marked;
        for (size_t i = 0; i < kBlock; ++i)
            if ((markers[i] & 1) != 0) marked.push_back(i);
        marker_positions_.push_back(marked);
        if (!marked.empty() && marked_block_.empty()) {
            marked_block_.resize(kBlock);
            for (size_t i = 0; i < kBlock; ++i)
                marked_block_[i] = {samples[2 * i], samples[2 * i + 1]};
        }
        ++blocks_;
        changed_.notify_all();
    }

    // The first block that carried a marker.
    std::vector<Complex> WaitForMarkedBlock() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kWait, [this] { return !marked_block_.empty(); }));
        return marked_block_;
    }
    bool WaitForBlocks(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return blocks_ >= count; });
    }
    std::vector<std::vector<size_t>> MarkerPositions() const {
        std::lock_guard lock(mutex_);
        return marker_positions_;
    }
    size_t Blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    // The status argument of the latest callback.
    int LastStatus() const {
        std::lock_guard lock(mutex_);
        return last_status_;
    }
    // The status argument of every callback so far.
    std::vector<int> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // Keeps the samples of every block (set before streaming); Samples(i) is block i's.
    void KeepSamples() { keep_samples_ = true; }
    std::vector<Complex> Samples(size_t block) const {
        std::lock_guard lock(mutex_);
        return block < samples_.size() ? samples_[block] : std::vector<Complex>{};
    }
    void StallFirstBlock(std::chrono::milliseconds stall) { stall_first_ = stall; }
    // Runs `hook` (with the block's index) inside every callback; set before streaming.
    void OnBlock(std::function<void(size_t)> hook) { on_block_ = std::move(hook); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::milliseconds stall_first_{0};
    std::function<void(size_t)> on_block_;
    bool keep_samples_ = false;
    size_t blocks_ = 0;
    int last_status_ = 0;
    std::vector<int> statuses_;
    std::vector<std::vector<Complex>> samples_;
    std::vector<std::vector<size_t>> marker_positions_;
    std::vector<Complex> marked_block_;
};

// A digitiser on its own scene and front end, with helpers to tune it.
struct Rig {
    explicit Rig(SceneDescription description = {}, SimDigitiserOptions options = {.paced = false})
        : scene(std::move(description)),
          digitiser(SimDigitiserIdentity{}, options, &scene, &front_end) {
        digitiser.SetCallbackTesk(&capture);
        EXPECT_TRUE(digitiser.OpenHW());
    }
    ~Rig() { digitiser.StopHW(); }

    void Send(const std::vector<uint8_t>& packet) {
        std::vector<uint8_t> bytes = packet;
        int32_t length = static_cast<int32_t>(bytes.size());
        EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoPacket, bytes.data(), &length), 1);
    }
    void Code(int code, uint8_t byte) {
        int32_t length = 0;
        digitiser.Cmd_ExtIO(code, &byte, &length);
    }
    uint32_t ReadStatus() {
        uint8_t word[4] = {};
        int32_t length = 0;
        EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoStatus, word, &length), 1);
        EXPECT_EQ(length, 4);
        return LoadLe32(word);
    }
    // Direct sampling at `tuning_hz`: its HF filter, the attenuator, ADC clock index 0.
    void TuneHf(double tuning_hz, int attenuator_code = 3, int band = -2) {
        if (band == -2) band = tuning_hz < 150.0e3 ? 0 : static_cast<int>(tuning_hz / 5.0e6) + 1;
        Send(FilterPacket(band, attenuator_code));
        Send(SampleRatePacket(0));
        Send(NcoPacket(NcoWord(tuning_hz, 122.88e6)));
    }
    // The conversion path at a plan frequency `tuning_hz`: first LO 400 MHz above it, the NCO
    // at the 21.4 MHz IF on ADC clock index 1, I and Q exchanged.
    void TuneVhf(double tuning_hz, int attenuator_code = 3, bool swap_iq = true) {
        front_end.Set(ConverterAt(tuning_hz + 400.0e6));
        Send(PathPacket(true));
        Send(FilterPacket(-1, attenuator_code));
        Send(SampleRatePacket(1));
        Send(NcoPacket(NcoWord(21.4e6, 110.592e6)));
        Code(hardware::kExtIoSwapIq, swap_iq ? 1 : 0);
    }
    // Ends the update, streams, and returns the first block with the new settings.
    std::vector<Complex> Capture() {
        Send(Begin());
        Send(End());
        EXPECT_EQ(digitiser.StartHW(0), static_cast<int>(kBlock));
        std::vector<Complex> block = capture.WaitForMarkedBlock();
        digitiser.StopHW();
        return block;
    }

    Scene scene;
    FakeFrontEnd front_end;
    SimDigitiser digitiser;
    BlockCapture capture;
};

inline SceneDescription WithTone(double freq_hz, double level_dbuv, bool receiver_noise = true) {
    SceneDescription scene;
    scene.receiver_noise = receiver_noise;
    scene.tones.push_back({.freq_hz = freq_hz, .level_dbuv = level_dbuv});
    return scene;
}

// |complex amplitude| of the exponential at `freq_hz`.
inline double AmplitudeAt(const std::vector<Complex>& z, double freq_hz,
                          double rate_hz = kHighRate) {
    Complex sum = 0.0;
    for (size_t n = 0; n < z.size(); ++n)
        sum += z[n] * std::polar(1.0, -2.0 * std::numbers::pi * freq_hz * n / rate_hz);
    return std::abs(sum) / static_cast<double>(z.size());
}
inline double Dbuv(double amplitude) {
    return 20.0 * std::log10(amplitude) + kFullScaleLevelDbuv;
}

// The measurement engine's reading of bin `bin` of the frame z[first .. first + N - 1]: its
// Gaussian window (standard deviation sigma, centre N/2 - 1.5, sum 1), an unscaled FFT bin,
// 20 log10 of the magnitude plus the default database's level offset.
inline double EngineReadingDbuv(const std::vector<Complex>& z, size_t first, size_t n, double sigma,
                                int bin) {
    const double centre = n / 2.0 - 1.5;
    std::vector<double> w(n);
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        w[k] = std::exp(-0.5 * std::pow((k - centre) / sigma, 2));
        sum += w[k];
    }
    Complex x = 0.0;
    for (size_t k = 0; k < n; ++k)
        x += z[first + k] * (w[k] / sum) *
             std::polar(1.0, -2.0 * std::numbers::pi * bin * static_cast<double>(k) / n);
    return Dbuv(std::abs(x));
}

}  // namespace zum::sim::rig
