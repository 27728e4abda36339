// The simulated front end driven with the link's own byte sequences and pin writes: device
// list, MPSSE echo and set-up, I2C acknowledges and decoded DAC and expander values, the
// synthesizer words from their CBUS pin writes, the sense line, and the injected faults.
#include "sim/sim_front_end.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace zum::sim {
namespace {

using hardware::FtHandle;
using hardware::kFtBitModeCbusBitBang;
using hardware::kFtBitModeMpsse;
using hardware::kFtBitModeReset;
using hardware::kFtOk;
using Bytes = std::vector<uint8_t>;

// ---- the link's byte sequences, built from their definitions ----

Bytes Repeat(std::initializer_list<uint8_t> bytes, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), bytes);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kClockSetUp = {0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85};
const Bytes kDivisor = {0x86, 0xC8, 0x00};
const Bytes kPreamble = {0x80, 0xFF, 0xFB, 0x82, 0xFF, 0x40};

Bytes Start() {
    return Repeat({0x80, 0xFD, 0xFB}, 4) + Repeat({0x80, 0xFC, 0xFB}, 4) + Bytes{0x82, 0xBF, 0x40};
}

Bytes Stop() {
    return Repeat({0x80, 0xFC, 0xFB}, 4) + Repeat({0x80, 0xFD, 0xFB}, 4) +
           Repeat({0x80, 0xFF, 0xFB}, 4) + Bytes{0x82, 0xFF, 0x40};
}

Bytes WriteByte(uint8_t b) {
    return {0x11, 0x00, 0x00, b, 0x80, 0xFE, 0xFB, 0x22, 0x00, 0x87};
}

// The synthesizer's pin writes for one word: outputs low, 24 bits of data then clock high
// then clock low, latch enable high then low.
std::vector<uint8_t> PllPinWrites(uint32_t word) {
    std::vector<uint8_t> masks = {0x70};
    for (int bit = 23; bit >= 0; --bit) {
        const uint8_t data = ((word >> bit) & 1) != 0 ? 0x02 : 0x00;
        masks.push_back(0x70 | data);
        masks.push_back(0x70 | data | 0x01);
        masks.push_back(0x70 | data);
    }
    masks.push_back(0x74);
    masks.push_back(0x70);
    return masks;
}

// An opened simulated front end, and the link's steps on it.
class FrontEndTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(fe_.FT_Open(0, &handle_), kFtOk); }

    void Write(const Bytes& bytes) {
        uint32_t written = 0;
        ASSERT_EQ(
            fe_.FT_Write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written),
            kFtOk);
        ASSERT_EQ(written, bytes.size());
    }

    Bytes ReadWaiting() {
        uint32_t waiting = 0;
        EXPECT_EQ(fe_.FT_GetQueueStatus(handle_, &waiting), kFtOk);
        Bytes bytes(waiting);
        uint32_t read = 0;
        EXPECT_EQ(fe_.FT_Read(handle_, bytes.data(), waiting, &read), kFtOk);
        bytes.resize(read);
        return bytes;
    }

    // Reset and port set-up, MPSSE mode, `sync` written and its answer returned, then the
    // clock set-up and divisor.
    Bytes MpsseInit(const Bytes& sync = {0xAA}) {
        EXPECT_EQ(fe_.FT_ResetDevice(handle_), kFtOk);
        ReadWaiting();
        EXPECT_EQ(fe_.FT_SetUSBParameters(handle_, 65536, 65535), kFtOk);
        EXPECT_EQ(fe_.FT_SetChars(handle_, 0, 0, 0, 0), kFtOk);
        EXPECT_EQ(fe_.FT_SetTimeouts(handle_, 5000, 5000), kFtOk);
        EXPECT_EQ(fe_.FT_SetLatencyTimer(handle_, 16), kFtOk);
        EXPECT_EQ(fe_.FT_SetBitMode(handle_, 0x00, kFtBitModeReset), kFtOk);
        EXPECT_EQ(fe_.FT_SetBitMode(handle_, 0x00, kFtBitModeMpsse), kFtOk);
        Write(sync);
        Bytes answer = ReadWaiting();
        Write(kClockSetUp);
        Write(kDivisor);
        return answer;
    }

    // One byte clocked out; true when it was acknowledged (bit 0 of the answer low).
    bool SendByte(uint8_t b) {
        Write(WriteByte(b));
        const Bytes answer = ReadWaiting();
        EXPECT_EQ(answer.size(), 1u);
        return !answer.empty() && (answer[0] & 1) == 0;
    }

    void SendTransaction(const Bytes& bytes) {
        Write(kPreamble);
        Write(Start());
        for (const uint8_t b : bytes) EXPECT_TRUE(SendByte(b)) << std::hex << int{b};
        Write(Stop());
    }

    void ShiftWord(uint32_t word) {
        for (const uint8_t mask : PllPinWrites(word)) {
            ASSERT_EQ(fe_.FT_SetBitMode(handle_, mask, kFtBitModeCbusBitBang), kFtOk);
        }
    }

    SimFrontEnd fe_;
    FtHandle handle_ = nullptr;
};

TEST(SimFrontEndDevices, ListAndOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {"one front end", {"FTNOV7700"}},
        {"no device", {}},
        {"another device only", {"FT0042"}},
        {"two front ends", {"FTNOV7700", "FTNOV7700"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFrontEnd fe;
        fe.SetDeviceSerialNumbers(c.serials);
        uint32_t count = 99;
        ASSERT_EQ(fe.FT_ListDevices(&count, nullptr, hardware::kFtListNumberOnly), kFtOk);
        ASSERT_EQ(count, c.serials.size());
        for (uint32_t i = 0; i <= count; ++i) {
            std::array<char, 64> text;
            text.fill('x');
            const auto status =
                fe.FT_ListDevices(hardware::FtListIndex(i), text.data(),
                                  hardware::kFtListByIndex | hardware::kFtOpenBySerialNumber);
            if (i == count) {
                EXPECT_EQ(status, hardware::kFtDeviceNotFound);
                continue;
            }
            ASSERT_EQ(status, kFtOk);
            EXPECT_EQ(std::string(text.data()), c.serials[i]);  // zero-terminated
        }
        FtHandle handle = nullptr;
        const int last = static_cast<int>(count) - 1;
        EXPECT_EQ(fe.FT_Open(last + 1, &handle), hardware::kFtDeviceNotFound);
        EXPECT_EQ(fe.Snapshot().device_open, false);
        if (last < 0) continue;
        ASSERT_EQ(fe.FT_Open(last, &handle), kFtOk);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(fe.OpenedIndex(), last);
        EXPECT_TRUE(fe.Snapshot().device_open);
        FtHandle second = nullptr;
        EXPECT_EQ(fe.FT_Open(0, &second), hardware::kFtDeviceNotOpened);
        // Only the handle given works.
        EXPECT_EQ(fe.FT_ResetDevice(handle), kFtOk);
        EXPECT_EQ(fe.FT_ResetDevice(&count), hardware::kFtInvalidHandle);
    }
}

TEST_F(FrontEndTest, BadCommandEchoAndSynchronisation) {
    // Before MPSSE mode nothing interprets the bytes.
    Write({0xAA});
    EXPECT_EQ(ReadWaiting(), Bytes{});

    EXPECT_EQ(MpsseInit({0xAA}), (Bytes{0xFA, 0xAA}));
    const SimMpsseSetup setup = fe_.MpsseSetup();
    EXPECT_FALSE(setup.divide_by_5);
    EXPECT_FALSE(setup.adaptive_clocking);
    EXPECT_TRUE(setup.three_phase_clocking);
    EXPECT_EQ(setup.drive_zero_low, 0x07);
    EXPECT_EQ(setup.drive_zero_high, 0x00);
    EXPECT_FALSE(setup.loopback);
    EXPECT_EQ(setup.divisor, 200);
    EXPECT_NEAR(setup.ClockHz(), 149253.7, 0.1);
    const SimFtdiPortSettings port = fe_.PortSettings();
    EXPECT_EQ(port.usb_in_transfer_bytes, 65536u);
    EXPECT_EQ(port.read_timeout_ms, 5000u);
    EXPECT_EQ(port.write_timeout_ms, 5000u);
    EXPECT_EQ(port.latency_ms, 16);
    EXPECT_EQ(port.bit_mode, kFtBitModeMpsse);

    // A later synchronisation: the previous stop sequence goes before the bad command, and
    // only the echo comes back.
    EXPECT_EQ(MpsseInit(Stop() + Bytes{0xAA}), (Bytes{0xFA, 0xAA}));
    // Any byte outside the command set is echoed; a command split across writes runs once.
    Write({0xAB, 0x86, 0x10});
    Write({0x00});
    EXPECT_EQ(ReadWaiting(), (Bytes{0xFA, 0xAB}));
    EXPECT_EQ(fe_.MpsseSetup().divisor, 0x10);

    SimFrontEndFaults faults;
    faults.no_echo = true;
    fe_.InjectFaults(faults);
    EXPECT_EQ(MpsseInit({0xAA}), Bytes{});
}

TEST_F(FrontEndTest, AcknowledgeFromTheTwoDevicesOnly) {
    struct Case {
        const char* name;
        uint8_t address;
        SimFrontEndFaults faults;
        bool acknowledged;
    };
    const Case cases[] = {
        {"DAC", 0xC0, {}, true},
        {"port expander", 0x42, {}, true},
        {"nobody at 44", 0x44, {}, false},
        {"DAC read address", 0xC1, {}, false},
        {"DAC absent", 0xC0, {.dac_absent = true}, false},
        {"expander absent", 0x42, {.expander_absent = true}, false},
        {"no acknowledge at all", 0x42, {.refused_byte_position = 0}, false},
    };
    MpsseInit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fe_.InjectFaults(c.faults);
        Write(kPreamble);
        Write(Start());
        EXPECT_EQ(SendByte(c.address), c.acknowledged);
        Write(Stop());
        const auto log = fe_.I2cTransactions();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().bytes, Bytes{c.address});
        EXPECT_EQ(log.back().acknowledged, c.acknowledged ? 1u : 0u);
        EXPECT_TRUE(log.back().stopped);
    }
    // The bit read lands in bit 0; the bits above hold earlier reads (here the refusals).
    fe_.InjectFaults({});
    Write(kPreamble);
    Write(Start());
    Write(WriteByte(0xC0));
    const Bytes answer = ReadWaiting();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0] & 1, 0);
    EXPECT_NE(answer[0], 0);
}

TEST_F(FrontEndTest, DacAndExpanderTransactionsDecodeToTheirValues) {
    MpsseInit();
    // The DAC's set-up of its four channels, then channel A's fixed value and b, c, d.
    SendTransaction({0xC0, 0x40, 0x80, 0x00, 0x02, 0x80, 0x00, 0x04, 0x80, 0x00, 0x06, 0x80, 0x00});
    EXPECT_EQ(fe_.Snapshot().dac_configured_channels, 0x0F);
    SendTransaction({0xC0, 0x00, 100, 0x04, 0xD2, 0x09, 0x29, 0x0F, 0xFF});
    // The expander write begins with a stop.
    Write(Stop());
    SendTransaction({0x42, 0xE6, 0x60});

    const FrontEndAnalogState state = fe_.Snapshot();
    EXPECT_EQ(state.dac_values, (std::array<uint16_t, 4>{100, 1234, 2345, 4095}));
    EXPECT_EQ(state.expander_outputs, 0xE6);
    EXPECT_EQ(state.expander_port1_outputs, 0x60);
    EXPECT_EQ(state.i2c_transactions, 3u);

    const auto log = fe_.I2cTransactions();
    ASSERT_EQ(log.size(), 3u);
    for (const SimI2cTransaction& t : log) {
        EXPECT_EQ(t.acknowledged, t.bytes.size());
        EXPECT_TRUE(t.stopped);
        EXPECT_EQ(t.start_hold_commands, 4u);  // the repeated pin states of start and stop
        EXPECT_EQ(t.stop_setup_commands, 4u);
        EXPECT_NEAR(t.scl_hz, 149253.7, 0.1);
    }
    EXPECT_EQ(log[2].bytes, (Bytes{0x42, 0xE6, 0x60}));
}

TEST_F(FrontEndTest, RefusedByteLeavesTheTransactionOpenUntilTheNextStop) {
    MpsseInit();
    SimFrontEndFaults faults;
    faults.refused_byte_position = 1;
    fe_.InjectFaults(faults);
    Write(Stop() + kPreamble + Start());
    EXPECT_TRUE(SendByte(0x42));
    EXPECT_FALSE(SendByte(0xE2));  // the link stops here, without a stop condition
    EXPECT_EQ(fe_.Snapshot().expander_outputs, 0);
    ASSERT_EQ(fe_.I2cTransactions().size(), 1u);
    EXPECT_FALSE(fe_.I2cTransactions()[0].stopped);

    // The retry after a new set-up: its leading stop closes the old transaction.
    fe_.InjectFaults({});
    MpsseInit(WriteByte(0xE2) + Bytes{0xAA});
    Write(Stop());
    SendTransaction({0x42, 0xE2, 0x80});
    const auto log = fe_.I2cTransactions();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, (Bytes{0x42, 0xE2}));
    EXPECT_EQ(log[0].acknowledged, 1u);
    EXPECT_TRUE(log[0].stopped);
    EXPECT_EQ(fe_.Snapshot().expander_outputs, 0xE2);
    EXPECT_EQ(fe_.Snapshot().expander_port1_outputs, 0x80);
}

TEST_F(FrontEndTest, WrongEngineSetUpIsNotFollowedByTheSlaves) {
    struct Case {
        const char* name;
        Bytes set_up;
        bool answers;
    };
    const Case cases[] = {
        {"as the link sets it up", kClockSetUp + kDivisor, true},
        {"clock divisor missing: 6 MHz", kClockSetUp, false},
        {"SDA driven high against the acknowledge",
         {0x8A, 0x97, 0x8C, 0x85, 0x86, 0xC8, 0x00},
         false},
        {"loopback on", kClockSetUp + kDivisor + Bytes{0x84}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fe_.FT_SetBitMode(handle_, 0x00, kFtBitModeMpsse), kFtOk);
        Write(c.set_up);
        Write(kPreamble);
        Write(Start());
        EXPECT_EQ(SendByte(0xC0), c.answers);
        Write(Stop());
    }
    // With adaptive clocking the engine waits for a return clock that is not wired: the
    // clocking command and everything after it are lost.
    ASSERT_EQ(fe_.FT_SetBitMode(handle_, 0x00, kFtBitModeMpsse), kFtOk);
    Write(kClockSetUp + kDivisor + Bytes{0x96} + kPreamble + Start() + WriteByte(0xC0) +
          Bytes{0xAA});
    EXPECT_EQ(ReadWaiting(), Bytes{});
}

TEST_F(FrontEndTest, SynthesizerWordsFromTheirPinWrites) {
    // A row of the frequency plan: R 10, B 26, A 14, prescaler 16/17, digital lock detect,
    // positive polarity; 430 MHz from the 10 MHz reference.
    const uint32_t reference = 10 * 4;
    const uint32_t n_counter = 26 * 256 + 14 * 4 + 1;
    const uint32_t function = 2 + 0x80 + 1 * 16 + (1u << 22);
    MpsseInit();
    fe_.ClearCalls();
    for (const uint32_t word : {reference, n_counter, function}) ShiftWord(word);
    EXPECT_EQ(fe_.CallCount(FtFunction::kSetBitMode), 225u);
    EXPECT_EQ(PllPinWrites(0).size(), 75u);

    const auto words = fe_.SynthWords();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, reference);
    EXPECT_EQ(words[1].word, n_counter);
    EXPECT_EQ(words[2].word, function);
    for (const SimSynthWord& w : words) EXPECT_EQ(w.clocks, 24u);

    const FrontEndAnalogState state = fe_.Snapshot();
    EXPECT_EQ(state.synth_reference_latch, reference);
    EXPECT_EQ(state.synth_n_latch, n_counter);
    EXPECT_EQ(state.synth_function_latch, function);
    EXPECT_EQ(state.synth_latch_count, 3u);
    const SynthesizerSetting pll = DecodeSynthesizer(state);
    EXPECT_EQ(pll.r_counter, 10);
    EXPECT_EQ(pll.b_counter, 26);
    EXPECT_EQ(pll.a_counter, 14);
    EXPECT_EQ(pll.prescaler, 1);
    EXPECT_EQ(pll.muxout, 1);
    EXPECT_DOUBLE_EQ(pll.output_hz, 430.0e6);

    // Negative polarity: the loop runs away from lock.
    ShiftWord(function - 0x80);
    EXPECT_EQ(DecodeSynthesizer(fe_.Snapshot()).output_hz, 0.0);

    // Data changed in the same write as the rising clock has no set-up time: every bit is
    // taken one late, so the word arrives shifted.
    std::vector<uint8_t> merged = {0x70};
    for (int bit = 23; bit >= 0; --bit) {
        const uint8_t data = ((n_counter >> bit) & 1) != 0 ? 0x02 : 0x00;
        merged.push_back(0x70 | data | 0x01);
        merged.push_back(0x70 | data);
    }
    merged.push_back(0x74);
    for (const uint8_t mask : merged) {
        ASSERT_EQ(fe_.FT_SetBitMode(handle_, mask, kFtBitModeCbusBitBang), kFtOk);
    }
    EXPECT_NE(fe_.SynthWords().back().word, n_counter);
}

TEST_F(FrontEndTest, SenseLineOnCbus3) {
    for (const bool high : {true, false, true}) {
        fe_.SetSenseLine(high);
        ASSERT_EQ(fe_.FT_SetBitMode(handle_, 0x70, kFtBitModeCbusBitBang), kFtOk);
        uint8_t pins = 0xFF;
        ASSERT_EQ(fe_.FT_GetBitMode(handle_, &pins), kFtOk);
        EXPECT_EQ(pins, high ? 0x08 : 0x00);
    }
    // The outputs read back as driven.
    ASSERT_EQ(fe_.FT_SetBitMode(handle_, 0x75, kFtBitModeCbusBitBang), kFtOk);
    uint8_t pins = 0;
    ASSERT_EQ(fe_.FT_GetBitMode(handle_, &pins), kFtOk);
    EXPECT_EQ(pins, 0x0D);
}

TEST_F(FrontEndTest, InjectedCallFaults) {
    SimFrontEndFaults faults;
    faults.Fail(FtFunction::kWrite, 1);
    faults.Fail(FtFunction::kGetBitMode);
    fe_.InjectFaults(faults);
    // The failed write has no effect: no echo; the next one works.
    EXPECT_EQ(fe_.FT_SetBitMode(handle_, 0x00, kFtBitModeMpsse), kFtOk);
    uint32_t written = 9;
    const uint8_t bad = 0xAA;
    EXPECT_EQ(fe_.FT_Write(handle_, &bad, 1, &written), hardware::kFtIoError);
    EXPECT_EQ(ReadWaiting(), Bytes{});
    Write({0xAA});
    EXPECT_EQ(ReadWaiting(), (Bytes{0xFA, 0xAA}));
    uint8_t pins = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fe_.FT_GetBitMode(handle_, &pins), hardware::kFtIoError);
    }

    // A short write takes all but the last byte.
    faults = {};
    faults.short_writes = true;
    fe_.InjectFaults(faults);
    const Bytes two = {0xAB, 0xAA};
    ASSERT_EQ(fe_.FT_Write(handle_, two.data(), 2, &written), kFtOk);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(ReadWaiting(), (Bytes{0xFA, 0xAB}));

    // Delayed answers: the queue reads empty for the given number of polls.
    faults = {};
    faults.reply_delay_polls = 3;
    fe_.InjectFaults(faults);
    Write({0xAA});
    uint32_t waiting = 9;
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_EQ(fe_.FT_GetQueueStatus(handle_, &waiting), kFtOk);
        EXPECT_EQ(waiting, 0u);
    }
    EXPECT_EQ(ReadWaiting(), (Bytes{0xFA, 0xAA}));

    const auto calls = fe_.Calls();
    ASSERT_GE(calls.size(), 3u);  // FT_Open, FT_SetBitMode, then the failed write
    EXPECT_EQ(calls[2].function, FtFunction::kWrite);
    EXPECT_EQ(calls[2].status, hardware::kFtIoError);
    EXPECT_EQ(calls[2].bytes, Bytes{});
}

TEST_F(FrontEndTest, SnapshotsFromAnotherThreadSeeWholeValues) {
    MpsseInit();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const FrontEndAnalogState s = fe_.Snapshot();
            // Port 1 is written after port 0 in every transaction below.
            EXPECT_TRUE(s.expander_port1_outputs == 0 || s.expander_outputs == 0xE6);
        }
    });
    for (int i = 0; i < 20; ++i) SendTransaction({0x42, 0xE6, static_cast<uint8_t>(i)});
    done = true;
    reader.join();
    EXPECT_EQ(fe_.Snapshot().expander_port1_outputs, 19);
}

}  // namespace
}  // namespace zum::sim
