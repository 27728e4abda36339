// A small acquisition library for the binding tests: the seven entry points, returning what
// the test set and logging every call, plus the control functions of
// fake_acquisition_control.h. Built once whole and once without CloseHW. Its state is
// library-global because a C library's is; only these tests load it.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "common/byte_order.h"
#include "fake_acquisition_control.h"
#include "hardware/acquisition_library_abi.h"

extern "C" {
// Declaring these with C linkage first keeps the exported names unmangled, so that a lookup by
// plain name finds them.
int InitHW(char* name, char* model, int* format);
void SetCallbackTesk(ZumAcqSampleCallback callback);
int OpenHW(void);
int StartHW(long frequency);
void StopHW(void);
void CloseHW(void);
unsigned char Cmd_ExtIO(int code, void* buffer, int* length);
}

namespace {

struct FakeLibraryState {
    std::mutex mutex;  // guards the members below
    std::string log;
    ZumAcqSampleCallback callback = nullptr;
    int init_result = 1;
    int open_result = 1;
    int start_result = 12288;
};

// A function-local static is built at its first use, so no call depends on the order in which
// globals are initialised.
FakeLibraryState& State() {
    static FakeLibraryState state;
    return state;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must log before it locks.
// StartHW(5000) appends "StartHW 5000;".
void Log(const std::string& entry) {
    std::lock_guard lock(State().mutex);
    State().log += entry + ";";
}

// The field must hold 16 bytes. strncpy adds no terminating zero to a text of 16 characters or
// more; the 11 and 10 characters used here leave zeros behind them.
void CopyText(char* field, const char* text) {
    std::memset(field, 0, 16);
    std::strncpy(field, text, 16);
}

}  // namespace

extern "C" {

int InitHW(char* name, char* model, int* format) {
    Log("InitHW");
    CopyText(name, "FAKE DRIVER");
    CopyText(model, "FAKE MODEL");
    *format = 7;
    std::lock_guard lock(State().mutex);
    return State().init_result;
}

void SetCallbackTesk(ZumAcqSampleCallback callback) {
    Log("SetCallbackTesk");
    std::lock_guard lock(State().mutex);
    State().callback = callback;
}

int OpenHW(void) {
    Log("OpenHW");
    std::lock_guard lock(State().mutex);
    return State().open_result;
}

int StartHW(long frequency) {
    Log("StartHW " + std::to_string(frequency));
    std::lock_guard lock(State().mutex);
    return State().start_result;
}

// The callback stays registered, so a block can still be delivered after a stop.
void StopHW(void) {
    Log("StopHW");
}

#ifndef FAKE_ACQ_WITHOUT_CLOSEHW
void CloseHW(void) {
    Log("CloseHW");
}
#endif

// The length is read for the log before the reply size overwrites it. The buffer must have room
// for the longest reply, 11 bytes, because the given length is not compared with it.
unsigned char Cmd_ExtIO(int code, void* buffer, int* length) {
    Log("Cmd_ExtIO " + std::to_string(code) + "/" + std::to_string(*length));
    auto* out = static_cast<uint8_t*>(buffer);
    switch (code) {
        case 4:  // a serial number shorter than 32 bytes
            // No terminating zero is copied, so the reader has to go by the length.
            std::copy_n("FAKE-SERIAL", 11, out);
            *length = 11;
            return 1;
        case 6:  // version 2.5
            out[0] = 2;
            out[1] = 5;
            *length = 2;
            return 1;
        case 28:
            zum::StoreLeF32(out, 1000.0f);
            zum::StoreLeF32(out + 4, 2000.0f);
            *length = 8;
            return 1;
        case 99:  // a code the library refuses
            *length = 0;
            return 0;
        default:
            *length = 0;
            return 1;
    }
}

void FakeAcqReset(int init_result, int open_result, int start_result) {
    std::lock_guard lock(State().mutex);
    State().log.clear();
    State().callback = nullptr;
    State().init_result = init_result;
    State().open_result = open_result;
    State().start_result = start_result;
}

// The pointer refers to the live log, so the caller must copy the text before the next logged call
// or reset changes it.
const char* FakeAcqCallLog(void) {
    std::lock_guard lock(State().mutex);
    return State().log.c_str();
}

int FakeAcqDeliverBlock(int status, float first_i, unsigned char first_marker) {
    ZumAcqSampleCallback callback;
    {
        // The callback is copied under the lock and called after its release; a callback that
        // called StopHW with the lock held would deadlock in Log.
        std::lock_guard lock(State().mutex);
        callback = State().callback;
    }
    if (callback == nullptr) return 0;
    // 12288 interleaved I/Q pairs make 24576 floats, with one marker per pair. Both buffers end
    // with this call, so the callback must copy what it keeps.
    std::vector<float> samples(size_t{2} * 12288, 0.0f);
    std::vector<unsigned char> markers(12288, 0);
    samples[0] = first_i;
    markers[0] = first_marker;
    callback(1, status, 2, samples.data(), markers.data());
    return 1;
}

}  // extern "C"

// The entry points match the declarations the binding calls through.
static_assert(std::is_same_v<decltype(&InitHW), ZumAcqInitHWFn>);
static_assert(std::is_same_v<decltype(&SetCallbackTesk), ZumAcqSetCallbackFn>);
static_assert(std::is_same_v<decltype(&OpenHW), ZumAcqOpenHWFn>);
static_assert(std::is_same_v<decltype(&StartHW), ZumAcqStartHWFn>);
static_assert(std::is_same_v<decltype(&StopHW), ZumAcqStopHWFn>);
static_assert(std::is_same_v<decltype(&Cmd_ExtIO), ZumAcqCmdExtIoFn>);
static_assert(std::is_same_v<decltype(&FakeAcqReset), FakeAcqResetFn>);
static_assert(std::is_same_v<decltype(&FakeAcqCallLog), FakeAcqCallLogFn>);
static_assert(std::is_same_v<decltype(&FakeAcqDeliverBlock), FakeAcqDeliverBlockFn>);
