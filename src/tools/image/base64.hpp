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

}  // namespace corvane::tools::image
