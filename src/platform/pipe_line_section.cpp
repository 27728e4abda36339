#include "platform/pipe_line_section.h"

#include <windows.h>

#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

// The line as four 32-bit words, each written and read whole.
struct LineWords {
    volatile LONG baud_rate;
    volatile LONG data_bits;
    volatile LONG parity;
    volatile LONG stop_bits;
};

std::wstring SectionName(const std::string& pipe_path) {
    const std::string prefix = "\\\\.\\pipe\\";
    const std::string name = pipe_path.compare(0, prefix.size(), prefix) == 0
                                 ? pipe_path.substr(prefix.size())
                                 : pipe_path;
    return WideFromUtf8("Local\\zum7700-line-" + name);
}

}  // namespace

PipeLineSection::~PipeLineSection() {
    Close();
}

int PipeLineSection::Create(const std::string& pipe_path, const SerialLineSettings& initial) {
    Close();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(LineWords), SectionName(pipe_path).c_str());
    if (mapping == nullptr) return LastErrorAsErrno();
    mapping_ = mapping;
    view_ = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LineWords));
    if (view_ == nullptr) {
        const int error = LastErrorAsErrno();
        Close();
        return error;
    }
    Write(initial);
    return 0;
}

bool PipeLineSection::Open(const std::string& pipe_path) {
    Close();
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, SectionName(pipe_path).c_str());
    if (mapping == nullptr) return false;
    mapping_ = mapping;
    view_ = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LineWords));
    if (view_ == nullptr) Close();
    return view_ != nullptr;
}

void PipeLineSection::Close() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
}

SerialLineSettings PipeLineSection::Read() const {
    SerialLineSettings settings;
    if (view_ == nullptr) return settings;
    auto* words = static_cast<LineWords*>(view_);
    settings.baud_rate = static_cast<uint32_t>(InterlockedCompareExchange(&words->baud_rate, 0, 0));
    settings.data_bits = static_cast<uint8_t>(InterlockedCompareExchange(&words->data_bits, 0, 0));
    settings.parity = static_cast<SerialParity>(InterlockedCompareExchange(&words->parity, 0, 0));
    settings.stop_bits = static_cast<uint8_t>(InterlockedCompareExchange(&words->stop_bits, 0, 0));
    return settings;
}

void PipeLineSection::Write(const SerialLineSettings& settings) {
    if (view_ == nullptr) return;
    auto* words = static_cast<LineWords*>(view_);
    InterlockedExchange(&words->baud_rate, static_cast<LONG>(settings.baud_rate));
    InterlockedExchange(&words->data_bits, settings.data_bits);
    InterlockedExchange(&words->parity, static_cast<LONG>(settings.parity));
    InterlockedExchange(&words->stop_bits, settings.stop_bits);
}

}  // namespace zum::platform
