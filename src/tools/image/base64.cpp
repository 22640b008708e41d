#include "tools/image/base64.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvane::tools::image {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one lookup instead of two per half.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  }
  return table;
}

constexpr auto kPairs = make_pair_table();

}  // namespace

void base64_encode_into(std::span<const std::uint8_t> in, char* out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const whole_end = p + in.size() / 3 * 3;
  for (; p != whole_end; p += 3, out += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  switch (in.size() % 3) {
    case 1: {
      const std::uint32_t v = std::uint32_t{p[0]} << 4;
      std::memcpy(out, kPairs[v].data(), 2);
      out[2] = '=';
      out[3] = '=';
      break;
    }
    case 2: {
      const std::uint32_t v = (std::uint32_t{p[0]} << 10) | (std::uint32_t{p[1]} << 2);
      std::memcpy(out, kPairs[v >> 6].data(), 2);
      out[2] = kAlphabet[v & 63];
      out[3] = '=';
      break;
    }
    default:
      break;
  }
}

void base64_append(const std::vector<std::span<const std::uint8_t>>& pieces, std::string& out) {
  constexpr std::size_t kInChunk = 3 * 4096;
  char buffer[kInChunk / 3 * 4];
  std::uint8_t carry[3] = {};
  std::size_t carried = 0;
  for (std::span<const std::uint8_t> piece : pieces) {
    if (carried > 0) {
      const std::size_t take = std::min(3 - carried, piece.size());
      std::copy_n(piece.begin(), take, carry + carried);
      carried += take;
      piece = piece.subspan(take);
      if (carried < 3) continue;
      base64_encode_into(carry, buffer);
      out.append(buffer, 4);
      carried = 0;
    }
    while (piece.size() >= 3) {
      const std::size_t take = std::min(piece.size() / 3 * 3, kInChunk);
      base64_encode_into(piece.first(take), buffer);
      out.append(buffer, take / 3 * 4);
      piece = piece.subspan(take);
    }
    std::copy(piece.begin(), piece.end(), carry);
    carried = piece.size();
  }
  base64_encode_into({carry, carried}, buffer);
  out.append(buffer, base64_encoded_size(carried));
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out(base64_encoded_size(in.size()), '\0');
  base64_encode_into(in, out.data());
  return out;
}

}  // namespace corvane::tools::image
