#include "relay/secrets.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvane::relay {
namespace {

// A relay without a working generator would hand out guessable tokens: better
// to stop than to fall back on anything weaker.
[[noreturn]] void fail(const char* what) {
  char reason[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, reason, sizeof reason);
  }
  std::fprintf(stderr, "corvane-relay: %s failed (%s); stopping\n", what, reason);
  std::abort();
}

// Wiped when it goes: the bytes are a secret's raw form.
class RandomBytes {
 public:
  explicit RandomBytes(std::size_t size) : bytes_(size) {
    if (size > 0 && RAND_bytes(bytes_.data(), static_cast<int>(size)) != 1) {
      fail("the random generator");
    }
  }
  ~RandomBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  RandomBytes(const RandomBytes&) = delete;
  RandomBytes& operator=(const RandomBytes&) = delete;

  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace

std::string random_username() {
  static constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  // Five bits of each byte: 256 is a multiple of 32, so every letter is equally likely.
  const RandomBytes random(26);
  std::string name;
  name.reserve(26);
  for (const unsigned char b : random.bytes()) name += kBase32[b & 0x1f];
  return name;
}

std::string random_token() {
  static constexpr char kBase64Url[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const RandomBytes random(32);
  const auto& in = random.bytes();
  std::string token;
  token.reserve(43);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned group = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    token += kBase64Url[(group >> 18) & 0x3f];
    token += kBase64Url[(group >> 12) & 0x3f];
    token += kBase64Url[(group >> 6) & 0x3f];
    token += kBase64Url[group & 0x3f];
  }
  // 32 = 10 * 3 + 2: the last two bytes make three characters, unpadded.
  const unsigned tail = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
  token += kBase64Url[(tail >> 18) & 0x3f];
  token += kBase64Url[(tail >> 12) & 0x3f];
  token += kBase64Url[(tail >> 6) & 0x3f];
  return token;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const RandomBytes random(bytes);
  std::string out;
  out.reserve(bytes * 2);
  for (const unsigned char b : random.bytes()) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

TokenHash hash_token(std::string_view token) {
  TokenHash hash{};
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != hash.size()) {
    fail("SHA-256");
  }
  return hash;
}

bool constant_time_equal(const TokenHash& a, const TokenHash& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvane::relay
