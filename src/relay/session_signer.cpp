#include "relay/session_signer.hpp"

#include <charconv>
#include <fstream>
#include <iterator>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace corvane::relay {

namespace {

// Ended sessions remembered at once; past this the soonest to expire go first.
constexpr std::size_t kMaxEnded = 100000;

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string mac(const std::string& key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  return hex(digest, size);
}

std::int64_t unix_seconds(SessionSigner::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// Protocol versions are dates; nothing else may travel in an id.
bool plain_version(std::string_view version) {
  if (version.empty() || version.size() > 16) return false;
  for (const char c : version) {
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

Result<SessionSigner> SessionSigner::from_file(const std::string& path, Clock::duration lifetime) {
  std::ifstream in(path, std::ios::binary);
  auto problem = [&path](std::string_view what) {
    std::string text("the cluster key file ");
    text.append(path).append(what);
    return Error{std::move(text)};
  };
  if (!in) return problem(": cannot read it");
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counted before a line ending is dropped: random bytes may end in one, and
  // every instance reads the same file the same way.
  if (key.size() < 32) {
    return problem(" holds fewer than 32 bytes: make one with head -c 32 /dev/urandom");
  }
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return SessionSigner(key, lifetime);
}

SessionSigner::SessionSigner(std::string_view key, Clock::duration lifetime)
    : key_(key), lifetime_(lifetime) {}

// <account>.<version>.<expiry>.<nonce>.<mac of what precedes it>
std::string SessionSigner::issue(std::int64_t account_id, std::string_view protocol_version,
                                 Clock::time_point now) const {
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::string body = std::to_string(account_id);
  body.append(".").append(plain_version(protocol_version) ? protocol_version : "2025-11-25");
  body.append(".").append(std::to_string(unix_seconds(now + lifetime_)));
  body.append(".").append(hex(nonce, sizeof nonce));
  const std::string signature = mac(key_, body);
  return body + "." + signature;
}

std::optional<SessionSigner::Parsed> SessionSigner::verify(std::string_view id) const {
  if (id.size() > 256) return std::nullopt;
  const auto last = id.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view body = id.substr(0, last);
  const std::string expected = mac(key_, body);
  const std::string_view given = id.substr(last + 1);
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  std::string_view parts[4];
  std::string_view rest = body;
  for (int i = 0; i < 4; ++i) {
    const auto dot = rest.find('.');
    if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
    parts[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  Parsed parsed{};
  auto number = [](std::string_view text, std::int64_t& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!number(parts[0], parsed.account_id) || !number(parts[2], parsed.expires)) {
    return std::nullopt;
  }
  parsed.version = std::string(parts[1]);
  return parsed;
}

std::optional<std::string> SessionSigner::check(std::string_view id, std::int64_t account_id,
                                                Clock::time_point now) const {
  auto parsed = verify(id);
  if (!parsed || parsed->account_id != account_id) return std::nullopt;
  if (parsed->expires <= unix_seconds(now)) return std::nullopt;
  if (ended_.contains(std::string(id))) return std::nullopt;
  return std::move(parsed->version);
}

void SessionSigner::remember(std::string id, std::int64_t expires, Clock::time_point now) {
  const std::int64_t seconds = unix_seconds(now);
  while (!by_expiry_.empty() &&
         (by_expiry_.begin()->first <= seconds || ended_.size() >= kMaxEnded)) {
    ended_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
  if (ended_.emplace(id, expires).second) by_expiry_.emplace(expires, std::move(id));
}

bool SessionSigner::end(std::string_view id, std::int64_t account_id, Clock::time_point now) {
  if (!check(id, account_id, now)) return false;
  remember(std::string(id), verify(id)->expires, now);
  return true;
}

void SessionSigner::ended_elsewhere(std::string_view id, Clock::time_point now) {
  auto parsed = verify(id);
  if (!parsed || parsed->expires <= unix_seconds(now)) return;
  remember(std::string(id), parsed->expires, now);
}

}  // namespace corvane::relay
