// RecordControl: the two receiver records (current and sent), the commit that sends the
// difference between them, the start-up packet and the resynchronisation after a FIFO-full.
//
// What it owns: the current record, which the tuning operations fill; the sent record, the
// copy taken after each commit; the one-shot VHF 30 dB flag that the change computation
// spends. How it meets the others: the preselector, the tracking generator and the NCO and
// sampling-rate control (preselector.h, tracking_generator.h, nco_sampling.h) write into the
// current record and send single packets through SendPacket; the tuning commits; the engine
// (EngineHooks) is asked whether the acquisition runs and restarts the measurement after
// each commit; the tracking byte goes to the auxiliary controller through AuxTrackingSink.
// Every packet goes to the digitiser with Cmd_ExtIO code 19; a refusal prints
// "SetRu3D Failure\n" and the operation goes on (nothing is retried).
//
// Locking: no lock of its own. Every member, except SendInitialRecord (start-up, before the
// acquisition can run), expects the caller to hold EngineMutex, because the acquisition
// thread tunes, commits and resynchronises under it as well.
#pragma once

#include <cstdint>
#include <span>

#include "hardware/acquisition_driver.h"
#include "hardware/engine_hooks.h"
#include "hardware/receiver_record.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"

namespace zum::hardware {

inline constexpr uint32_t kResyncPauseMs = 100;

class RecordControl {
  public:
    // Every reference must outlive the control. Both records start zeroed.
    RecordControl(AcquisitionDriver& driver, AuxTrackingSink& aux, EngineHooks& engine,
                  platform::Sleeper& sleeper, platform::Console& console);
    RecordControl(const RecordControl&) = delete;
    RecordControl& operator=(const RecordControl&) = delete;

    ReceiverRecord& Current() { return current_; }
    const ReceiverRecord& Current() const { return current_; }
    const ReceiverRecord& Sent() const { return sent_; }
    Vhf30dbFlag& Vhf30db() { return vhf_30db_; }

    // The change mask of the current record against the sent one (spends an armed 30 dB
    // flag). Does not store it.
    uint32_t ComputeChangeMask();
    // Sends the changes that the current record's ChangeMask names: nothing at all while the
    // acquisition is stopped; otherwise the begin packet, the tracking, path, filter and NCO
    // packets whose bits are set (in this order), the tracking byte to the auxiliary
    // controller (0x200), the end packet, all behind the current mode bytes; then the
    // engine's MeasurementRestart. An empty mask still sends begin and end.
    void CommitRecord();
    // Copies the whole current record into the sent record.
    void CopyCurrentToSent() { sent_ = current_; }
    // The tuning's finishing sequence: ChangeMask = ComputeChangeMask, CommitRecord, then
    // the copy, whether or not the sends succeeded.
    void CommitChanges();
    // Zeroes the sent record, so that the next commit resends every packet whose data is
    // not zero (the sweep configuration).
    void ZeroSentRecord() { sent_.Clear(); }

    // Start-up: the engine's InitEngineState, both records zeroed, the start-up packet (27
    // bytes, mode bytes of the sent record), the new mode word (bit 24, and bit 27 only
    // while FftConfig is 0) stored, then AuxTrackingByte by its rule for `generator_on` and
    // sent as frame type 3. No lock: runs before the acquisition can start.
    void SendInitialRecord(uint8_t generator_on);
    // FIFO-full recovery: begin packet, a 100 ms pause, end packet, both with the mode bytes
    // of the sent record. Sent even while the acquisition is stopped.
    void ResyncAcquisition();
    // Prints the current record's dump (FormatRecordDump) as one console text.
    void DumpCurrentRecord();

    // Sends one packet of the current record (or any packet) now: bytes 0 and 1 are set from
    // the current PacketModeWord, then code 19 with its length. False after printing
    // "SetRu3D Failure\n" when the digitiser refuses it.
    bool SendPacket(std::span<uint8_t> packet);
    // The begin packet behind the current mode bytes (the sampling-rate change).
    bool SendUpdateBegin();
    // Frame type 3 with the current record's AuxTrackingByte, at once.
    bool SendAuxTrackingByte();

  private:
    // Code 19 with the packet as it stands; prints the failure text.
    bool SendRu3D(std::span<const uint8_t> packet);

    AcquisitionDriver& driver_;
    AuxTrackingSink& aux_;
    EngineHooks& engine_;
    platform::Sleeper& sleeper_;
    platform::Console& console_;

    ReceiverRecord current_;
    ReceiverRecord sent_;
    Vhf30dbFlag vhf_30db_;
};

}  // namespace zum::hardware
