// The hardware commands against the receiver control on the recording simulated digitiser:
// what each sends, its reply and console line, the order of reply and effect, EngineMutex
// held around every send and released for the reply, the NCO offset round trip, requests
// too short for their parameters, and the frequency word.
#include "commands/hardware_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "commands/fake_peer.h"
#include "common/byte_order.h"
#include "hardware/receiver_control_fixture.h"

namespace zum::commands {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Whether a thread other than the caller's holds `mutex` now (a try from another thread,
// since trying a std::mutex the caller may hold itself is not allowed).
bool HeldByAnotherThread(std::mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock()) return true;
                          mutex.unlock();
                          return false;
                      })
        .get();
}

// The digitiser as the handlers reach it, noting for every call whether EngineMutex was
// held.
class ProbingDriver final : public hardware::AcquisitionDriver {
  public:
    ProbingDriver(sim::SimDigitiser& digitiser, std::mutex& engine_mutex)
        : digitiser_(digitiser), engine_mutex_(engine_mutex) {}
    bool InitHW(char* name, char* model, int* format) override {
        return digitiser_.InitHW(name, model, format);
    }
    void SetCallbackTesk(hardware::SampleBlockSink* sink) override {
        digitiser_.SetCallbackTesk(sink);
    }
    bool OpenHW() override { return digitiser_.OpenHW(); }
    int StartHW(long frequency) override { return digitiser_.StartHW(frequency); }
    void StopHW() override { digitiser_.StopHW(); }
    void CloseHW() override { digitiser_.CloseHW(); }
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override {
        calls_without_lock += HeldByAnotherThread(engine_mutex_) ? 0 : 1;
        return digitiser_.Cmd_ExtIO(code, buffer, length);
    }
    int calls_without_lock = 0;

  private:
    sim::SimDigitiser& digitiser_;
    std::mutex& engine_mutex_;
};

// Records, with each reply, what had happened by then.
class ProbingPeer final : public testing::FakePeer {
  public:
    ProbingPeer(const sim::SimDigitiser& digitiser, const platform::Console& console,
                std::mutex& engine_mutex)
        : digitiser_(digitiser), console_(console), engine_mutex_(engine_mutex) {}
    int SendReply(uint32_t code, std::span<const uint8_t> payload) override {
        driver_calls_before_reply = digitiser_.Calls().size();
        console_before_reply = console_.Captured();
        lock_held_at_reply = HeldByAnotherThread(engine_mutex_);
        return FakePeer::SendReply(code, payload);
    }
    size_t driver_calls_before_reply = 0;
    std::string console_before_reply;
    bool lock_held_at_reply = false;

  private:
    const sim::SimDigitiser& digitiser_;
    const platform::Console& console_;
    std::mutex& engine_mutex_;
};

// The handlers over the fixture's receiver control, with the record as after an HF tuning.
class HardwareCommandsTest : public hardware::testing::ReceiverControlTest {
  protected:
    HardwareCommandsTest() {
        ReceiverRecordSetUp();
        tracking_cal = {{1000000, 90.0f, 0x2000}, {10000000, 89.0f, 0x2000}};
    }
    void ReceiverRecordSetUp() {
        // As after an HF tuning to 5 MHz at a 10 MHz ADC clock.
        hardware::ReceiverRecord& current = record.Current();
        current.SetPacketModeWord(hardware::kModeTuned);
        current.SetRequestedFreq(5000000);
        current.SetTuningFreq(5000000);
        current.SetAdcSampFreq(10000000);
        nco.BuildNcoPacket(5000000.0);
        record.CopyCurrentToSent();
    }

    // Runs `handler` on `payload` from the main slot and returns what was sent.
    std::vector<std::string> Run(void (HardwareCommands::*handler)(CommandRequest&), uint32_t code,
                                 const Bytes& payload) {
        ClearEvents();
        console.ClearCaptured();
        peer.replies.clear();
        CommandRequest request(true, peer, code, payload);
        (commands.*handler)(request);
        return Events();
    }

    static Bytes Request(std::initializer_list<Bytes> parts) {
        Bytes out = {0x2A, 0x00, 0x00, 0x00};  // tag
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    }
    static Bytes U8(uint8_t v) { return {v}; }
    static Bytes U16(uint16_t v) {
        Bytes out;
        LeWriter(out).U16(v);
        return out;
    }
    static Bytes U32(uint32_t v) {
        Bytes out;
        LeWriter(out).U32(v);
        return out;
    }
    static Bytes U64(uint64_t v) {
        Bytes out;
        LeWriter(out).U64(v);
        return out;
    }
    static Bytes I32(int32_t v) {
        Bytes out;
        LeWriter(out).I32(v);
        return out;
    }
    static Bytes F32(float v) {
        Bytes out;
        LeWriter(out).F32(v);
        return out;
    }

    std::mutex engine_mutex;
    ProbingPeer peer{digitiser, console, engine_mutex};
    HardwareCommands commands{tracking, preselector, nco, engine_mutex, console};
};

// Command 15: the DDS registers are sent at once (the amplitude cut to 14 bits), then the
// tag echo, then the line with the code as the request gave it.
TEST_F(HardwareCommandsTest, SetTrGenFreqRegSendsTheRegistersThenReplies) {
    const auto events =
        Run(&HardwareCommands::SetTrGenFreqReg, 15, Request({U64(1000000), U16(0x4123)}));
    EXPECT_THAT(events, ElementsAre("SetRu3D 01 00 00 01 10 0A 05 04 00 B1 C7 1C 03 02 01 23"));
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].code, 15u);
    EXPECT_EQ(peer.replies[0].payload, Bytes{0x2A});
    EXPECT_EQ(peer.driver_calls_before_reply, 1u);
    EXPECT_EQ(console.Captured(), "CmdSetTrGenFreqReg 1000000 16675\n");
    EXPECT_EQ(peer.console_before_reply, "");
    EXPECT_EQ(record.Current().TrackingAmplitude(), 0x0123);
    EXPECT_EQ(record.Current().TrackingFreq(), 0u);  // not changed by the registers
}

// Command 16: the generator settings from the request (frequency word with multiplier 10),
// the tracking packet from the calibration points and the tracking byte, both at once, then
// the reply and the line.
TEST_F(HardwareCommandsTest, SetTrGenFreqLevUpdatesTheGeneratorThenReplies) {
    const auto events = Run(&HardwareCommands::SetTrGenFreqLev, 16,
                            Request({U8(1), U32(0x40000000u | 100000u), F32(90.0f)}));
    EXPECT_THAT(events,
                ElementsAre("SetRu3D 01 00 00 01 10 0A 05 04 00 B1 C7 1C 03 02 20 00", "aux 0A"));
    const hardware::TrackingGeneratorSettings& settings = tracking.Settings();
    EXPECT_EQ(settings.GeneratorOn, 1);
    EXPECT_EQ(settings.GeneratorFreq, 1000000u);
    EXPECT_EQ(settings.GeneratorLevel, 90.0f);
    EXPECT_EQ(record.Current().TrackingFreq(), 1000000u);
    EXPECT_EQ(record.Current().AuxTrackingByte(), hardware::kAuxTrackingOn);
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, Bytes{0x2A});
    EXPECT_EQ(peer.driver_calls_before_reply, 1u);
    EXPECT_EQ(console.Captured(), "CmdSetTrGenFreqLev 1 1000000 90.000000\n");

    // Off: a zero packet and the tracking byte 2.
    const auto off =
        Run(&HardwareCommands::SetTrGenFreqLev, 16, Request({U8(0), U32(1000000), F32(-3.5f)}));
    EXPECT_THAT(off,
                ElementsAre("SetRu3D 01 00 00 01 10 0A 05 04 00 00 00 00 03 02 00 00", "aux 02"));
    EXPECT_EQ(console.Captured(), "CmdSetTrGenFreqLev 0 1000000 -3.500000\n");
}

// Command 30: the reply first, then the path packet (path code 0x500 for selection 2; an
// unknown selection gives path code 0).
TEST_F(HardwareCommandsTest, SelectPathRepliesThenSendsThePathPacket) {
    const auto events = Run(&HardwareCommands::SelectPath, 30, Request({U8(2)}));
    EXPECT_THAT(events, ElementsAre("SetRu3D 01 00 02 00 80 04 00 07 05 08"));
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, Bytes{0x2A});
    EXPECT_EQ(peer.driver_calls_before_reply, 0u);
    EXPECT_EQ(preselector.PathCode(), 0x500);

    EXPECT_THAT(Run(&HardwareCommands::SelectPath, 30, Request({U8(7)})),
                ElementsAre("SetRu3D 01 00 02 00 80 04 00 07 00 08"));
    EXPECT_EQ(console.Captured(), "");
}

// Command 35: the line, the reply, then the NCO packet with the record's dump.
TEST_F(HardwareCommandsTest, SetNcoPrintsRepliesThenSendsTheWord) {
    const auto events = Run(&HardwareCommands::SetNco, 35, Request({U64(2500000)}));
    EXPECT_THAT(events, ElementsAre("SetRu3D 01 00 20 00 00 04 40 00 00 00"));
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, Bytes{0x2A});
    EXPECT_EQ(peer.driver_calls_before_reply, 0u);
    EXPECT_EQ(peer.console_before_reply, "CmdSetNco 2500000\n");
    EXPECT_THAT(console.Captured(), HasSubstr("NCO Tuning Word: 0x40000000\n"));
    EXPECT_EQ(record.Current().NcoFreq(), 2500000.0);
}

// Commands 32 and 33: 0 from the start, then what was set; stored and printed before the
// reply, and nothing sent (the offset takes effect at the next tuning).
TEST_F(HardwareCommandsTest, NcoOffsetRoundTrip) {
    Run(&HardwareCommands::GetNcoOffset, 33, {});
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].code, 33u);
    EXPECT_EQ(peer.replies[0].payload, (Bytes{0, 0, 0, 0}));

    EXPECT_TRUE(Run(&HardwareCommands::SetNcoOffset, 32, Request({I32(-2500)})).empty());
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, Bytes{0x2A});
    EXPECT_EQ(peer.console_before_reply, "CmdSetNcoOffset -2500\n");
    EXPECT_EQ(nco.NcoOffsetSetting(), -2500);

    Run(&HardwareCommands::GetNcoOffset, 33, {});
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, (Bytes{0x3C, 0xF6, 0xFF, 0xFF}));
}

// Every send of every command happens under EngineMutex, and no reply is sent while it is
// held.
TEST(HardwareCommandsLockTest, SendsHoldEngineMutexRepliesDoNot) {
    std::mutex engine_mutex;
    sim::SimDigitiser digitiser;
    ProbingDriver driver(digitiser, engine_mutex);
    platform::Console console(platform::Console::Mode::kCapture);
    hardware::testing::FakeEngineHooks engine;
    hardware::testing::OutsideEventLog log(digitiser);
    hardware::testing::RecordingAuxSink aux(log);
    hardware::testing::RecordingGeneratorLink generator(log);
    platform::InstantSleeper sleeper;
    store::GeneralParams params;
    store::FilterDacTable filter_dacs;
    store::TrackingCalTable tracking_cal = {{1000000, 90.0f, 0x2000}};
    store::SamplingFreqRanges ranges;
    hardware::RecordControl record(driver, aux, engine, sleeper, console);
    hardware::Preselector preselector(record, driver, engine, params, filter_dacs);
    hardware::TrackingGenerator tracking(record, generator, tracking_cal, console);
    hardware::NcoSampling nco(record, engine, ranges, sleeper);
    HardwareCommands commands(tracking, preselector, nco, engine_mutex, console);
    ProbingPeer peer(digitiser, console, engine_mutex);

    struct Case {
        uint32_t code;
        void (HardwareCommands::*handler)(CommandRequest&);
        Bytes payload;
    };
    const Bytes tag = {0x2A, 0, 0, 0};
    const auto with = [&tag](Bytes parameters) {
        Bytes out = tag;
        out.insert(out.end(), parameters.begin(), parameters.end());
        return out;
    };
    const Case cases[] = {
        {15, &HardwareCommands::SetTrGenFreqReg, with({0x40, 0x42, 0x0F, 0, 0, 0, 0, 0, 1, 0})},
        {16, &HardwareCommands::SetTrGenFreqLev, with({1, 0x40, 0x42, 0x0F, 0, 0, 0, 0xB4, 0x42})},
        {30, &HardwareCommands::SelectPath, with({1})},
        {32, &HardwareCommands::SetNcoOffset, with({1, 0, 0, 0})},
        {33, &HardwareCommands::GetNcoOffset, {}},
        {35, &HardwareCommands::SetNco, with({0x40, 0x42, 0x0F, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        peer.replies.clear();
        const size_t calls_before = digitiser.Calls().size();
        CommandRequest request(true, peer, c.code, c.payload);
        (commands.*c.handler)(request);
        EXPECT_EQ(peer.replies.size(), 1u);
        EXPECT_FALSE(peer.lock_held_at_reply);
        if (c.code != 32 && c.code != 33) {
            EXPECT_GT(digitiser.Calls().size(), calls_before);
        }
    }
    EXPECT_EQ(driver.calls_without_lock, 0);
}

// A request shorter than its parameters has no effect and gets no reply.
TEST_F(HardwareCommandsTest, ShortRequestsAreIgnored) {
    struct Case {
        uint32_t code;
        void (HardwareCommands::*handler)(CommandRequest&);
        size_t bytes;  // one fewer than the handler reads
    };
    const Case cases[] = {
        {15, &HardwareCommands::SetTrGenFreqReg, 13}, {16, &HardwareCommands::SetTrGenFreqLev, 12},
        {30, &HardwareCommands::SelectPath, 4},       {32, &HardwareCommands::SetNcoOffset, 7},
        {35, &HardwareCommands::SetNco, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(Run(c.handler, c.code, Bytes(c.bytes, 0x01)).empty());
        EXPECT_TRUE(peer.replies.empty());
        EXPECT_EQ(console.Captured(), "");
    }
    EXPECT_EQ(nco.NcoOffsetSetting(), 0);
}

TEST_F(HardwareCommandsTest, RegisterInstallsTheSixHandlers) {
    CommandTable table;
    commands.Register(table);
    for (const uint32_t code : {15u, 16u, 30u, 32u, 33u, 35u}) {
        SCOPED_TRACE(code);
        ASSERT_NE(table.Find(code), nullptr);
        EXPECT_TRUE(static_cast<bool>(table.Find(code)->handler));
    }
}

TEST(FrequencyWordTest, TopBitsSelectTheMultiplier) {
    EXPECT_EQ(DecodeFrequencyWord(0x00000064), 100u);
    EXPECT_EQ(DecodeFrequencyWord(0x40000064), 1000u);
    EXPECT_EQ(DecodeFrequencyWord(0x80000064), 10000u);
    EXPECT_EQ(DecodeFrequencyWord(0xC0000064), 100u);
    EXPECT_EQ(DecodeFrequencyWord(0x40002710), 100000u);
    EXPECT_EQ(DecodeFrequencyWord(0xBFFFFFFF), 0x3FFFFFFFull * 100);
}

}  // namespace
}  // namespace zum::commands
