// The sound card output over a fake device: the device list, the two format attempts, the
// buffer plan and the orderly stop's release.
#include "audio/sound_card.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zum::audio {
namespace {

// A sound output with a given set of devices that takes the format tags it is told to, and
// records every call.
class FakeSoundOutput final : public SoundOutput {
  public:
    int DeviceCount() override { return static_cast<int>(names.size()); }
    std::string DeviceName(int id) override { return names.at(static_cast<size_t>(id)); }
    bool Open(int id, const WaveFormat& format) override {
        attempts.push_back(format);
        calls += "open ";
        open = id >= 0 && id < DeviceCount() && accepted_tags.count(format.format_tag) != 0;
        return open;
    }
    bool PrepareBuffer(WaveBuffer& buffer) override {
        ++prepared;
        buffer.flags = kWaveBufferPrepared;  // as the wave interface does, done cleared
        return open;
    }
    void UnprepareBuffer(WaveBuffer& buffer) override {
        buffer.flags &= ~kWaveBufferPrepared;
        ++unprepared;
    }
    void Reset() override { calls += "reset "; }
    void Close() override {
        calls += "close ";
        open = false;
    }

    std::vector<std::string> names;
    std::set<uint16_t> accepted_tags{kWaveFormatPcm, kWaveFormatExtensible};
    std::vector<WaveFormat> attempts;
    std::string calls;
    bool open = false;
    int prepared = 0;
    int unprepared = 0;
};

class SoundCardTest : public ::testing::Test {
  protected:
    FakeSoundOutput output;
    platform::Console console{platform::Console::Mode::kCapture};
};

TEST_F(SoundCardTest, TwelveDevicesListIdsZeroToNineWithNamesCutToTheirSlot) {
    for (int i = 0; i < 12; ++i) output.names.push_back("Speakers " + std::to_string(i));
    output.names[3] = std::string(40, 'n');
    SoundCard card(output, console);
    card.ListSoundDevices();
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "Scheda Audio Id: " + std::to_string(i) +
                    ", Name: " + (i == 3 ? std::string(31, 'n') : "Speakers " + std::to_string(i)) +
                    "\n";
    EXPECT_EQ(console.Captured(), expected);
    EXPECT_EQ(card.DeviceNames().size(), 10u);
}

TEST_F(SoundCardTest, StartUpOpensDeviceZeroWithThePcmFormatAndPreparesEveryBuffer) {
    output.names = {"Speakers"};
    SoundCard card(output, console);
    card.StartUp();
    EXPECT_EQ(console.Captured(), "Scheda Audio Id: 0, Name: Speakers\n");
    ASSERT_EQ(output.attempts.size(), 1u);
    const WaveFormat& f = output.attempts[0];
    EXPECT_EQ(f.format_tag, kWaveFormatPcm);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples_per_sec, 62500u);
    EXPECT_EQ(f.avg_bytes_per_sec, 500000u);
    EXPECT_EQ(f.block_align, 8);
    EXPECT_EQ(f.bits_per_sample, 32);
    EXPECT_EQ(f.extra_size, 22);
    EXPECT_EQ(f.valid_bits_per_sample, 16);
    EXPECT_EQ(f.channel_mask, 3u);
    EXPECT_EQ(f.sub_format, kPcmSubFormat);

    EXPECT_TRUE(card.IsOpen());
    EXPECT_EQ(card.NextBuffer(), 0u);
    EXPECT_EQ(card.BufferBytes(), 24576u);  // 3072 stereo frames of 8 bytes
    ASSERT_EQ(card.BufferCount(), 101u);    // 101.7 truncated
    EXPECT_EQ(output.prepared, 101);
    std::set<const uint8_t*> data_areas;
    for (size_t i = 0; i < card.BufferCount(); ++i) {
        const WaveBuffer* b = card.Buffer(i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->length, 24576u);
        EXPECT_EQ(b->bytes_recorded, 0u);
        EXPECT_EQ(b->user, i);
        EXPECT_EQ(b->flags, kWaveBufferPrepared | kWaveBufferDone) << i;  // prepared, free
        data_areas.insert(b->data);
    }
    EXPECT_EQ(data_areas.size(), 101u);

    card.Shutdown();
    EXPECT_EQ(output.calls, "open reset close ");
    EXPECT_EQ(output.unprepared, 101);
    EXPECT_EQ(card.BufferCount(), 0u);
    EXPECT_FALSE(card.IsOpen());
}

TEST_F(SoundCardTest, ADeviceRefusingThePcmTagOpensWithTheExtensibleOneSilently) {
    output.names = {"USB DAC"};
    output.accepted_tags = {kWaveFormatExtensible};
    SoundCard card(output, console);
    card.StartUp();
    ASSERT_EQ(output.attempts.size(), 2u);
    EXPECT_EQ(output.attempts[0].format_tag, kWaveFormatPcm);
    EXPECT_EQ(output.attempts[1].format_tag, kWaveFormatExtensible);
    EXPECT_EQ(output.attempts[1].bits_per_sample, 32);
    EXPECT_TRUE(card.IsOpen());
    EXPECT_EQ(output.prepared, 101);
    EXPECT_EQ(console.Captured(), "Scheda Audio Id: 0, Name: USB DAC\n");
}

TEST_F(SoundCardTest, NoDeviceOrNoFormatTakenFailsTheOpenAndStartUpGoesOn) {
    for (const bool with_device : {false, true}) {
        FakeSoundOutput fake;
        if (with_device) fake.names = {"Speakers"};
        fake.accepted_tags.clear();
        platform::Console captured(platform::Console::Mode::kCapture);
        SoundCard card(fake, captured);
        card.StartUp();
        EXPECT_EQ(captured.Captured(),
                  std::string(with_device ? "Scheda Audio Id: 0, Name: Speakers\n" : "") +
                      "Errore Apertura scheda audio\n");
        EXPECT_EQ(fake.attempts.size(), 2u);
        EXPECT_FALSE(card.IsOpen());
        EXPECT_EQ(fake.prepared, 0);
        card.Shutdown();
        EXPECT_EQ(fake.calls, "open open ");  // nothing to reset or close
    }
}

TEST_F(SoundCardTest, ThePlatformOutputWithoutACardHasNoDevice) {
    auto platform_output = MakePlatformSoundOutput();
    if (platform_output->DeviceCount() > 0) GTEST_SKIP() << "this machine has a sound card";
    SoundCard card(*platform_output, console);
    card.StartUp();
    EXPECT_EQ(console.Captured(), "Errore Apertura scheda audio\n");
}

}  // namespace
}  // namespace zum::audio
