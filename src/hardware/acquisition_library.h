// AcquisitionLibraryBinding: the acquisition driver implemented by a real library loaded by
// path (the setting hardware.acquisition when it is not "sim").
//
// Start-up calls LoadAcquisitionLibrary once and keeps the driver for the whole run; the
// entry points are those of acquisition_library_abi.h. A library that cannot be loaded, or
// lacks one of the seven entry points, is reported in one console line and replaced by a
// driver whose every call fails, so the open sequence reports "Errore InitHW\n" and start-up
// goes on without a digitiser.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "hardware/acquisition_driver.h"
#include "hardware/acquisition_library_abi.h"
#include "platform/console.h"
#include "platform/dynamic_library.h"

namespace zum::hardware {

// The seven functions of one loaded library.
struct AcquisitionEntryPoints {
    ZumAcqInitHWFn init_hw = nullptr;
    ZumAcqSetCallbackFn set_callback = nullptr;
    ZumAcqOpenHWFn open_hw = nullptr;
    ZumAcqStartHWFn start_hw = nullptr;
    ZumAcqStopHWFn stop_hw = nullptr;
    ZumAcqCloseHWFn close_hw = nullptr;
    ZumAcqCmdExtIoFn cmd_ext_io = nullptr;
};

class AcquisitionLibraryBinding final : public AcquisitionDriver {
  public:
    // Takes a loaded library and its looked-up entry points (all present).
    AcquisitionLibraryBinding(platform::DynamicLibrary library, AcquisitionEntryPoints entry);
    // Stops a stream that is still running (the library's thread must not outlive its code),
    // withdraws the sink from the callback route, then unloads the library.
    ~AcquisitionLibraryBinding() override;
    AcquisitionLibraryBinding(const AcquisitionLibraryBinding&) = delete;
    AcquisitionLibraryBinding& operator=(const AcquisitionLibraryBinding&) = delete;

    bool InitHW(char* name, char* model, int* format) override;
    // Routes the library's callbacks to `sink` (null: blocks are dropped). Only one binding
    // in the process receives blocks: the last one given a sink.
    void SetCallbackTesk(SampleBlockSink* sink) override;
    bool OpenHW() override;
    int StartHW(long frequency) override;
    void StopHW() override;
    void CloseHW() override;
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override;

  private:
    platform::DynamicLibrary library_;  // first member: unloaded last
    const AcquisitionEntryPoints entry_;
    std::atomic<bool> streaming_{false};  // StartHW called since the last StopHW / CloseHW
};

// Loads the acquisition library at `path`. On failure prints
// "Acquisition library <path>: <reason>\n" (the loader's reason, or the missing entry points
// by name) and returns a driver whose calls all fail. Main thread, at start-up.
std::unique_ptr<AcquisitionDriver> LoadAcquisitionLibrary(const std::string& path,
                                                          platform::Console& console);

}  // namespace zum::hardware
