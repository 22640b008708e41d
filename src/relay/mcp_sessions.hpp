#pragma once
// MCP sessions of the Streamable HTTP transport: issued with the answer to
// "initialize", named by the Mcp-Session-Id header afterwards. A session
// belongs to one account. Idle sessions expire, and each account keeps a
// bounded number (the least recently used goes first).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class McpSessions {
 public:
  using Clock = std::chrono::steady_clock;

  McpSessions(Clock::duration idle_expiry, std::size_t per_account_limit);

  // A new session for the account; its id is 32 random hex digits.
  std::string open(std::int64_t account_id, std::string protocol_version, Clock::time_point now);
  // Whether `id` is a live session of this account; it counts as used now.
  bool touch(std::string_view id, std::int64_t account_id, Clock::time_point now);
  // Ends the session; false when there was none for this account.
  bool close(std::string_view id, std::int64_t account_id);

  std::size_t size() const { return sessions_.size(); }

 private:
  struct Session {
    std::int64_t account_id;
    std::string protocol_version;
    Clock::time_point last_used;
  };
  using Order = std::list<std::string>;  // per account, most recently used last
  void expire(Clock::time_point now);

  Clock::duration idle_expiry_;
  std::size_t per_account_limit_;
  std::unordered_map<std::string, Session> sessions_;
  std::unordered_map<std::int64_t, Order> order_;
  Clock::time_point next_sweep_{};
};

}  // namespace corvane::relay
