// Windows implementation of the local pipe (local_pipe.h): a named pipe in byte mode,
// "\\.\pipe\GetCpuTempPipeCmd" for the system service of the instrument PC.
//
// Handles are opened for overlapped I/O, so every call is bounded by its time-out. A handle
// is kept in the header's int: Windows handles are 32-bit values in a 64-bit process too.
// The listener keeps one waiting instance of the pipe; each accepted caller takes that
// instance and a new one is made for the next. Error numbers are the C library's (ENOENT: no
// such pipe; EAGAIN: every instance busy; EADDRINUSE: a service already serves the name).
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/local_pipe.h"
#include "platform/overlapped_transfer.h"
#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPipeBufferBytes = 4096;
// How long an open waits for a busy service to free an instance.
constexpr DWORD kBusyWaitMs = 1000;

HANDLE AsHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}
int AsNumber(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

DWORD RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

bool IsPeerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

HANDLE MakeInstance(const std::wstring& name, bool first) {
    return CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
}

}  // namespace

LocalPipe::~LocalPipe() {
    Close();
}

LocalPipe::LocalPipe(LocalPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalPipe& LocalPipe::operator=(LocalPipe&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int LocalPipe::Open(const std::string& path) {
    Close();
    if (path.empty()) return ENOENT;
    const std::wstring name = WideFromUtf8(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            fd_ = AsNumber(handle);
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY) return ErrnoFromWin32(error);
        if (attempt == 0 && !WaitNamedPipeW(name.c_str(), kBusyWaitMs)) break;
    }
    return EAGAIN;
}

PipeIoResult LocalPipe::Write(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (fd_ < 0) return {PipeIoOutcome::kFailed, 0, EBADF};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    OverlappedTransfer transfer;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const DWORD wait_ms = RemainingMs(deadline);
        if (wait_ms == 0) return {PipeIoOutcome::kTimedOut, sent, 0};
        DWORD moved = 0;
        const DWORD error =
            transfer.Run(AsHandle(fd_), false, const_cast<uint8_t*>(bytes.data() + sent),
                         static_cast<DWORD>(bytes.size() - sent), wait_ms, moved);
        sent += moved;
        if (error == WAIT_TIMEOUT) return {PipeIoOutcome::kTimedOut, sent, 0};
        if (IsPeerGone(error)) return {PipeIoOutcome::kClosed, sent, EPIPE};
        if (error != 0) return {PipeIoOutcome::kFailed, sent, ErrnoFromWin32(error)};
    }
    return {PipeIoOutcome::kDone, sent, 0};
}

PipeIoResult LocalPipe::ReadSome(std::span<uint8_t> destination, uint32_t timeout_ms) {
    if (fd_ < 0) return {PipeIoOutcome::kFailed, 0, EBADF};
    if (destination.empty()) return {PipeIoOutcome::kDone, 0, 0};
    OverlappedTransfer transfer;
    DWORD moved = 0;
    const DWORD error = transfer.Run(AsHandle(fd_), true, destination.data(),
                                     static_cast<DWORD>(destination.size()), timeout_ms, moved);
    if (moved > 0) return {PipeIoOutcome::kDone, moved, 0};
    if (error == WAIT_TIMEOUT) return {PipeIoOutcome::kTimedOut, 0, 0};
    if (error == 0 || IsPeerGone(error)) return {PipeIoOutcome::kClosed, 0, error == 0 ? 0 : EPIPE};
    return {PipeIoOutcome::kFailed, 0, ErrnoFromWin32(error)};
}

PipeIoResult LocalPipe::Read(std::span<uint8_t> destination, uint32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < destination.size()) {
        const DWORD wait_ms = RemainingMs(deadline);
        if (wait_ms == 0) return {PipeIoOutcome::kTimedOut, got, 0};
        const PipeIoResult some = ReadSome(destination.subspan(got), wait_ms);
        if (some.outcome != PipeIoOutcome::kDone) return {some.outcome, got, some.error};
        got += some.bytes;
    }
    return {PipeIoOutcome::kDone, got, 0};
}

void LocalPipe::Close() {
    if (fd_ >= 0) CloseHandle(AsHandle(fd_));
    fd_ = -1;
}

LocalPipeListener::~LocalPipeListener() {
    Close();
}

int LocalPipeListener::Listen(const std::string& path) {
    Close();
    if (path.empty()) return ENOENT;
    // A service already serving the name (an instance free or all busy) keeps it. The probe
    // waits for an instance without connecting to it, so the service loses no caller.
    const std::wstring name = WideFromUtf8(path);
    if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) return EADDRINUSE;
    HANDLE instance = MakeInstance(name, true);
    if (instance == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? EADDRINUSE
                                                                        : ErrnoFromWin32(error);
    }
    fd_ = AsNumber(instance);
    path_ = path;
    return 0;
}

int LocalPipeListener::ListenInPrivateDirectory(const std::string& name) {
    // Pipe names have no directories; the process number and this listener's address make
    // the name this service's own, and a remote caller is refused by every instance.
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "-%lu-%llx",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    return Listen("\\\\.\\pipe\\zum7700-" + name + suffix);
}

PipeAcceptResult LocalPipeListener::Accept(uint32_t timeout_ms) {
    PipeAcceptResult result;
    if (fd_ < 0) {
        result.error = EBADF;
        return result;
    }
    HANDLE instance = AsHandle(fd_);
    OVERLAPPED connect{};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (connect.hEvent == nullptr) {
        result.error = LastErrorAsErrno();
        return result;
    }
    bool connected = ConnectNamedPipe(instance, &connect) != 0;
    DWORD error = connected ? 0 : GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
    } else if (error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(connect.hEvent, timeout_ms) == WAIT_TIMEOUT)
            CancelIoEx(instance, &connect);
        DWORD unused = 0;
        connected = GetOverlappedResult(instance, &connect, &unused, TRUE) != 0;
        error = connected ? 0 : GetLastError();
    }
    CloseHandle(connect.hEvent);
    if (!connected) {
        if (error == ERROR_OPERATION_ABORTED) {
            result.outcome = PipeAcceptOutcome::kTimedOut;
        } else if (error == ERROR_NO_DATA) {
            // The caller came and went before the accept: serve the instance again.
            DisconnectNamedPipe(instance);
            result.outcome = PipeAcceptOutcome::kTimedOut;
        } else {
            result.error = ErrnoFromWin32(error);
        }
        return result;
    }
    // The caller keeps this instance; the next one waits for the next caller.
    HANDLE next = MakeInstance(WideFromUtf8(path_), false);
    fd_ = next == INVALID_HANDLE_VALUE ? -1 : AsNumber(next);
    result.outcome = PipeAcceptOutcome::kAccepted;
    result.connection = LocalPipe(AsNumber(instance));
    return result;
}

void LocalPipeListener::Close() {
    if (fd_ >= 0) CloseHandle(AsHandle(fd_));
    fd_ = -1;
    path_.clear();
    private_directory_.clear();
}

}  // namespace zum::platform
