#include "hardware/acquisition_library.h"

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace zum::hardware {
namespace {

static_assert(sizeof(int) == sizeof(int32_t), "Cmd_ExtIO's length is a 32-bit int");

// The library's block callback has no user-data argument, so the one C function handed to
// it (RouteSampleBlock) finds the sink through this object. It is the hardware subsystem's
// single process-wide mutable state, documented as such: set and cleared only by
// AcquisitionLibraryBinding, guarded by RouteMutex. The lock is held while a block is
// delivered, so a binding that withdraws its sink waits for a delivery in progress and the
// sink is never called after it has been withdrawn.
class SampleCallbackRoute {
  public:
    void Claim(const AcquisitionLibraryBinding* owner, SampleBlockSink* sink) {
        std::lock_guard route_lock(RouteMutex);
        owner_ = owner;
        sink_ = sink;
    }

    // Withdraws the sink when `owner` is the binding that set it.
    void Release(const AcquisitionLibraryBinding* owner) {
        std::lock_guard route_lock(RouteMutex);
        if (owner_ != owner) return;
        owner_ = nullptr;
        sink_ = nullptr;
    }

    void Deliver(int count, int status, int offset, void* samples, void* markers) {
        std::lock_guard route_lock(RouteMutex);
        if (sink_ == nullptr) return;
        sink_->OnSampleBlock(count, status, offset, static_cast<const float*>(samples),
                             static_cast<const uint8_t*>(markers));
    }

  private:
    std::mutex RouteMutex;  // guards owner_ and sink_; held for each delivery
    const AcquisitionLibraryBinding* owner_ = nullptr;
    SampleBlockSink* sink_ = nullptr;
};

SampleCallbackRoute& TheSampleCallbackRoute() {
    static SampleCallbackRoute route;
    return route;
}

void RouteSampleBlock(int count, int status, int offset, void* samples, void* markers) {
    TheSampleCallbackRoute().Deliver(count, status, offset, samples, markers);
}

// Stands in for a library that could not be loaded: every call fails and changes nothing.
class UnavailableAcquisitionDriver final : public AcquisitionDriver {
  public:
    bool InitHW(char*, char*, int*) override { return false; }
    void SetCallbackTesk(SampleBlockSink*) override {}
    bool OpenHW() override { return false; }
    int StartHW(long) override { return 0; }
    void StopHW() override {}
    void CloseHW() override {}
    uint8_t Cmd_ExtIO(int, void*, int32_t* length) override {
        if (length != nullptr) *length = 0;
        return 0;
    }
};

}  // namespace

AcquisitionLibraryBinding::AcquisitionLibraryBinding(platform::DynamicLibrary library,
                                                     AcquisitionEntryPoints entry)
    : library_(std::move(library)), entry_(entry) {}

AcquisitionLibraryBinding::~AcquisitionLibraryBinding() {
    if (streaming_.exchange(false)) entry_.stop_hw();
    TheSampleCallbackRoute().Release(this);
}

bool AcquisitionLibraryBinding::InitHW(char* name, char* model, int* format) {
    return entry_.init_hw(name, model, format) != 0;
}

void AcquisitionLibraryBinding::SetCallbackTesk(SampleBlockSink* sink) {
    // The library always gets the route's function, never null: a library that streams
    // without a sink then has its blocks dropped instead of calling through a null pointer.
    if (sink != nullptr) {
        TheSampleCallbackRoute().Claim(this, sink);
    } else {
        TheSampleCallbackRoute().Release(this);
    }
    entry_.set_callback(&RouteSampleBlock);
}

bool AcquisitionLibraryBinding::OpenHW() {
    return entry_.open_hw() != 0;
}

int AcquisitionLibraryBinding::StartHW(long frequency) {
    streaming_ = true;
    return entry_.start_hw(frequency);
}

void AcquisitionLibraryBinding::StopHW() {
    entry_.stop_hw();
    streaming_ = false;
}

void AcquisitionLibraryBinding::CloseHW() {
    entry_.close_hw();
    streaming_ = false;
}

uint8_t AcquisitionLibraryBinding::Cmd_ExtIO(int code, void* buffer, int32_t* length) {
    return entry_.cmd_ext_io(code, buffer, length);
}

std::unique_ptr<AcquisitionDriver> LoadAcquisitionLibrary(const std::string& path,
                                                          platform::Console& console) {
    platform::DynamicLibrary library(path);
    if (!library.loaded()) {
        console.Printf("Acquisition library %s: %s\n", path.c_str(), library.error().c_str());
        return std::make_unique<UnavailableAcquisitionDriver>();
    }

    AcquisitionEntryPoints entry;
    platform::EntryPointLookup lookup(library);
    const auto find = [&lookup](auto& function, const char* name) { lookup.Find(function, name); };
    find(entry.init_hw, kAcqEntryInitHW);
    find(entry.set_callback, kAcqEntrySetCallback);
    find(entry.open_hw, kAcqEntryOpenHW);
    find(entry.start_hw, kAcqEntryStartHW);
    find(entry.stop_hw, kAcqEntryStopHW);
    find(entry.close_hw, kAcqEntryCloseHW);
    find(entry.cmd_ext_io, kAcqEntryCmdExtIo);
    if (!lookup.AllFound()) {
        console.Printf("Acquisition library %s: %s\n", path.c_str(), lookup.Report().c_str());
        return std::make_unique<UnavailableAcquisitionDriver>();
    }
    return std::make_unique<AcquisitionLibraryBinding>(std::move(library), entry);
}

}  // namespace zum::hardware
