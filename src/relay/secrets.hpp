#pragma once
// Random names and secrets from OpenSSL's generator, and how tokens are kept.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::relay {

// 26 characters of lower-case RFC 4648 base32 (130 random bits): a valid DNS label.
std::string random_username();
// 32 random bytes, base64url without padding (43 characters).
std::string random_token();
// `bytes` random bytes as lower-case hex (session ids, cookie values).
std::string random_hex(std::size_t bytes);

using TokenHash = std::array<std::uint8_t, 32>;
// SHA-256 of the token: only this is stored.
TokenHash hash_token(std::string_view token);
// Comparison whose time does not depend on where the inputs differ.
bool constant_time_equal(const TokenHash& a, const TokenHash& b);

}  // namespace corvane::relay
