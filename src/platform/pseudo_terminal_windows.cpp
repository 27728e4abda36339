// Windows implementation of the simulated devices' serial endpoint (pseudo_terminal.h): the
// server end of a named pipe with one instance, which the Windows serial port opens by its
// name as it opens a COM port.
//
// The pipe is served from Open to Close: when the port closes (the GPIB adapter's port at
// the end of a calibration), the far end notices at its next read, disconnects and waits for
// the next opener on the same name, so a port opened again finds the device where it was.
// What the device writes while no port is open is dropped, as a port discards what arrived
// before it was opened.
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/overlapped_transfer.h"
#include "platform/pipe_line_section.h"
#include "platform/pseudo_terminal.h"
#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

using Clock = std::chrono::steady_clock;

DWORD RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

constexpr DWORD kPipeBufferBytes = 64 * 1024;

}  // namespace

struct PseudoTerminal::PipeEnd {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connect{};  // the pending wait for an opener
    OverlappedTransfer read;
    OverlappedTransfer write;
    PipeLineSection line;   // the line settings the port keeps
    std::mutex StateMutex;  // guards connected and connect_pending
    bool connected = false;
    bool connect_pending = false;

    PipeEnd() { connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~PipeEnd() {
        if (pipe != INVALID_HANDLE_VALUE) {
            CancelIoEx(pipe, nullptr);
            CloseHandle(pipe);
        }
        if (connect.hEvent != nullptr) CloseHandle(connect.hEvent);
    }

    // Starts waiting for an opener unless one is connected or awaited. Caller holds StateMutex.
    void ListenLocked() {
        if (connected || connect_pending) return;
        ResetEvent(connect.hEvent);
        if (ConnectNamedPipe(pipe, &connect)) {
            connected = true;
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            connected = true;
        } else if (error == ERROR_IO_PENDING) {
            connect_pending = true;
        }
    }

    // True when a port has the pipe open, waiting at most `wait_ms` for one.
    bool WaitConnected(DWORD wait_ms) {
        {
            std::lock_guard<std::mutex> lock(StateMutex);
            ListenLocked();
            if (connected) return true;
            if (!connect_pending) return false;
        }
        if (WaitForSingleObject(connect.hEvent, wait_ms) != WAIT_OBJECT_0) return false;
        std::lock_guard<std::mutex> lock(StateMutex);
        if (connect_pending && HasOverlappedIoCompleted(&connect)) {
            DWORD unused = 0;
            connected = GetOverlappedResult(pipe, &connect, &unused, FALSE) != 0;
            connect_pending = false;
        }
        return connected;
    }

    // The port has closed its end: serve the name again.
    void Disconnect() {
        std::lock_guard<std::mutex> lock(StateMutex);
        if (!connected) return;
        DisconnectNamedPipe(pipe);
        connected = false;
        ListenLocked();
    }

    bool Connected() {
        std::lock_guard<std::mutex> lock(StateMutex);
        return connected;
    }
};

PseudoTerminal::~PseudoTerminal() {
    Close();
}

int PseudoTerminal::Open(bool /*plain_byte_stream*/) {
    Close();
    // Unique among the endpoints alive in this process (their addresses differ) and among
    // processes (the process number).
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\zum7700-serial-%lu-%llx",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    auto end = std::make_shared<PipeEnd>();
    end->pipe = CreateNamedPipeW(
        WideFromUtf8(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    if (end->pipe == INVALID_HANDLE_VALUE) return LastErrorAsErrno();
    // A new terminal's line: 8N1 at 9600 baud, until the port sets its own.
    if (const int error = end->line.Create(name, SerialLineSettings{}); error != 0) return error;
    {
        std::lock_guard<std::mutex> lock(end->StateMutex);
        end->ListenLocked();
    }
    pipe_ = std::move(end);
    port_path_ = name;
    far_fd_ = 0;
    return 0;
}

SerialIoResult PseudoTerminal::ReadFarEnd(std::span<uint8_t> destination, uint32_t timeout_ms) {
    if (!pipe_) return {SerialIoOutcome::kFailed, 0, EBADF};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (!pipe_->WaitConnected(RemainingMs(deadline))) return {SerialIoOutcome::kTimedOut, 0, 0};
        DWORD moved = 0;
        const DWORD error =
            pipe_->read.Run(pipe_->pipe, true, destination.data(),
                            static_cast<DWORD>(destination.size()), RemainingMs(deadline), moved);
        if (moved > 0) return {SerialIoOutcome::kDone, moved, 0};
        if (error == WAIT_TIMEOUT || error == 0) return {SerialIoOutcome::kTimedOut, 0, 0};
        if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED &&
            error != ERROR_NO_DATA)
            return {SerialIoOutcome::kFailed, 0, ErrnoFromWin32(error)};
        pipe_->Disconnect();
        if (RemainingMs(deadline) == 0) return {SerialIoOutcome::kTimedOut, 0, 0};
    }
}

SerialIoResult PseudoTerminal::WaitFarEndReadable(uint32_t timeout_ms) {
    if (!pipe_) return {SerialIoOutcome::kFailed, 0, EBADF};
    // A named pipe has no readiness wait that reads nothing: the bytes waiting are looked at
    // (PeekNamedPipe) every millisecond until some are there, the port has gone, or the time
    // is up. No transfer is left pending between calls (a timed-out read is cancelled), so
    // the peek sees every byte the port has written.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (!pipe_->WaitConnected(RemainingMs(deadline))) return {SerialIoOutcome::kTimedOut, 0, 0};
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_->pipe, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED &&
                error != ERROR_NO_DATA)
                return {SerialIoOutcome::kFailed, 0, ErrnoFromWin32(error)};
            return {SerialIoOutcome::kDone, 0, 0};  // the port has gone: the read tells
        }
        if (available > 0) return {SerialIoOutcome::kDone, 0, 0};
        if (RemainingMs(deadline) == 0) return {SerialIoOutcome::kTimedOut, 0, 0};
        Sleep(1);
    }
}

SerialIoResult PseudoTerminal::WriteFarEnd(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (!pipe_) return {SerialIoOutcome::kFailed, 0, EBADF};
    if (!pipe_->WaitConnected(0)) return {SerialIoOutcome::kDone, bytes.size(), 0};  // dropped
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const DWORD wait_ms = RemainingMs(deadline);
        if (wait_ms == 0) return {SerialIoOutcome::kTimedOut, sent, 0};
        DWORD moved = 0;
        const DWORD error =
            pipe_->write.Run(pipe_->pipe, false, const_cast<uint8_t*>(bytes.data() + sent),
                             static_cast<DWORD>(bytes.size() - sent), wait_ms, moved);
        sent += moved;
        if (error == WAIT_TIMEOUT) return {SerialIoOutcome::kTimedOut, sent, 0};
        if (error != 0) return {SerialIoOutcome::kDone, bytes.size(), 0};  // the port has gone
    }
    return {SerialIoOutcome::kDone, sent, 0};
}

int PseudoTerminal::ReadPortLineSettings(SerialLineSettings& settings) const {
    if (!pipe_) return EBADF;
    settings = pipe_->line.Read();
    return 0;
}

bool PseudoTerminal::PortIsPlainByteStream() const {
    return pipe_ != nullptr;  // a byte-mode pipe passes every byte unchanged
}

void PseudoTerminal::HangUp() {
    pipe_.reset();  // the port's next read or write fails: its device has gone
    far_fd_ = -1;
}

void PseudoTerminal::Close() {
    pipe_.reset();
    far_fd_ = -1;
    port_path_.clear();
}

}  // namespace zum::platform
