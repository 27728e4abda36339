// The C entry points an acquisition library exports, as AcquisitionLibraryBinding calls
// them.
//
// Written from what the server needs of the library; a library built for the server exports
// these seven unmangled symbols. Results that are "true on success" are C ints, nonzero
// meaning success; text buffers are plain char arrays the caller owns; lengths are 32-bit
// ints, in/out for Cmd_ExtIO. The sample callback carries no user-data argument, so the
// binding routes it to its sink through one process-wide pointer (see
// acquisition_library.cpp).
#pragma once

extern "C" {

// Block callback, called on the library's thread: `samples` points at 12288 interleaved
// float I/Q pairs, `markers` at 12288 bytes; both are valid only during the call. `count`
// and `offset` are ignored by the server; `status` is the library's latest status word.
typedef void (*ZumAcqSampleCallback)(int count, int status, int offset, void* samples,
                                     void* markers);

// InitHW(name, model, format): fills two 16-byte texts and the sample format.
typedef int (*ZumAcqInitHWFn)(char* name, char* model, int* format);
// SetCallbackTesk(callback): the function the library calls for every block.
typedef void (*ZumAcqSetCallbackFn)(ZumAcqSampleCallback callback);
// OpenHW(): nonzero on success.
typedef int (*ZumAcqOpenHWFn)(void);
// StartHW(frequency): the complex samples per block, 12288 when streaming started.
typedef int (*ZumAcqStartHWFn)(long frequency);
// StopHW(): on return no callback is running or will run.
typedef void (*ZumAcqStopHWFn)(void);
// CloseHW(): may be called from a thread other than the one that opened the library.
typedef void (*ZumAcqCloseHWFn)(void);
// Cmd_ExtIO(code, buffer, length): byte result, nonzero on success; *length is the number
// of bytes given on entry and the number of bytes returned on exit.
typedef unsigned char (*ZumAcqCmdExtIoFn)(int code, void* buffer, int* length);

}  // extern "C"

namespace zum::hardware {

// The exported names, in the order the binding looks them up.
inline constexpr const char* kAcqEntryInitHW = "InitHW";
inline constexpr const char* kAcqEntrySetCallback = "SetCallbackTesk";
inline constexpr const char* kAcqEntryOpenHW = "OpenHW";
inline constexpr const char* kAcqEntryStartHW = "StartHW";
inline constexpr const char* kAcqEntryStopHW = "StopHW";
inline constexpr const char* kAcqEntryCloseHW = "CloseHW";
inline constexpr const char* kAcqEntryCmdExtIo = "Cmd_ExtIO";

}  // namespace zum::hardware
