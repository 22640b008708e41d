#include "test_window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/eventually.hpp"

namespace corvane::testing {

std::unique_ptr<TestWindow> TestWindow::open(const std::vector<std::string>& environment, int width,
                                             int height, const std::string& colour) {
  std::unique_ptr<TestWindow> window(new TestWindow());
  const auto fifo = window->dir_.path() / "commands";
  if (mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
  window->process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVANE_TEST_WINDOW, std::to_string(width), std::to_string(height),
                               colour, fifo.string()},
      environment, (window->dir_.path() / "report").string(),
      (window->dir_.path() / "errors").string(), ChildProcess::Group::own);
  if (!window->process_->started()) return nullptr;
  return window;
}

std::vector<std::string> TestWindow::read_lines() const {
  std::ifstream in(dir_.path() / "report");
  std::vector<std::string> lines;
  std::string line;
  // A last line without its newline is still being written.
  while (std::getline(in, line)) {
    if (in.eof()) break;
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> TestWindow::next_line(const std::string& prefix,
                                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto lines = read_lines();
    for (std::size_t i = taken_; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) {
        taken_ = i + 1;
        return lines[i];
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TestWindow::has_said(const std::string& prefix, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        for (const std::string& line : read_lines()) {
          if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      limit);
}

std::vector<std::string> TestWindow::take_lines() {
  auto lines = read_lines();
  std::vector<std::string> fresh(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, lines.size())), lines.end());
  taken_ = lines.size();
  return fresh;
}

void TestWindow::send(const std::string& command) {
  const int fd = ::open((dir_.path() / "commands").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return;
  const std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) < 0) {
    // The window is gone: the test sees no answer.
  }
  close(fd);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace corvane::testing
