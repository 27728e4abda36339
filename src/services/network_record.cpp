#include "services/network_record.h"

#include <algorithm>

namespace zum::services {
namespace {

constexpr size_t kAddressAt = 0;
constexpr size_t kMaskAt = 4;
constexpr size_t kGatewayAt = 8;
constexpr size_t kNoGatewayAt = 12;
constexpr size_t kValidAt = 13;

}  // namespace

NetworkRecordBytes EncodeNetworkRecord(const NetworkRecord& record) {
    NetworkRecordBytes bytes{};
    std::copy(record.Address.begin(), record.Address.end(), bytes.begin() + kAddressAt);
    std::copy(record.Mask.begin(), record.Mask.end(), bytes.begin() + kMaskAt);
    std::copy(record.Gateway.begin(), record.Gateway.end(), bytes.begin() + kGatewayAt);
    bytes[kNoGatewayAt] = record.NoGateway;
    bytes[kValidAt] = record.Valid;
    return bytes;
}

NetworkRecord DecodeNetworkRecord(std::span<const uint8_t, hardware::kNetworkRecordBytes> bytes) {
    NetworkRecord record;
    std::copy_n(bytes.begin() + kAddressAt, 4, record.Address.begin());
    std::copy_n(bytes.begin() + kMaskAt, 4, record.Mask.begin());
    std::copy_n(bytes.begin() + kGatewayAt, 4, record.Gateway.begin());
    record.NoGateway = bytes[kNoGatewayAt];
    record.Valid = bytes[kValidAt];
    return record;
}

}  // namespace zum::services
