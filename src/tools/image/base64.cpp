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

void Base64Writer::write(std::span<const std::uint8_t> in) {
  if (carried_ > 0) {
    const std::size_t take = std::min(3 - carried_, in.size());
    std::copy_n(in.begin(), take, carry_ + carried_);
    carried_ += take;
    in = in.subspan(take);
    if (carried_ < 3) return;
    base64_encode_into(carry_, out_);
    out_ += 4;
    carried_ = 0;
  }
  const std::size_t whole = in.size() / 3 * 3;
  base64_encode_into(in.first(whole), out_);
  out_ += whole / 3 * 4;
  carried_ = in.size() - whole;
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(whole), carried_, carry_);
}

char* Base64Writer::finish() {
  base64_encode_into({carry_, carried_}, out_);
  out_ += base64_encoded_size(carried_);
  carried_ = 0;
  return out_;
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out(base64_encoded_size(in.size()), '\0');
  base64_encode_into(in, out.data());
  return out;
}

}  // namespace corvane::tools::image
