#include "relay/relay_log.hpp"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include <unistd.h>

namespace corvane::relay {

void log_line(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string line(stamp, stamp_size);
  line += " corvane-relay: ";
  line.reserve(line.size() + text.size() + 1);
  // One event, one line: whatever a peer put in the text cannot start a line of its own.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0f];
    } else {
      line += c;
    }
  }
  line += '\n';

  // One write() per line, and one writer at a time, so lines never interleave.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to log to: the relay carries on
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace corvane::relay
