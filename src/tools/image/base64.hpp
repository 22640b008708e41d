#pragma once
// Standard Base64 (A-Z a-z 0-9 + /) with '=' padding and no line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::tools::image {

constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Writes exactly base64_encoded_size(in.size()) characters to out.
void base64_encode_into(std::span<const std::uint8_t> in, char* out);

std::string base64_encode(std::span<const std::uint8_t> in);

// Appends the text of `pieces`, taken as one buffer, to `out`. Reserve
// first: this writes through a small buffer, so the string's new bytes are
// written once and never zero-filled.
void base64_append(const std::vector<std::span<const std::uint8_t>>& pieces, std::string& out);

}  // namespace corvane::tools::image
