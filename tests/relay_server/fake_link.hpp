#pragma once
// A computer's link as the hub's tests see it: what was sent, and whether it was closed.

#include <string>
#include <vector>

#include "relay/device_link.hpp"

namespace corvane::relay::testing {

class FakeLink : public DeviceLink {
 public:
  void send(std::string text) override { sent.push_back(std::move(text)); }
  void close(std::string reason) override { close_reasons.push_back(std::move(reason)); }

  std::vector<std::string> sent;
  std::vector<std::string> close_reasons;
};

}  // namespace corvane::relay::testing
