#pragma once
// How long moving a body or an answer may take: a fixed allowance plus the
// time its bytes need at the slowest rate we accept. A slow but steady client
// finishes; one that trickles bytes to hold a connection does not.

#include <chrono>
#include <cstdint>

#include "relay/relay_options.hpp"

namespace corvane::relay {

inline std::chrono::milliseconds transfer_allowance(const RelayOptions& options,
                                                    std::uint64_t bytes) {
  const std::uint64_t rate = options.min_transfer_rate == 0 ? 1 : options.min_transfer_rate;
  return options.transfer_timeout + std::chrono::milliseconds(bytes * 1000 / rate);
}

}  // namespace corvane::relay
