#pragma once
// The service side of the benchmark: a plain WebSocket endpoint on
// 127.0.0.1 that the application connects to, and that sends one request at
// a time and times its answer.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace corvane::bench {

class LoopbackService {
 public:
  // Listens on 127.0.0.1:port; nullptr when the port cannot be had.
  static std::unique_ptr<LoopbackService> listen(unsigned short port);
  ~LoopbackService();

  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  // Waits for one client and completes its WebSocket handshake.
  bool accept(std::chrono::milliseconds limit);

  struct Answer {
    std::string text;
    // From the start of the request's write to the answer's last byte read.
    std::chrono::steady_clock::duration elapsed{};
  };
  // Sends `request` as one text message and reads the next message.
  std::optional<Answer> exchange(const std::string& request, std::chrono::milliseconds limit);

 private:
  struct State;
  explicit LoopbackService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::bench
