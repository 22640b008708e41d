#pragma once
// MCP session ids that any instance of a cluster can check without asking the
// others: the account, the protocol version and an expiry, signed with the
// cluster's key (HMAC-SHA256). A session ended with DELETE is remembered
// until it would have expired, by every instance that hears of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace corvane::relay {

class SessionSigner {
 public:
  using Clock = std::chrono::system_clock;

  // The key file's bytes: at least 32.
  static Result<SessionSigner> from_file(const std::string& path, Clock::duration lifetime);
  SessionSigner(std::string_view key, Clock::duration lifetime);

  std::string issue(std::int64_t account_id, std::string_view protocol_version,
                    Clock::time_point now) const;
  // The session's protocol version when `id` is a live session of this account.
  std::optional<std::string> check(std::string_view id, std::int64_t account_id,
                                   Clock::time_point now) const;
  // Ends a session; false when `id` is no live session of this account.
  bool end(std::string_view id, std::int64_t account_id, Clock::time_point now);
  // Another instance ended `id` (checked here too: nobody can end what was never issued).
  void ended_elsewhere(std::string_view id, Clock::time_point now);

  std::size_t ended_count() const { return ended_.size(); }
  // The cluster's secret, which also seals the messages between instances.
  const std::string& key() const { return key_; }

 private:
  struct Parsed {
    std::int64_t account_id;
    std::string version;
    std::int64_t expires;  // Unix seconds
  };
  std::optional<Parsed> verify(std::string_view id) const;
  void remember(std::string id, std::int64_t expires, Clock::time_point now);

  std::string key_;
  Clock::duration lifetime_;
  std::unordered_map<std::string, std::int64_t> ended_;  // id → expiry
  std::multimap<std::int64_t, std::string> by_expiry_;
};

}  // namespace corvane::relay
