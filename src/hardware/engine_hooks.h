// What the receiver-control operations need of the measurement engine.
//
// The engine owns its state (whether the acquisition runs, the analysis configuration, the
// band of the current tuning, the working calibration table, the countdowns a measurement
// restarts); the hardware control reads and triggers it only through this interface, so the
// hardware library does not depend on the engine's. The engine implements it; tests use a
// fake. Every member is called by the thread that holds EngineMutex (a command handler on the
// main thread or the engine on the acquisition thread), or by start-up before streaming
// begins, and must not take EngineMutex itself.
#pragma once

#include <cstdint>

namespace zum::hardware {

class EngineHooks {
  public:
    virtual ~EngineHooks() = default;

    // True while the acquisition is stopped: commits send nothing and a changed sampling
    // index is not sent.
    virtual bool AcquisitionStopped() const = 0;
    // The analysis configuration in force: 0 (below 150 kHz), 1, 2, or -1 for none. The
    // tunings set bit 27 of the packet mode word while it is 0.
    virtual int32_t FftConfig() const = 0;
    // The band index (0 to 60) of the current tuning, -1 for none; bands 0 to 6 switch the
    // HF filter of that band in.
    virtual int32_t CurrentBandIndex() const = 0;

    // The engine's start-up initialisation (InitEngineState), run first by the start-up
    // packet. Its hardware side (both receiver records zeroed) the record control does itself.
    virtual void InitEngineState() = 0;
    // The last step of every commit: await the sync marker, reload the arming and settling
    // countdowns, reset the detector state.
    virtual void MeasurementRestart() = 0;
    // Refills the working calibration table for an attenuation in dB (after an attenuation
    // step: the new AppliedAttenuation; at each sweep point: the requested one).
    virtual void SelectCalTable(int32_t applied_attenuation_db) = 0;

    // The tuning to a sweep point (ReceiverTuning::TuneToSweepPoint) sets these before it
    // fills the record, so that the HF filter (CurrentBandIndex) and the packet mode word
    // (FftConfig) follow the new point:
    //
    // The band index (0 to 60) of the sweep point, kept as the band of the current tuning;
    // the engine also works its level conversion and calibration slices under it.
    virtual void SetBandIndex(int32_t band_index) = 0;
    // Called only when the point's analysis configuration (the RangeIndex of its band: 0, 1
    // or 2) differs from FftConfig(), the first tuning after start-up or after a sweep
    // configuration (FftConfig -1) included: FftConfig = `fft_config`, then the engine's
    // reconfiguration for it (sample rate, the frame count of the measurement time, the
    // detector states). An engine that cannot take the configuration (its buffers could not
    // be made at initialisation) refuses it and keeps the refusal for the command to read;
    // the tuning goes on either way.
    virtual void Reconfigure(int32_t fft_config) = 0;
};

}  // namespace zum::hardware
