// A receiver-control bench for tests: the record control, preselector, tracking generator
// and NCO/sampling control wired to the simulated digitiser, a fake engine, and recording
// stand-ins for the auxiliary controller, the outside generator and the waits.
//
// Events() gives everything the operations did, in order, as short texts:
//   "SetRu3D 01 00 00 00 04 00"   a code 19 packet, its bytes in hex
//   "gain 01"                     code 29 with its byte
//   "ExtIO 17 00"                 any other Cmd_ExtIO code with the bytes the digitiser kept
//   "aux 0A"                      frame type 3 to the auxiliary controller
//   "generator 100000000"         the outside generator set to a frequency in Hz
//   "generator output 100000000"  the outside generator's output switched to a frequency
//   "sleep 300"                   a fixed wait in ms
// so a test can compare a whole exchange byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "hardware/engine_hooks.h"
#include "hardware/nco_sampling.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "hardware/tracking_generator.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "sim/sim_digitiser.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::hardware::testing {

inline std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    char byte[4];
    for (const uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

class FakeEngineHooks : public EngineHooks {
  public:
    bool stopped = false;
    int32_t fft_config = -1;
    int32_t band_index = -1;
    int init_calls = 0;
    int restarts = 0;
    std::vector<int32_t> cal_tables_selected;
    std::vector<int32_t> reconfigurations;  // the FftConfig of each Reconfigure

    bool AcquisitionStopped() const override { return stopped; }
    int32_t FftConfig() const override { return fft_config; }
    int32_t CurrentBandIndex() const override { return band_index; }
    void InitEngineState() override { ++init_calls; }
    void MeasurementRestart() override { ++restarts; }
    void SelectCalTable(int32_t applied_attenuation_db) override {
        cal_tables_selected.push_back(applied_attenuation_db);
    }
    void SetBandIndex(int32_t band) override { band_index = band; }
    void Reconfigure(int32_t config) override {
        fft_config = config;
        reconfigurations.push_back(config);
    }
};

// Events that do not pass through the digitiser, each tagged with the number of digitiser
// calls made before it, so Events() can put them in their place.
class OutsideEventLog {
  public:
    explicit OutsideEventLog(const sim::SimDigitiser& digitiser) : digitiser_(digitiser) {}
    struct Entry {
        size_t digitiser_calls_before;
        std::string text;
    };
    void Add(std::string text) { entries.push_back({digitiser_.Calls().size(), std::move(text)}); }
    std::vector<Entry> entries;

  private:
    const sim::SimDigitiser& digitiser_;
};

class RecordingAuxSink : public AuxTrackingSink {
  public:
    explicit RecordingAuxSink(OutsideEventLog& log) : log_(log) {}
    bool SendTrackingByte(uint8_t tracking_byte) override {
        uint8_t byte[1] = {tracking_byte};
        log_.Add("aux " + Hex(byte));
        return true;
    }

  private:
    OutsideEventLog& log_;
};

class RecordingGeneratorLink : public OutsideGeneratorLink {
  public:
    explicit RecordingGeneratorLink(OutsideEventLog& log) : log_(log) {}
    void GenSetFrequencyLevel(uint64_t freq_hz) override {
        log_.Add("generator " + std::to_string(freq_hz));
    }
    void GenSetOutput(uint64_t freq_hz, uint64_t) override {
        log_.Add("generator output " + std::to_string(freq_hz));
    }

  private:
    OutsideEventLog& log_;
};

class RecordingSleeper : public platform::Sleeper {
  public:
    explicit RecordingSleeper(OutsideEventLog& log) : log_(log) {}
    void SleepMs(uint32_t duration_ms) override {
        log_.Add("sleep " + std::to_string(duration_ms));
    }

  private:
    OutsideEventLog& log_;
};

class ReceiverControlTest : public ::testing::Test {
  protected:
    // Everything done so far, in order (see the file comment).
    std::vector<std::string> Events() const {
        std::vector<std::string> events;
        const std::vector<sim::SimDigitiserCall> calls = digitiser.Calls();
        size_t next_outside = 0;
        const auto outside_until = [&](size_t calls_before) {
            while (next_outside < log.entries.size() &&
                   log.entries[next_outside].digitiser_calls_before <= calls_before) {
                events.push_back(log.entries[next_outside++].text);
            }
        };
        for (size_t i = 0; i < calls.size(); ++i) {
            outside_until(i);
            const sim::SimDigitiserCall& call = calls[i];
            if (call.code == kExtIoPacket) {
                events.push_back("SetRu3D " + Hex(call.bytes));
            } else if (call.code == kExtIoGain) {
                events.push_back("gain " + Hex(call.bytes));
            } else {
                events.push_back("ExtIO " + std::to_string(call.code) + " " + Hex(call.bytes));
            }
        }
        outside_until(calls.size());
        return events;
    }
    void ClearEvents() {
        digitiser.ClearCalls();
        log.entries.clear();
    }

    platform::Console console{platform::Console::Mode::kCapture};
    sim::SimDigitiser digitiser;
    FakeEngineHooks engine;
    OutsideEventLog log{digitiser};
    RecordingAuxSink aux{log};
    RecordingGeneratorLink generator{log};
    RecordingSleeper sleeper{log};

    store::GeneralParams params;
    store::FilterDacTable filter_dacs;
    store::TrackingCalTable tracking_cal;
    store::SamplingFreqRanges sampling_ranges;

    RecordControl record{digitiser, aux, engine, sleeper, console};
    Preselector preselector{record, digitiser, engine, params, filter_dacs};
    TrackingGenerator tracking{record, generator, tracking_cal, console};
    NcoSampling nco{record, engine, sampling_ranges, sleeper};
};

}  // namespace zum::hardware::testing
