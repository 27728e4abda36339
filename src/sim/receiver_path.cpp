#include "sim/receiver_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "sim/sim_front_end.h"

namespace zum::sim {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// HF filter bank: filter k serves band k of the sweep (below 150 kHz, 150 kHz to 5 MHz,
// then 5 MHz wide up to 30 MHz). Each passes its band widened by a guard that covers the
// span of a measurement centred anywhere inside it (+-70.5 kHz below 150 kHz, +-2.5 MHz
// above), flat, and rejects everything else.
struct FilterBand {
    double low_hz;
    double high_hz;
};
constexpr std::array<FilterBand, 7> kHfFilterPassbands = {{
    {0.0, 150.0e3 + 100.0e3},
    {0.0, 5.0e6 + 2.6e6},
    {5.0e6 - 2.6e6, 10.0e6 + 2.6e6},
    {10.0e6 - 2.6e6, 15.0e6 + 2.6e6},
    {15.0e6 - 2.6e6, 20.0e6 + 2.6e6},
    {20.0e6 - 2.6e6, 25.0e6 + 2.6e6},
    {25.0e6 - 2.6e6, 30.0e6 + 2.6e6},
}};
constexpr double kHfFilterRejectionDb = 70.0;

// Preselector sections of the conversion path, chosen by the port expander's port 0 with the
// preamplifier bit (7) and bit 0 left out: the patterns the frequency plan's switch columns
// make (EN_LO2 1, 2, 3 and 3 with EN_300). Each passes its range with a 3 MHz guard.
struct PreselectorSection {
    uint8_t switch_pattern;
    FilterBand band;
};
constexpr std::array<PreselectorSection, 4> kPreselectorSections = {{
    {0x66, {30.0e6 - 3.0e6, 80.0e6 + 3.0e6}},
    {0x2A, {80.0e6 - 3.0e6, 160.0e6 + 3.0e6}},
    {0x6E, {160.0e6 - 3.0e6, 250.0e6 + 3.0e6}},
    {0x4E, {250.0e6 - 3.0e6, 300.0e6 + 3.0e6}},
}};
constexpr uint8_t kSwitchPatternMask = 0x7E;
constexpr uint8_t kPreamplifierOffBit = 0x80;  // port 0: high = preamplifier bypassed
constexpr uint8_t kConverterOutputsOn = 0x60;  // port 1: LO drive and IF amplifier
constexpr double kPreselectorRejectionDb = 60.0;
constexpr double kFirstIfRejectionDb = 80.0;

bool Inside(const FilterBand& band, double freq_hz) {
    return freq_hz >= band.low_hz && freq_hz < band.high_hz;
}

// `freq_hz` folded into [-clock/2, clock/2): where a component lands after sampling.
double Fold(double freq_hz, double clock_hz) {
    return freq_hz - clock_hz * std::floor(freq_hz / clock_hz + 0.5);
}

double DbToAmplitude(double db) {
    return std::pow(10.0, db / 20.0);
}
double DbToPower(double db) {
    return std::pow(10.0, db / 10.0);
}

uint64_t Mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A fixed pseudo-random phase for tone `index` of a scene with `seed`.
double TonePhase(uint64_t seed, size_t index) {
    const uint64_t h = Mix64(seed * 0x100000001B3ull + index);
    return kTwoPi * static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace

ReceiverPath::ReceiverPath(const DigitiserRegisters& registers,
                           const FrontEndAnalogState* front_end, double ripple_db,
                           double ripple_period_hz)
    : conversion_(registers.conversion_path),
      attenuation_db_(registers.AttenuationDb()),
      nco_hz_(registers.NcoFrequencyHz()),
      adc_clock_hz_(registers.adc_clock_hz),
      ripple_db_(ripple_db),
      ripple_period_hz_(ripple_period_hz > 0.0 ? ripple_period_hz : 1.0) {
    const bool antenna_selected = registers.path_code == kAntennaPathCode;
    if (!conversion_) {
        preamplifier_ = registers.HfPreamplifier();
        hf_filters_ = registers.HfFilterBankOn() ? (registers.hf_filter_bits & 0x7F) : 0;
        live_ = antenna_selected;
        return;
    }
    if (front_end == nullptr) return;  // an unpowered converter: no signal
    const uint8_t port0 = front_end->expander_outputs;
    const uint8_t port1 = front_end->expander_port1_outputs;
    preamplifier_ = (port0 & kPreamplifierOffBit) == 0;
    for (size_t i = 0; i < kPreselectorSections.size(); ++i)
        if ((port0 & kSwitchPatternMask) == kPreselectorSections[i].switch_pattern)
            preselector_section_ = static_cast<int>(i);
    first_lo_hz_ = DecodeSynthesizer(*front_end).output_hz;
    live_ = antenna_selected && first_lo_hz_ > 0.0 &&
            (port1 & kConverterOutputsOn) == kConverterOutputsOn;
}

double ReceiverPath::FilterGainDb(double freq_hz) const {
    if (!conversion_) {
        for (size_t k = 0; k < kHfFilterPassbands.size(); ++k)
            if ((hf_filters_ & (1u << k)) != 0 && Inside(kHfFilterPassbands[k], freq_hz))
                return 0.0;
        return -kHfFilterRejectionDb;
    }
    double gain_db = 0.0;
    if (preselector_section_ < 0 ||
        !Inside(kPreselectorSections[static_cast<size_t>(preselector_section_)].band, freq_hz))
        gain_db -= kPreselectorRejectionDb;
    if (std::abs(first_lo_hz_ - freq_hz - kFirstIfHz) > kFirstIfHalfBandwidthHz)
        gain_db -= kFirstIfRejectionDb;
    return gain_db + kConversionGainDb;
}

double ReceiverPath::GainDb(double freq_hz) const {
    return NetGainDb() + FilterGainDb(freq_hz) +
           ripple_db_ * std::sin(kTwoPi * freq_hz / ripple_period_hz_);
}

double ReceiverPath::AdcFrequencyHz(double freq_hz) const {
    return conversion_ ? first_lo_hz_ - freq_hz - kSecondLoHz : freq_hz;
}

double ReceiverPath::CentreFrequencyHz() const {
    return conversion_ ? first_lo_hz_ - kSecondLoHz - nco_hz_ : nco_hz_;
}

double ReceiverPath::AnalogBandwidthHz() const {
    if (conversion_) return 2.0 * kFirstIfHalfBandwidthHz;
    double widest_hz = 0.0;
    for (size_t k = 0; k < kHfFilterPassbands.size(); ++k)
        if ((hf_filters_ & (1u << k)) != 0)
            widest_hz =
                std::max(widest_hz, kHfFilterPassbands[k].high_hz - kHfFilterPassbands[k].low_hz);
    return widest_hz > 0.0 ? widest_hz : kConversionPathStartHz;
}

double ReceiverPath::NetGainDb() const {
    return -attenuation_db_ + (preamplifier_ ? kPreamplifierGainDb : 0.0);
}

double ReceiverPath::NoiseFigureDb(double noise_figure_db) const {
    // Attenuator, then preamplifier, then the receiver: the attenuator multiplies the noise
    // factor by its loss L; the preamplifier in front of the receiver gives
    // F = Fp + (F0 - 1) / Gp (Friis).
    const double loss = DbToPower(attenuation_db_);
    const double receiver = DbToPower(noise_figure_db);
    const double factor = preamplifier_ ? loss * (DbToPower(kPreamplifierNoiseFigureDb) +
                                                  (receiver - 1.0) / DbToPower(kPreamplifierGainDb))
                                        : loss * receiver;
    return 10.0 * std::log10(factor);
}

double DdsLevelDbuv(double freq_hz, uint16_t amplitude) {
    if (amplitude == 0 || freq_hz <= 0.0) return -std::numeric_limits<double>::infinity();
    const double x = std::numbers::pi * freq_hz / kDdsClockHz;
    const double sinc = std::abs(std::sin(x) / x);
    return kDdsReferenceLevelDbuv + 20.0 * std::log10(amplitude / double{kDdsReferenceAmplitude}) +
           20.0 * std::log10(sinc);
}

void BuildBasebandPlan(const ReceiverPath& path, const DigitiserRegisters& registers,
                       const SceneDescription& scene, const OutsideGeneratorState& generator,
                       double high_rate_hz, double low_rate_hz, BasebandPlan& plan,
                       AdcDrive& drive) {
    plan.Clear();
    plan.sample_rate_hz = registers.LowRate() ? low_rate_hz : high_rate_hz;
    plan.noise_seed = scene.seed;
    plan.swap_iq = registers.swap_iq;
    drive = {};

    const double half_rate_hz = plan.sample_rate_hz / 2.0;
    const double full_scale_uv = DbToAmplitude(kFullScaleLevelDbuv);
    const double centre_hz = path.CentreFrequencyHz();

    // Output scaling (src/sim/README.md has the same with the engine's side). Let
    // Vfs = 10^(110/20) uV, the RMS of the sine that drives the ADC to full scale at 0 dB,
    // and g the path's voltage gain at f (10^(GainDb/20)). The digitiser forms
    //     z(t) = LP{ x(t) sqrt(2) exp(-j 2 pi f_nco t) } / Vfs
    // from the real ADC input x(t), LP being the decimating filter (flat over the output
    // band, nothing beyond). A sine of RMS level V (uV) at the antenna arrives as
    // x = sqrt(2) V g cos(2 pi f t + p), so
    //     x sqrt(2) exp(-j w_nco t) = V g [exp(j((w - w_nco) t + p)) + exp(-j((w + w_nco) t + p))]
    // and each half that lands inside the output band is a complex exponential of amplitude
    //     a = V g / Vfs = 10^((L + GainDb - 110) / 20),  L = 20 log10 V dBuV.
    // The engine's window sums to 1 and its FFT is unscaled, so the tone's bin reads |X| = a,
    // and 20 log10 a + LevelOffset (110) + the calibration table (-GainDb: +10/20/30 for the
    // attenuator, -10 for the preamplifier) + the plan row's Offset (0) = L. Both halves are
    // kept wherever they land inside the output band, as a real down-converter would (the
    // negative-frequency half shows below a low tuning). The ADC clips where the real input
    // passes sqrt(2) Vfs: for one sine where a > 1, for several where the sum of their a
    // (the peak they reach together) passes 1.
    const auto add_sine = [&](double freq_hz, double level_dbuv, double phase_rad) {
        if (!path.Live() || !std::isfinite(level_dbuv)) return;
        const double amplitude =
            DbToAmplitude(level_dbuv + path.GainDb(freq_hz) - kFullScaleLevelDbuv);
        drive.continuous_peak += amplitude;
        const double adc_hz = path.AdcFrequencyHz(freq_hz);
        for (const double sign : {1.0, -1.0}) {
            const double baseband_hz =
                Fold(sign * adc_hz - path.NcoFrequencyHz(), path.AdcClockHz());
            if (std::abs(baseband_hz) < half_rate_hz)
                plan.tones.push_back({.freq_hz = baseband_hz,
                                      .amplitude = amplitude,
                                      .phase_rad = sign * phase_rad});
        }
    };
    for (size_t i = 0; i < scene.tones.size(); ++i)
        add_sine(scene.tones[i].freq_hz, scene.tones[i].level_dbuv, TonePhase(scene.seed, i));
    if (registers.DdsEnabled())
        add_sine(registers.DdsFrequencyHz(),
                 DdsLevelDbuv(registers.DdsFrequencyHz(), registers.DdsAmplitude()), 0.0);
    if (generator.on) add_sine(generator.freq_hz, generator.level_dbuv, 0.0);

    // Noise densities at the ADC in uV^2/Hz (antenna-input terms): the receiver's own noise,
    // kT F referred to the input, through the attenuator and preamplifier, and the antenna's
    // noise through the whole analogue path at the tuned frequency.
    double density = 0.0;
    if (scene.receiver_noise)
        density += DbToPower(kThermalNoiseDbuvPerHz + path.NoiseFigureDb(scene.noise_figure_db) +
                             path.NetGainDb());
    if (scene.noise_density_dbuv_per_hz && path.Live())
        density += DbToPower(*scene.noise_density_dbuv_per_hz + path.GainDb(centre_hz));
    plan.noise_rms = std::sqrt(density * plan.sample_rate_hz) / full_scale_uv;
    drive.continuous_peak +=
        4.0 * std::sqrt(density * path.AnalogBandwidthHz()) / (std::sqrt(2.0) * full_scale_uv);

    // An impulse of area A (uV s) at t0 arrives as x = A g delta(t - t0). With the same
    // scaling, z(t) = sqrt(2) A g exp(-j w_nco t0) h(t - t0) / Vfs, h the decimating filter's
    // impulse response: for a filter flat over the output band (two-sided width fs),
    // h(t) = fs sinc(fs t), which at the output samples is fs at the impulse's sample and 0
    // at every other. So one sample of magnitude sqrt(2) A g fs / Vfs, turned by the tuning's
    // phase at t0 (for a fast train this places its spectral lines at the multiples of the
    // repetition frequency). In an engine frame whose window weight at that sample is w[k],
    // every bin reads sqrt(2) A g fs w[k] / Vfs: flat, the broadband response; near the
    // window's centre w = 1 / (sigma sqrt(2 pi)), and the reading becomes
    // 20 log10(sqrt(2) A B) dBuV with B = fs / (sigma sqrt(2 pi)) the window's impulse
    // bandwidth, as a receiver calibrated in the RMS of a sine reads an impulse (its
    // band-pass output peaks at 2 A B). At the ADC the impulse peaks at 2 A g B' for the
    // analogue bandwidth B' ahead of it, which is what can clip it.
    if (path.Live()) {
        const double gain = DbToAmplitude(path.GainDb(centre_hz));
        const double rotation_hz = path.Inverted() ? centre_hz : -centre_hz;
        for (const ScenePulseTrain& pulse : scene.pulses) {
            plan.impulse_trains.push_back({.prf_hz = pulse.prf_hz,
                                           .amplitude = std::sqrt(2.0) * pulse.impulse_area_uvs *
                                                        plan.sample_rate_hz * gain / full_scale_uv,
                                           .rotation_hz = rotation_hz});
            drive.impulse_peak = std::max(drive.impulse_peak, 2.0 * pulse.impulse_area_uvs *
                                                                  path.AnalogBandwidthHz() * gain /
                                                                  (std::sqrt(2.0) * full_scale_uv));
        }
    }
}

}  // namespace zum::sim
