#pragma once
// A computer's link as the hub's tests see it: what was sent, and whether it was closed.

#include <cstdint>
#include <string>
#include <vector>

#include "relay/device_link.hpp"

namespace corvane::relay::testing {

class FakeLink : public DeviceLink {
 public:
  void send(std::string text) override { sent.push_back(std::move(text)); }
  void close(std::uint16_t code, std::string reason) override {
    close_codes.push_back(code);
    close_reasons.push_back(std::move(reason));
  }

  std::vector<std::string> sent;
  std::vector<std::uint16_t> close_codes;
  std::vector<std::string> close_reasons;
};

}  // namespace corvane::relay::testing
