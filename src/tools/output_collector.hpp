#pragma once
// One output stream of a child process, kept as the UTF-8 text that goes into
// the answer, up to a budget counted in bytes of the answer as sent. Beyond
// the budget the bytes are counted and dropped, so the child never blocks on
// a full pipe and memory stays bounded whatever it writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::tools {

// What one character costs in the answer: the shell's result is JSON text
// that travels inside a JSON string, so it is escaped twice (a NUL byte
// becomes \u0000 and then \\u0000: seven bytes).
std::size_t answer_cost(std::string_view character);

class OutputCollector {
 public:
  explicit OutputCollector(std::size_t answer_budget) : budget_(answer_budget) {}

  // Raw bytes as they arrive; chunks may split a character anywhere.
  void append(std::string_view bytes);
  // End of stream: a character cut short at the end becomes U+FFFD.
  void finish();

  // Well-formed UTF-8, ill-formed input replaced by U+FFFD.
  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }
  // Raw bytes that arrived after the budget was spent.
  std::uint64_t dropped_bytes() const { return dropped_; }
  bool cut() const { return cut_; }

 private:
  // Keeps the complete characters of `bytes` while the budget lasts.
  void keep(std::string_view bytes);

  std::size_t budget_;
  std::size_t spent_ = 0;
  std::string text_;
  std::string pending_;  // the start of a character cut short by the chunk
  std::uint64_t dropped_ = 0;
  bool cut_ = false;
};

}  // namespace corvane::tools
