#include "sim/sim_digitiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "common/byte_order.h"
#include "sim/baseband_synthesiser.h"
#include "sim/receiver_path.h"

namespace zum::sim {
namespace {

using hardware::kExtIoBeforeOpen;
using hardware::kExtIoGain;
using hardware::kExtIoSwapIq;
using hardware::kSamplesPerBlock;

// A recorded input larger than this is a garbage length, not a packet: only this much is
// copied.
constexpr int32_t kMaxRecordedBytes = 65536;

// Copies `text` into a field of `field_bytes`, zero-padded and cut to fit (no terminator
// when the text fills the field).
void FillText(char* field, size_t field_bytes, const std::string& text) {
    std::memset(field, 0, field_bytes);
    std::copy_n(text.begin(), std::min(text.size(), field_bytes), field);
}

std::vector<uint8_t> InputBytes(int code, const void* buffer, int32_t length_in) {
    if (buffer == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(buffer);
    // These codes hand over one byte while saying a length of 0.
    if (code == kExtIoBeforeOpen || code == kExtIoSwapIq || code == kExtIoGain) return {p[0]};
    const int32_t n = std::clamp(length_in, int32_t{0}, kMaxRecordedBytes);
    return {p, p + n};
}

template <typename T>
void PushBounded(std::deque<T>& log, T entry) {
    if (log.size() == SimDigitiser::kMaxRecordedCalls) log.pop_front();
    log.push_back(std::move(entry));
}

}  // namespace

SimDigitiser::SimDigitiser() : SimDigitiser(SimDigitiserIdentity{}) {}

SimDigitiser::SimDigitiser(SimDigitiserIdentity identity)
    : SimDigitiser(std::move(identity), SimDigitiserOptions{}, nullptr, nullptr) {}

SimDigitiser::SimDigitiser(SimDigitiserIdentity identity, SimDigitiserOptions options,
                           const Scene* scene, const FrontEndStateSource* front_end)
    : identity_(std::move(identity)),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : platform::DefaultClock()),
      scene_(scene),
      front_end_(front_end),
      acquisition_(identity_.high_sample_rate, identity_.low_sample_rate,
                   options.fifo_depth_samples) {}

SimDigitiser::~SimDigitiser() {
    std::lock_guard control_lock(StreamControlMutex);
    StopStreaming();
}

bool SimDigitiser::InitHW(char* name, char* model, int* format) {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kInitHW});
    if (faults_.init_fails) return false;
    if (name != nullptr) FillText(name, kInitTextBytes, identity_.name);
    if (model != nullptr) FillText(model, kInitTextBytes, identity_.model);
    if (format != nullptr) *format = faults_.format;
    return true;
}

void SimDigitiser::SetCallbackTesk(hardware::SampleBlockSink* sink) {
    std::unique_lock state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kSetCallbackTesk});
    sink_ = sink;
    // The caller may destroy the previous sink once this returns.
    if (!OnBlockThread()) state_changed_.wait(state_lock, [this] { return !in_callback_; });
}

bool SimDigitiser::OpenHW() {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kOpenHW});
    open_ = !faults_.open_error.has_value();
    return open_;
}

int SimDigitiser::StartHW(long frequency) {
    if (OnBlockThread()) {
        // From inside the callback: a stop asked for earlier in it is withdrawn.
        std::lock_guard state_lock(SimStateMutex);
        Record({.entry = SimDigitiserCall::Entry::kStartHW, .frequency = frequency});
        if (!open_) return 0;
        stop_requested_ = false;
        return kSamplesPerBlock;
    }
    std::lock_guard control_lock(StreamControlMutex);
    {
        std::lock_guard state_lock(SimStateMutex);
        Record({.entry = SimDigitiserCall::Entry::kStartHW, .frequency = frequency});
        if (!open_) return 0;
        if (streaming_ && !stop_requested_) return kSamplesPerBlock;
    }
    StopStreaming();  // a stream stopped from inside its callback: its thread has ended
    std::lock_guard state_lock(SimStateMutex);
    stop_requested_ = false;
    streaming_ = true;
    // The first block begins now; the stream clock goes on from where it stopped, so tones
    // keep their phase.
    acquisition_.Clear();
    stream_epoch_ = clock_.Now() - std::chrono::duration_cast<platform::Clock::TimePoint::duration>(
                                       std::chrono::duration<double>(acquisition_.NextBeginS()));
    ReadAnalogInputs();
    AcquireToNow();
    block_thread_ = std::thread([this] { BlockThreadMain(); });
    return kSamplesPerBlock;
}

void SimDigitiser::StopHW() {
    if (OnBlockThread()) {
        std::lock_guard state_lock(SimStateMutex);
        Record({.entry = SimDigitiserCall::Entry::kStopHW});
        stop_requested_ = true;
        return;
    }
    std::lock_guard control_lock(StreamControlMutex);
    {
        std::lock_guard state_lock(SimStateMutex);
        Record({.entry = SimDigitiserCall::Entry::kStopHW});
    }
    StopStreaming();
}

void SimDigitiser::CloseHW() {
    const bool on_block_thread = OnBlockThread();
    {
        std::lock_guard state_lock(SimStateMutex);
        Record({.entry = SimDigitiserCall::Entry::kCloseHW});
        ++close_count_;
        open_ = false;
        if (on_block_thread) stop_requested_ = true;
        state_changed_.notify_all();
    }
    if (on_block_thread) return;
    std::lock_guard control_lock(StreamControlMutex);
    StopStreaming();
}

void SimDigitiser::StopStreaming() {
    {
        std::lock_guard state_lock(SimStateMutex);
        stop_requested_ = true;
        state_changed_.notify_all();
    }
    if (block_thread_.joinable()) block_thread_.join();
    std::lock_guard state_lock(SimStateMutex);
    streaming_ = false;
}

uint8_t SimDigitiser::Cmd_ExtIO(int code, void* buffer, int32_t* length) {
    std::lock_guard state_lock(SimStateMutex);
    AcquireToNow();  // what this call changes is in force only for blocks that begin later
    const int32_t length_in = length != nullptr ? *length : 0;
    Record({.entry = SimDigitiserCall::Entry::kCmdExtIO,
            .code = code,
            .length_in = length_in,
            .bytes = InputBytes(code, buffer, length_in)});

    auto* out = static_cast<uint8_t*>(buffer);
    const auto answer = [&](int32_t n) -> uint8_t {
        *length = n;
        return 1;
    };
    const bool can_answer = out != nullptr && length != nullptr;
    switch (code) {
        case hardware::kExtIoOpenError:
            if (!can_answer) return 0;
            StoreLeI32(out, faults_.open_error.value_or(0));
            return answer(4);
        case hardware::kExtIoStatus:
            if (!can_answer) return 0;
            StoreLe32(out, status_);
            status_ = 0;  // reading the status clears the latches
            return answer(4);
        case hardware::kExtIoSerialNumber:
            if (!can_answer) return 0;
            FillText(reinterpret_cast<char*>(out), 32, identity_.serial_number);
            return answer(32);
        case hardware::kExtIoVersion:
            if (!can_answer || faults_.version == SimDigitiserFaults::VersionAnswer::kFails)
                return 0;
            out[0] = static_cast<uint8_t>(identity_.version_major);
            out[1] = static_cast<uint8_t>(identity_.version_minor);
            if (faults_.version == SimDigitiserFaults::VersionAnswer::kThreeBytes) {
                out[2] = 0;
                return answer(3);
            }
            return answer(2);
        case hardware::kExtIoInfoText: {
            if (!can_answer) return 0;
            const size_t n = std::min<size_t>(identity_.info_text.size(), 128);
            std::memcpy(out, identity_.info_text.data(), n);
            return answer(static_cast<int32_t>(n));
        }
        case hardware::kExtIoSampleRates:
            if (!can_answer) return 0;
            StoreLeF32(out, identity_.low_sample_rate);
            StoreLeF32(out + 4, identity_.high_sample_rate);
            return answer(8);
        case hardware::kExtIoPacket: {
            const uint8_t accepted = AcceptPacket(buffer, length_in);
            if (length != nullptr) *length = 0;
            return accepted;
        }
        case hardware::kExtIoSwapIq:
            if (out != nullptr) in_force_.registers.swap_iq = (out[0] & 0x01) != 0;
            if (length != nullptr) *length = 0;
            return 1;
        case hardware::kExtIoGain:
            if (out != nullptr) in_force_.registers.gain_byte = out[0];
            if (length != nullptr) *length = 1;  // the byte was taken
            return 1;
        default:
            // Accepted and recorded: 16 (before open), 25 (settling starts) and any other.
            if (length != nullptr) *length = 0;
            return 1;
    }
}

uint8_t SimDigitiser::AcceptPacket(const void* buffer, int32_t length_in) {
    if (buffer == nullptr || length_in < 0 || length_in > kMaxRecordedBytes) return 0;
    const PacketDecode decode = DecodePacket(
        std::span(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length_in)));
    if (decode.status != DecodeStatus::kComplete || faults_.packets_fail) return 0;
    ApplyPacket(in_force_.registers, decode.packet);
    if (decode.packet.kind == PacketKind::kUpdateEnd) marker_pending_ = true;
    PushBounded(packets_, decode.packet);
    return 1;
}

void SimDigitiser::AttachScene(const Scene* scene) {
    std::lock_guard state_lock(SimStateMutex);
    AcquireToNow();
    scene_ = scene;
    ReadAnalogInputs();
}

void SimDigitiser::AttachOutsideInputs(OutsideInputs* inputs) {
    std::lock_guard<std::mutex> lock(OutsideInputsMutex);
    outside_inputs_ = inputs;
}

void SimDigitiser::AttachFrontEnd(const FrontEndStateSource* front_end) {
    std::lock_guard state_lock(SimStateMutex);
    AcquireToNow();
    front_end_ = front_end;
    ReadAnalogInputs();
}

double SimDigitiser::StreamNowS() const {
    return std::chrono::duration<double>(clock_.Now() - stream_epoch_).count();
}

void SimDigitiser::AcquireToNow() {
    if (options_.paced && streaming_ &&
        acquisition_.AcquireUntil(StreamNowS(), in_force_, marker_pending_) > 0)
        status_ |= kStatusFifoFull;
    ReadAnalogInputs();
}

void SimDigitiser::ReadAnalogInputs() {
    if (front_end_ != nullptr)
        in_force_.front_end = front_end_->Snapshot();
    else
        in_force_.front_end.reset();
    if (scene_ != nullptr) {
        Scene::Snapshot snapshot = scene_->Take();
        in_force_.scene = std::move(snapshot.description);
        in_force_.generator = snapshot.generator;
    } else {
        in_force_.scene.reset();
        in_force_.generator = {};
    }
}

void SimDigitiser::BlockThreadMain() {
    block_thread_id_.store(std::this_thread::get_id());
    BasebandSynthesiser synthesiser(kSamplesPerBlock);
    BasebandPlan plan;
    plan.tones.reserve(64);
    plan.impulse_trains.reserve(16);
    AdcDrive drive;
    std::vector<float> samples(2 * static_cast<size_t>(kSamplesPerBlock));
    std::vector<uint8_t> markers(kSamplesPerBlock);
    const SceneDescription silent_antenna{};
    const double high_rate_hz = identity_.high_sample_rate;
    const double low_rate_hz = identity_.low_sample_rate;

    std::unique_lock state_lock(SimStateMutex);
    while (!stop_requested_) {
        if (!options_.paced && acquisition_.Empty()) {
            // The next block begins now: what the outside devices were told so far is in it.
            state_lock.unlock();
            {
                std::lock_guard<std::mutex> inputs_lock(OutsideInputsMutex);
                if (outside_inputs_ != nullptr) outside_inputs_->SettleOutsideInputs();
            }
            state_lock.lock();
            if (stop_requested_) break;
        }
        AcquireToNow();
        if (options_.paced) {
            // Handed over once its last sample is digitised; until then the thread sleeps on
            // the clock (a stop or a spurious wake brings it round again).
            const AcquiredBlock* oldest = acquisition_.Oldest();
            if (oldest == nullptr || !oldest->CompleteBy(StreamNowS())) {
                const double due_s = oldest != nullptr ? oldest->EndS() : acquisition_.NextBeginS();
                const auto due =
                    stream_epoch_ + std::chrono::nanoseconds(std::llround(due_s * 1e9));
                clock_.WaitOnce(state_lock, state_changed_, due);
                continue;
            }
        } else if (acquisition_.Empty()) {
            acquisition_.AcquireNext(in_force_, marker_pending_);
        }
        const AcquiredBlock block = acquisition_.TakeOldest();
        state_lock.unlock();

        const SceneDescription& description =
            block.settings.scene ? *block.settings.scene : silent_antenna;
        const ReceiverPath path(block.settings.registers,
                                block.settings.front_end ? &*block.settings.front_end : nullptr,
                                description.ripple_db, description.ripple_period_hz);
        BuildBasebandPlan(path, block.settings.registers, description, block.settings.generator,
                          high_rate_hz, low_rate_hz, plan, drive);
        const SynthesisResult result =
            synthesiser.Synthesise(plan, block.start_s, block.noise_index, samples);
        std::fill(markers.begin(), markers.end(), uint8_t{0});
        if (block.marker) markers[0] = 1;
        const bool over_range =
            drive.continuous_peak > 1.0 ||
            (result.impulses > 0 && drive.continuous_peak + drive.impulse_peak > 1.0);

        state_lock.lock();
        if (over_range) status_ |= kStatusOverRange;
        hardware::SampleBlockSink* const sink = sink_;
        const auto status = static_cast<int>(status_);
        in_callback_ = sink != nullptr;
        state_lock.unlock();
        if (sink != nullptr)
            sink->OnSampleBlock(kSamplesPerBlock, status, 0, samples.data(), markers.data());
        state_lock.lock();
        in_callback_ = false;
        ++blocks_delivered_;
        state_changed_.notify_all();
    }
    block_thread_id_.store(std::thread::id{});
}

void SimDigitiser::InjectFaults(const SimDigitiserFaults& faults) {
    std::lock_guard state_lock(SimStateMutex);
    faults_ = faults;
}

void SimDigitiser::InjectStatus(uint32_t bits) {
    std::lock_guard state_lock(SimStateMutex);
    status_ |= bits;
}

std::vector<SimDigitiserCall> SimDigitiser::Calls() const {
    std::lock_guard state_lock(SimStateMutex);
    return {calls_.begin(), calls_.end()};
}

std::vector<int> SimDigitiser::ExtIoCodes() const {
    std::lock_guard state_lock(SimStateMutex);
    std::vector<int> codes;
    for (const SimDigitiserCall& call : calls_)
        if (call.entry == SimDigitiserCall::Entry::kCmdExtIO) codes.push_back(call.code);
    return codes;
}

void SimDigitiser::ClearCalls() {
    std::lock_guard state_lock(SimStateMutex);
    calls_.clear();
    packets_.clear();
}

std::vector<DecodedPacket> SimDigitiser::Packets() const {
    std::lock_guard state_lock(SimStateMutex);
    return {packets_.begin(), packets_.end()};
}

DigitiserRegisters SimDigitiser::Registers() const {
    std::lock_guard state_lock(SimStateMutex);
    return in_force_.registers;
}

uint32_t SimDigitiser::LatchedStatus() const {
    std::lock_guard state_lock(SimStateMutex);
    return status_;
}

hardware::SampleBlockSink* SimDigitiser::sink() const {
    std::lock_guard state_lock(SimStateMutex);
    return sink_;
}

bool SimDigitiser::Streaming() const {
    std::lock_guard state_lock(SimStateMutex);
    return streaming_ && !stop_requested_;
}

uint64_t SimDigitiser::BlocksDelivered() const {
    std::lock_guard state_lock(SimStateMutex);
    return blocks_delivered_;
}

uint64_t SimDigitiser::BlocksLost() const {
    std::lock_guard state_lock(SimStateMutex);
    return acquisition_.BlocksLost();
}

int SimDigitiser::CloseCount() const {
    std::lock_guard state_lock(SimStateMutex);
    return close_count_;
}

bool SimDigitiser::WaitForCloseHW(std::chrono::milliseconds timeout) const {
    std::unique_lock state_lock(SimStateMutex);
    return state_changed_.wait_for(state_lock, timeout, [this] { return close_count_ > 0; });
}

void SimDigitiser::Record(SimDigitiserCall call) {
    PushBounded(calls_, std::move(call));
}

}  // namespace zum::sim
