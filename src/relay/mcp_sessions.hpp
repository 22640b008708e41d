#pragma once
// MCP sessions of the Streamable HTTP transport: issued with the answer to
// "initialize", named by the Mcp-Session-Id header afterwards. A session
// belongs to one account. Idle sessions expire, each account keeps a bounded
// number (the least recently used goes first), and the relay as a whole holds
// a bounded number. Sessions are kept in the order of their last use, so that
// expiry costs nothing per request beyond the sessions it ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class McpSessions {
 public:
  using Clock = std::chrono::steady_clock;

  McpSessions(Clock::duration idle_expiry, std::size_t per_account_limit,
              std::size_t total_limit = 100000);
  McpSessions(const McpSessions&) = delete;
  McpSessions& operator=(const McpSessions&) = delete;

  // A new session for the account; its id is 32 random hex digits. An account
  // at its own limit loses its least recently used session, which always
  // succeeds; otherwise nothing when the relay already holds `total_limit`.
  std::optional<std::string> open(std::int64_t account_id, std::string protocol_version,
                                  Clock::time_point now);
  // The protocol version of `id` when it is a live session of this account;
  // it counts as used now.
  std::optional<std::string> touch(std::string_view id, std::int64_t account_id,
                                   Clock::time_point now);
  // Ends the session; false when there was none for this account.
  bool close(std::string_view id, std::int64_t account_id);

  std::size_t size() const { return by_id_.size(); }

  // In a cluster: ids are signed (any instance checks them), nothing is kept
  // but the ended ones, and `on_end` tells the other instances of each end.
  void sign_with(class SessionSigner* signer, std::function<void(const std::string&)> on_end);

 private:
  struct Session;
  using ByUse = std::list<Session>;                 // least recently used first
  using AccountOrder = std::list<ByUse::iterator>;  // one account's, the same way
  struct Session {
    std::string id;
    std::int64_t account_id;
    std::string protocol_version;
    Clock::time_point last_used;
    AccountOrder::iterator in_account;
  };

  void expire(Clock::time_point now);
  class SessionSigner* signer_ = nullptr;
  std::function<void(const std::string&)> on_end_;
  void erase(ByUse::iterator session);

  Clock::duration idle_expiry_;
  std::size_t per_account_limit_;
  std::size_t total_limit_;
  ByUse by_use_;
  // Keys view the ids held by the list's nodes, which never move.
  std::unordered_map<std::string_view, ByUse::iterator> by_id_;
  std::unordered_map<std::int64_t, AccountOrder> by_account_;
};

}  // namespace corvane::relay
