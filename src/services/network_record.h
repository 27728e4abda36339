// The network record: the computer's IPv4 settings as the auxiliary controller knows them.
//
// One NetworkRecord is held by the network configuration (network_config), all zero at
// start; the system service's answer (system_parameters) and the controller's frame type 2
// overwrite it, and frame type 1 sends it. On the wire it is 14 bytes: address, mask and
// gateway, first octet first, then NoGateway and Valid. These helpers are pure functions
// over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hardware/aux_frames.h"

namespace zum::services {

using Ipv4Octets = std::array<uint8_t, 4>;

struct NetworkRecord {
    Ipv4Octets Address{};   // IPv4 address, first octet first
    Ipv4Octets Mask{};      // subnet mask
    Ipv4Octets Gateway{};   // default gateway; 0.0.0.0 when there is none
    uint8_t NoGateway = 0;  // 1: no gateway, 0: gateway present
    uint8_t Valid = 0;      // 1: the system service reported settings

    bool operator==(const NetworkRecord&) const = default;
};

using NetworkRecordBytes = std::array<uint8_t, hardware::kNetworkRecordBytes>;

// The 14 wire bytes of `record`.
NetworkRecordBytes EncodeNetworkRecord(const NetworkRecord& record);
// The record the 14 wire bytes carry.
NetworkRecord DecodeNetworkRecord(std::span<const uint8_t, hardware::kNetworkRecordBytes> bytes);

}  // namespace zum::services
