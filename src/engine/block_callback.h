// BlockCallback: the acquisition library's block sink, the mode dispatch and the frame
// assembly that every measuring mode shares.
//
// For every block of 12288 I/Q samples the library calls OnSampleBlock on its own thread. The
// block and its marker bytes are copied first (also while the acquisition is stopped); then,
// while the acquisition runs, ProcessBlock takes EngineMutex for the whole block:
//   - after a start the first five blocks are dropped and the sixth commits the receiver
//     record with an empty change mask, which resynchronises the hardware and restarts the
//     measurement;
//   - modes 3 to 6 assemble frames unless their suspension bits are set (SweepDone; for
//     mode 5 also SliceDone); every other mode drops the block;
//   - the frame assembly waits for the sync marker and moves to the next multiple of the
//     frame step S, lets the arming countdown pass in steps of S (Cmd_ExtIO code 25 in the
//     step that reaches zero), skips the settling samples, then takes one frame every S
//     samples: window, forward FFT, the magnitudes of the output bins as one row of the
//     streaming detectors' tile, which go through the detectors whenever the tile is full
//     (so no frame outlives its tile). The frame that completes the measurement runs
//     MeasurementComplete (the hardware status check, then the mode's completion step, which
//     takes the last rows through the detectors) and the rest of the block is not looked at;
//     the block's last N - S samples are carried into the time buffer of the configuration in
//     force after that step. The countdowns are the engine's FrameAssembly.
//
// Nothing here allocates after construction; the frame loop uses the prepared plans and
// buffers of the engine state. The register call (SetCallbackTesk) takes this object.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "engine/aligned_buffer.h"
#include "engine/annotated_mutex.h"
#include "engine/block_observer.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "engine/measurement_completion.h"
#include "hardware/acquisition_driver.h"
#include "hardware/record_control.h"

namespace zum::engine {

class BlockCallback final : public hardware::SampleBlockSink {
  public:
    // `engine_mutex` is EngineMutex. Every reference must outlive the callback's
    // registration.
    BlockCallback(EngineState& engine, AnnotatedMutex& engine_mutex,
                  hardware::AcquisitionDriver& driver, hardware::RecordControl& record,
                  HardwareStatusCheck& status_check);
    BlockCallback(const BlockCallback&) = delete;
    BlockCallback& operator=(const BlockCallback&) = delete;

    // The completion steps of the measuring modes; null: the do-nothing defaults. Set before
    // the acquisition starts or under EngineMutex; `completion` must outlive its use.
    void SetCompletion(MeasurementCompletion* completion);

    // Adds an observer of every block (at most kMaxObservers; false when full). Before the
    // driver is opened only: the list is read without a lock on the acquisition thread.
    static constexpr size_t kMaxObservers = 4;
    bool AddObserver(BlockObserver* observer);

    // The library's callback, on its thread. `count` and `offset` carry nothing the engine
    // uses (the block size is fixed at 12288 samples); `status` is kept as the latest
    // callback status. `samples` are 12288 interleaved float I/Q pairs, `markers` 12288
    // bytes; a block missing either is dropped, since nothing could be copied.
    void OnSampleBlock(int count, int status, int offset, const float* samples,
                       const uint8_t* markers) override;

    // IqBlock and MarkerBlock: the latest block as copied. Acquisition thread only (or with
    // the acquisition stopped).
    std::span<const float> IqBlock() const { return {iq_block_.data(), iq_block_.size()}; }
    std::span<const uint8_t> MarkerBlock() const { return marker_block_; }

  private:
    void ProcessBlock();
    void AssembleFrames(uint8_t operating_mode, bool suspended) ZUM_REQUIRES(EngineMutex);
    // Window, FFT and the magnitudes of the output bins of the frame at block position p into
    // `row`, in output-bin order, with the buffers of frame thread `part`.
    void TakeFrame(ConfigTables& tables, int part, int32_t p, float* row);
    // The `count` frames at p, p + S, ... into the next rows of the detectors' tile, shared
    // among the frame threads.
    void TakeFrames(ConfigTables& tables, int32_t p, int32_t count) ZUM_REQUIRES(EngineMutex);
    void MeasurementComplete(uint8_t operating_mode) ZUM_REQUIRES(EngineMutex);

    EngineState& engine_;
    AnnotatedMutex& EngineMutex;
    hardware::AcquisitionDriver& driver_;
    hardware::RecordControl& record_;
    HardwareStatusCheck& status_check_;
    MeasurementCompletion default_completion_;
    MeasurementCompletion* completion_ = &default_completion_;
    std::array<BlockObserver*, kMaxObservers> observers_{};
    size_t observer_count_ = 0;

    AlignedBuffer<float> iq_block_;  // IqBlock: 12288 I/Q pairs
    std::array<uint8_t, kBlockSamples> marker_block_{};
};

}  // namespace zum::engine
