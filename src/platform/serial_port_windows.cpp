// Windows serial port (serial_port.h): a COM port ("\\.\COM%d") through the communications
// API, or the named pipe on which a simulated device sits (pseudo_terminal.h).
//
// Both are opened with CreateFileW for this opener alone (no sharing: a second opener is
// refused) and with overlapped I/O, so that one thread can read while another writes.
//   COM port: the line is the device's DCB (8N1, binary, no flow control beyond what it had,
//     no character translation) and the time-outs are handed to the driver as they stand,
//     whose semantics they are.
//   Named pipe: a pipe has no line, so the settings written are kept in the line section of
//     the device's pipe (pipe_line_section.h), or by the port when the pipe has none; a rate
//     must be one of a PC serial port's standard rates. The time-outs are carried out here, with
//     the same semantics (total per byte plus constant, the interval after the first byte, all
//     zero: until full).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/overlapped_transfer.h"
#include "platform/pipe_line_section.h"
#include "platform/serial_deadline.h"
#include "platform/serial_port.h"
#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

// What is left of `deadline` as a wait: INFINITE when it has no limit.
DWORD WaitMs(const SerialDeadline& deadline) {
    const int ms = deadline.RemainingMs();
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

// The rates a PC serial port runs at.
bool IsStandardRate(uint32_t baud_rate) {
    for (const uint32_t rate : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u,
                                38400u, 57600u, 115200u, 128000u, 256000u}) {
        if (baud_rate == rate) return true;
    }
    return false;
}

// How long an open waits for a simulated device's pipe that is still being freed by the
// port's previous close (its far end serves the name again within its next poll).
constexpr DWORD kPipeBusyWaitMs = 1000;

int IoError(DWORD win32_error) {
    switch (win32_error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_NO_DATA:
        case ERROR_DEVICE_REMOVED:
        case ERROR_BAD_COMMAND:
            return EIO;
        default:
            return ErrnoFromWin32(win32_error);
    }
}

class WindowsSerialPort final : public SerialPort {
  public:
    ~WindowsSerialPort() override { Close(); }

    SerialOpenResult Open(const std::string& device_path) override {
        Close();
        const std::wstring path = WideFromUtf8(device_path);
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
            WaitNamedPipeW(path.c_str(), kPipeBusyWaitMs)) {
            handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        }
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            // A pipe whose one instance is taken, or a COM port open elsewhere: in use.
            const int number = error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED
                                   ? EBUSY
                                   : ErrnoFromWin32(error);
            return {missing ? SerialOpenOutcome::kNotFound : SerialOpenOutcome::kFailed, number};
        }
        handle_ = handle;
        is_pipe_ = GetFileType(handle) == FILE_TYPE_PIPE;
        if (is_pipe_) {
            // Whatever the device wrote before this open is not for this opener.
            DWORD available = 0;
            uint8_t scrap[256];
            while (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                DWORD moved = 0;
                if (read_.Run(handle, true, scrap, std::min<DWORD>(available, sizeof scrap), 0,
                              moved) != 0 ||
                    moved == 0)
                    break;
            }
        } else {
            PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT);
        }
        timeouts_ = {};
        pipe_line_ = {};
        if (is_pipe_) line_section_.Open(device_path);
        return {SerialOpenOutcome::kOpened, 0};
    }

    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    int ReadLineSettings(SerialLineSettings& settings) override {
        if (!IsOpen()) return EBADF;
        if (is_pipe_) {
            settings = line_section_.IsOpen() ? line_section_.Read() : pipe_line_;
            return 0;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return ENOTTY;
        settings.baud_rate = dcb.BaudRate;
        settings.data_bits = dcb.ByteSize;
        settings.parity = dcb.Parity == ODDPARITY    ? SerialParity::kOdd
                          : dcb.Parity == EVENPARITY ? SerialParity::kEven
                                                     : SerialParity::kNone;
        settings.stop_bits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
        return 0;
    }

    int WriteLineSettings(const SerialLineSettings& settings) override {
        if (!IsOpen()) return EBADF;
        if (settings.data_bits < 5 || settings.data_bits > 8 ||
            (settings.stop_bits != 1 && settings.stop_bits != 2) || settings.baud_rate == 0)
            return EINVAL;
        if (is_pipe_) {
            if (!IsStandardRate(settings.baud_rate)) return EINVAL;
            pipe_line_ = settings;
            line_section_.Write(settings);
            return 0;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return ENOTTY;
        dcb.BaudRate = settings.baud_rate;
        dcb.ByteSize = settings.data_bits;
        dcb.Parity = settings.parity == SerialParity::kOdd    ? ODDPARITY
                     : settings.parity == SerialParity::kEven ? EVENPARITY
                                                              : NOPARITY;
        dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        // A plain byte stream: binary, no software flow control, no error replacement, no
        // null stripping; hardware flow control stays as the port had it.
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != SerialParity::kNone;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(handle_, &dcb)) return EINVAL;
        return 0;
    }

    int SetTimeouts(const SerialTimeouts& timeouts) override {
        if (!IsOpen()) return EBADF;
        if (!is_pipe_) {
            COMMTIMEOUTS t{};
            t.ReadIntervalTimeout = timeouts.read_interval_ms;
            t.ReadTotalTimeoutMultiplier = timeouts.read_total_per_byte_ms;
            t.ReadTotalTimeoutConstant = timeouts.read_total_constant_ms;
            t.WriteTotalTimeoutMultiplier = timeouts.write_total_per_byte_ms;
            t.WriteTotalTimeoutConstant = timeouts.write_total_constant_ms;
            if (!SetCommTimeouts(handle_, &t)) return LastErrorAsErrno();
        }
        timeouts_ = timeouts;
        return 0;
    }

    SerialIoResult Write(std::span<const uint8_t> bytes) override {
        if (!IsOpen()) return {SerialIoOutcome::kFailed, 0, EBADF};
        const SerialDeadline deadline(is_pipe_ ? timeouts_.write_total_per_byte_ms : 0,
                                      is_pipe_ ? timeouts_.write_total_constant_ms : 0,
                                      bytes.size());
        size_t sent = 0;
        while (sent < bytes.size()) {
            const DWORD wait_ms = WaitMs(deadline);
            if (wait_ms == 0) return {SerialIoOutcome::kTimedOut, sent, 0};
            DWORD moved = 0;
            const DWORD error = write_.Run(
                handle_, false, const_cast<uint8_t*>(bytes.data() + sent),
                static_cast<DWORD>(std::min<size_t>(bytes.size() - sent, 1 << 16)), wait_ms, moved);
            sent += moved;
            if (error == WAIT_TIMEOUT || (error == 0 && moved == 0))
                return {SerialIoOutcome::kTimedOut, sent, 0};
            if (error != 0) return {SerialIoOutcome::kFailed, sent, IoError(error)};
        }
        return {SerialIoOutcome::kDone, sent, 0};
    }

    SerialIoResult Read(std::span<uint8_t> destination) override {
        if (!IsOpen()) return {SerialIoOutcome::kFailed, 0, EBADF};
        if (destination.empty()) return {SerialIoOutcome::kDone, 0, 0};
        if (!is_pipe_) {
            // The driver carries out the port's time-outs.
            DWORD moved = 0;
            const DWORD error = read_.Run(handle_, true, destination.data(),
                                          static_cast<DWORD>(destination.size()), INFINITE, moved);
            if (error != 0 && error != WAIT_TIMEOUT)
                return {SerialIoOutcome::kFailed, moved, IoError(error)};
            return {
                moved == destination.size() ? SerialIoOutcome::kDone : SerialIoOutcome::kTimedOut,
                moved, 0};
        }
        const SerialDeadline deadline(timeouts_.read_total_per_byte_ms,
                                      timeouts_.read_total_constant_ms, destination.size());
        const DWORD interval_ms = timeouts_.read_interval_ms;
        size_t got = 0;
        for (;;) {
            DWORD wait_ms = WaitMs(deadline);
            if (wait_ms == 0) return {SerialIoOutcome::kTimedOut, got, 0};
            // The interval time-out runs from the last byte received, once one has come.
            bool interval_bounded = false;
            if (got > 0 && interval_ms > 0 && interval_ms < wait_ms) {
                wait_ms = interval_ms;
                interval_bounded = true;
            }
            DWORD moved = 0;
            const DWORD error =
                read_.Run(handle_, true, destination.data() + got,
                          static_cast<DWORD>(destination.size() - got), wait_ms, moved);
            got += moved;
            if (got == destination.size()) return {SerialIoOutcome::kDone, got, 0};
            if (error == WAIT_TIMEOUT) {
                if (moved > 0) continue;  // bytes came within the wait: the gap starts again
                if (interval_bounded) return {SerialIoOutcome::kTimedOut, got, 0};
                continue;  // the deadline check above ends the call
            }
            if (error != 0) return {SerialIoOutcome::kFailed, got, IoError(error)};
        }
    }

    void Close() override {
        if (!IsOpen()) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        line_section_.Close();
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool is_pipe_ = false;
    SerialTimeouts timeouts_;
    SerialLineSettings pipe_line_;
    PipeLineSection line_section_;
    OverlappedTransfer read_;
    OverlappedTransfer write_;
};

}  // namespace

std::unique_ptr<SerialPort> MakeSerialPort() {
    return std::make_unique<WindowsSerialPort>();
}

}  // namespace zum::platform
