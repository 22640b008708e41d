#pragma once
// The test window (wayland_test_window) in a running session: its report
// lines read back from its output file, commands sent through its FIFO.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

class TestWindow {
 public:
  static std::unique_ptr<TestWindow> open(const std::vector<std::string>& environment, int width,
                                          int height, const std::string& colour);

  // The next line starting with `prefix` after those already taken;
  // nothing in time.
  std::optional<std::string> next_line(const std::string& prefix, std::chrono::milliseconds limit);
  // Whether any line so far, taken or not, starts with `prefix`, waiting up to `limit`.
  bool has_said(const std::string& prefix, std::chrono::milliseconds limit) const;
  // Every line after those already taken, which are taken then.
  std::vector<std::string> take_lines();
  void send(const std::string& command);
  bool running() { return process_->running(); }

 private:
  TestWindow() = default;
  std::vector<std::string> read_lines() const;

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::size_t taken_ = 0;
};

// The bytes of a hex string as the window writes them.
std::string from_hex(const std::string& hex);

}  // namespace corvane::testing
