#pragma once
// Standard Base64 (A-Z a-z 0-9 + /) with '=' padding and no line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::tools::image {

constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Writes exactly base64_encoded_size(in.size()) characters to out.
void base64_encode_into(std::span<const std::uint8_t> in, char* out);

std::string base64_encode(std::span<const std::uint8_t> in);

// Encodes pieces one after another as if they were one buffer.
class Base64Writer {
 public:
  explicit Base64Writer(char* out) : out_(out) {}
  void write(std::span<const std::uint8_t> in);
  // Writes the last group, padded; returns the end of the text.
  char* finish();

 private:
  char* out_;
  std::uint8_t carry_[3] = {};
  std::size_t carried_ = 0;
};

}  // namespace corvane::tools::image
