#include "hardware/tracking_generator.h"

#include <cmath>

#include "hardware/receiver_packets.h"
#include "store/general_params.h"

namespace zum::hardware {
namespace {

// The warning of an interpolation outside its two points; "\xE8" is the Windows-1252 byte
// of the accented e, which the console passes on as it is.
constexpr char kOutsideRangeWarning[] =
    "attenzione: la frequenza non \xE8 interna al range indicato per l'interpolazione\n";

}  // namespace

uint32_t DdsFrequencyWord(uint64_t freq_hz) {
    return PacketWordOf(4294967296.0 * static_cast<double>(freq_hz) / kTrackingDdsClockHz + 0.5);
}

float InterpolateLinear(uint64_t x1, float y1, uint64_t x2, float y2, uint64_t x,
                        platform::Console& console) {
    if (x < x1 || x > x2) console.Write(kOutsideRangeWarning);
    const float fx1 = static_cast<float>(x1);
    const float fx2 = static_cast<float>(x2);
    const float fx = static_cast<float>(x);
    // Two calibration points at one frequency give no slope; the later point's level is
    // the one the table holds last for that frequency.
    if (fx1 == fx2) return y2;
    return (y1 - y2) / (fx1 - fx2) * (fx - fx2) + y2;
}

TrackingGenerator::TrackingGenerator(RecordControl& record, OutsideGeneratorLink& outside_generator,
                                     const store::TrackingCalTable& tracking_cal,
                                     platform::Console& console)
    : record_(record),
      outside_generator_(outside_generator),
      tracking_cal_(tracking_cal),
      console_(console) {}

uint16_t TrackingGenerator::AmplitudeFor(uint64_t gf_hz, float level) {
    const store::TrackingCalTable& table = tracking_cal_;
    if (table.empty()) {
        // Without calibration points there is no level to start from: the DDS stays silent
        // (amplitude 0) rather than sending an amplitude nobody measured. Said once until
        // the table gets points.
        if (!empty_table_reported_) {
            console_.Printf("BuildTrackingPacket: no tracking calibration points, amplitude 0\n");
            empty_table_reported_ = true;
        }
        return 0;
    }
    empty_table_reported_ = false;

    const size_t n = table.size();
    float calib_level = 0.0f;
    size_t reference = 0;
    if (gf_hz < table.front().CalibFreq) {
        calib_level = table.front().CalibLevel;
        reference = 0;
    } else if (gf_hz > table.back().CalibFreq) {
        reference = n - 1;
        if (n >= 2) {
            const store::TrackingCalPoint& a = table[n - 2];
            const store::TrackingCalPoint& b = table[n - 1];
            calib_level = InterpolateLinear(a.CalibFreq, a.CalibLevel, b.CalibFreq, b.CalibLevel,
                                            gf_hz, console_);
        } else {
            // One point has no slope to extrapolate with: its level holds above it too.
            calib_level = table.back().CalibLevel;
        }
    } else {
        size_t i = 0;
        while (table[i].CalibFreq < gf_hz) ++i;  // stops at the last row at the latest
        reference = i;
        if (table[i].CalibFreq == gf_hz) {
            calib_level = table[i].CalibLevel;
        } else {
            // i > 0 here: row 0 lies at or below gf, so a first row above gf is not row 0.
            const store::TrackingCalPoint& a = table[i - 1];
            const store::TrackingCalPoint& b = table[i];
            calib_level = InterpolateLinear(a.CalibFreq, a.CalibLevel, b.CalibFreq, b.CalibLevel,
                                            gf_hz, console_);
        }
    }
    const float scale = std::pow(10.0f, (level - calib_level) / 20.0f);
    const float code = scale * static_cast<float>(table[reference].CalibRefLevel) + 0.5f;
    // Out-of-range products (a level far above the table) truncate to 0x80000000, as on the
    // instrument PC, and so give amplitude 0 instead of an undefined conversion.
    return static_cast<uint16_t>(store::TruncateToInt32(code) & kTrackingAmplitudeMask);
}

void TrackingGenerator::BuildTrackingPacket(uint64_t gf_hz, uint64_t rf_hz, float level) {
    ReceiverRecord& current = record_.Current();
    const auto packet = current.TrackingDdsPacket();
    WritePacketTemplate(PacketKind::kTrackingDds, packet);
    if (settings_.GeneratorOn != 1) {
        current.SetTrackingAmplitude(0);
        return;
    }
    // From 30 MHz on the receiver takes the conversion path (30 MHz itself included, as the
    // filter, attenuator and auxiliary sides have it), where the DDS cannot reach the ADC at
    // the tuned frequency: the outside generator is the tracking signal there, whatever its
    // own frequency. A calibration slice centred on 30 MHz gets its signal this way for the
    // bins below 30 MHz too. Outside a calibration the generator's port is closed and the call
    // does nothing.
    if (rf_hz >= kConversionPathFromHz) {
        outside_generator_.GenSetFrequencyLevel(gf_hz);
        return;
    }
    // The DDS is served only on a direct-sampling tuning; after CmdSetNco moved the NCO the
    // packet stays zero.
    if (current.NcoFreq() != static_cast<double>(rf_hz)) return;
    SetTrackingFreqWord(packet, DdsFrequencyWord(gf_hz));
    const uint16_t amplitude = AmplitudeFor(gf_hz, level);
    SetTrackingAmplitude(packet, amplitude);
    current.SetTrackingAmplitude(amplitude);
}

void TrackingGenerator::SetTrackingRegisters(uint64_t freq_hz, uint16_t amplitude) {
    ReceiverRecord& current = record_.Current();
    const auto packet = current.TrackingDdsPacket();
    WritePacketTemplate(PacketKind::kTrackingDds, packet);
    SetTrackingFreqWord(packet, DdsFrequencyWord(freq_hz));
    const auto code = static_cast<uint16_t>(amplitude & kTrackingAmplitudeMask);
    current.SetTrackingAmplitude(code);
    SetTrackingAmplitude(packet, code);
    record_.SendPacket(packet);
}

void TrackingGenerator::UpdateTrackingGenerator(uint8_t generator_on, uint64_t freq_hz,
                                                float level) {
    ReceiverRecord& current = record_.Current();
    settings_.GeneratorOn = generator_on;
    settings_.GeneratorFreq = freq_hz;
    settings_.GeneratorLevel = level;
    current.SetTrackingFreq(freq_hz);
    BuildTrackingPacket(freq_hz, current.RequestedFreq(), level);
    record_.SendPacket(current.TrackingDdsPacket());
    current.SetAuxTrackingByte(AuxTrackingByteFor(generator_on, current.RequestedFreq()));
    record_.SendAuxTrackingByte();
}

}  // namespace zum::hardware
