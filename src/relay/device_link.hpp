#pragma once
// One computer's WebSocket as the hub sees it: messages go out through it,
// and it can be closed. Implemented by the socket session, which feeds what it
// reads back to the hub.

#include <cstdint>
#include <string>

namespace corvane::relay {

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  // Queues one text message; messages leave in the order they were sent.
  virtual void send(std::string text) = 0;
  // Ends the link with a Close frame of `code` and `reason` once what was
  // queued before has gone out. The session then reports its end to the hub
  // like any other end.
  virtual void close(std::uint16_t code, std::string reason) = 0;
};

}  // namespace corvane::relay
