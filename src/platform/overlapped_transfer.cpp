#include "platform/overlapped_transfer.h"

namespace zum::platform {

OverlappedTransfer::OverlappedTransfer() {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

OverlappedTransfer::~OverlappedTransfer() {
    if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
}

DWORD OverlappedTransfer::Run(HANDLE handle, bool read, uint8_t* data, DWORD size, DWORD wait_ms,
                              DWORD& moved) {
    moved = 0;
    if (overlapped_.hEvent == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    ResetEvent(overlapped_.hEvent);
    overlapped_.Offset = 0;
    overlapped_.OffsetHigh = 0;
    const BOOL done = read ? ReadFile(handle, data, size, nullptr, &overlapped_)
                           : WriteFile(handle, data, size, nullptr, &overlapped_);
    if (!done && GetLastError() != ERROR_IO_PENDING) return GetLastError();
    DWORD result = 0;
    if (WaitForSingleObject(overlapped_.hEvent, wait_ms) == WAIT_TIMEOUT) {
        CancelIoEx(handle, &overlapped_);
        result = WAIT_TIMEOUT;
    }
    // Waits for the cancelled transfer to end too, so its buffer is free when this returns.
    if (!GetOverlappedResult(handle, &overlapped_, &moved, TRUE)) {
        const DWORD error = GetLastError();
        return error == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : error;
    }
    return result;
}

}  // namespace zum::platform
