#include "hardware/aux_serial_port.h"

#include <charconv>
#include <cstdio>

namespace zum::hardware {

void SerialPortNames::Assign(int number, std::string device_path) {
    paths_[number] = std::move(device_path);
}

std::string SerialPortNames::DevicePath(std::string_view name) const {
    constexpr std::string_view kPrefix = "\\\\.\\COM";
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return {};
    const std::string_view digits = name.substr(kPrefix.size());
    if (digits.front() < '0' || digits.front() > '9') return {};  // no sign, no blank
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return {};
    const auto it = paths_.find(number);
    return it != paths_.end() ? it->second : std::string();
}

SerialPortLayer::SerialPortLayer(const SerialPortNames& names, platform::Console& console,
                                 PortFactory make_port)
    : names_(names), console_(console), make_port_(std::move(make_port)) {
    if (!make_port_) make_port_ = [] { return platform::MakeSerialPort(); };
}

int SerialPortLayer::IntiSerialPort(SerialPortHandle& handle, int port_number, uint32_t baud_rate) {
    // 1. The port's name, formatted into 16 bytes as on the instrument PC.
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port_number);

    // 2. Invalid first. A port this handle still held is closed here rather than left open
    //    and lost: an abandoned open port would keep the device from every later open.
    handle.port_.reset();
    std::unique_ptr<platform::SerialPort> port = make_port_();

    // 3. Open.
    const std::string path = names_.DevicePath(name);
    const platform::SerialOpenResult opened =
        path.empty() ? platform::SerialOpenResult{platform::SerialOpenOutcome::kNotFound, 0}
                     : port->Open(path);
    if (opened.outcome == platform::SerialOpenOutcome::kNotFound) {
        console_.Printf("Serial Port not found!\n");
        return kSerialPortNotFound;
    }
    if (opened.outcome != platform::SerialOpenOutcome::kOpened) {
        console_.Printf("IntiSerialPort Open error\n");
        return kSerialPortOpenError;
    }

    // 4. Current line settings.
    platform::SerialLineSettings settings;
    if (port->ReadLineSettings(settings) != 0) {
        console_.Printf("IntiSerialPort getting state error\n");
        port->Close();
        return kSerialPortGetStateError;
    }

    // 5. 8N1 at the given rate.
    settings.baud_rate = baud_rate;
    settings.data_bits = 8;
    settings.parity = platform::SerialParity::kNone;
    settings.stop_bits = 1;
    if (port->WriteLineSettings(settings) != 0) {
        console_.Printf("IntiSerialPort setting state error\n");
        port->Close();
        return kSerialPortSetStateError;
    }

    // 6. Time-outs.
    if (port->SetTimeouts(kSerialPortTimeouts) != 0) {
        console_.Printf("IntiSerialPort setting timeout error\n");
        port->Close();
        return kSerialPortTimeoutError;
    }

    handle.port_ = std::move(port);
    return 0;
}

bool SerialPortLayer::WriteSerialPort(SerialPortHandle& handle, std::span<const uint8_t> frame) {
    // A frame only partly written within the time-out is a failure too: the device would
    // take its remainder for the start of the next frame.
    const bool written =
        handle.Valid() && handle.port_->Write(frame).outcome == platform::SerialIoOutcome::kDone;
    if (!written) console_.Printf("WriteSerialPort error\n");
    return written;
}

int32_t SerialPortLayer::ReadSerialPort(SerialPortHandle& handle, std::span<uint8_t> destination) {
    if (handle.Valid()) {
        const platform::SerialIoResult read = handle.port_->Read(destination);
        // A time-out is not a failure: the read returns what came in time, maybe nothing.
        if (read.outcome != platform::SerialIoOutcome::kFailed) {
            return static_cast<int32_t>(read.bytes);
        }
    }
    console_.Printf("ReadSerialPort error\n");
    return -1;
}

void SerialPortLayer::CloseSerialPort(SerialPortHandle& handle) {
    handle.port_.reset();
}

int AuxSerialPort::Open() {
    std::lock_guard<std::mutex> lock(AuxPortMutex);
    return layer_.IntiSerialPort(handle_, kAuxComPort, kAuxBaudRate);
}

bool AuxSerialPort::IsOpen() const {
    return handle_.Valid();
}

template <typename Build>
bool AuxSerialPort::WriteFrame(Build build) {
    std::lock_guard<std::mutex> lock(AuxPortMutex);
    const size_t length = build(frame_);
    return layer_.WriteSerialPort(handle_, std::span<const uint8_t>(frame_.data(), length));
}

bool AuxSerialPort::SendTrackingByte(uint8_t tracking_byte) {
    return WriteFrame(
        [&](AuxFrameBuffer& frame) { return EncodeTrackingByteFrame(tracking_byte, frame); });
}

bool AuxSerialPort::WriteNetworkRecordFrame(std::span<const uint8_t, kNetworkRecordBytes> record) {
    return WriteFrame(
        [&](AuxFrameBuffer& frame) { return EncodeNetworkRecordFrame(record, frame); });
}

bool AuxSerialPort::WriteClientAddressFrame(std::span<const uint8_t, kClientAddressBytes> address) {
    return WriteFrame(
        [&](AuxFrameBuffer& frame) { return EncodeClientAddressFrame(address, frame); });
}

bool AuxSerialPort::WriteSystemValuesFrame(std::span<const uint8_t> text) {
    return WriteFrame([&](AuxFrameBuffer& frame) { return EncodeSystemValuesFrame(text, frame); });
}

int32_t AuxSerialPort::Read(std::span<uint8_t> destination) {
    return layer_.ReadSerialPort(handle_, destination);
}

}  // namespace zum::hardware
