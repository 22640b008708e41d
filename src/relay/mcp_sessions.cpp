#include "relay/mcp_sessions.hpp"

#include "relay/session_signer.hpp"

#include <algorithm>

#include "relay/secrets.hpp"

namespace corvane::relay {

McpSessions::McpSessions(Clock::duration idle_expiry, std::size_t per_account_limit,
                         std::size_t total_limit)
    : idle_expiry_(idle_expiry),
      per_account_limit_(std::max<std::size_t>(1, per_account_limit)),
      total_limit_(std::max<std::size_t>(1, total_limit)) {}

std::optional<std::string> McpSessions::open(std::int64_t account_id, std::string protocol_version,
                                             Clock::time_point now) {
  if (signer_) return signer_->issue(account_id, protocol_version, SessionSigner::Clock::now());
  expire(now);
  const auto account = by_account_.find(account_id);
  if (account != by_account_.end() && account->second.size() >= per_account_limit_) {
    // Room made within the account: the total stays as it was.
    erase(account->second.front());
  } else if (by_id_.size() >= total_limit_) {
    return std::nullopt;
  }
  // Found again: the erase above may have dropped the account's entry.
  AccountOrder& order = by_account_[account_id];

  by_use_.push_back(Session{random_hex(16), account_id, std::move(protocol_version), now, {}});
  const auto session = std::prev(by_use_.end());
  session->in_account = order.insert(order.end(), session);
  by_id_.emplace(session->id, session);
  return session->id;
}

std::optional<std::string> McpSessions::touch(std::string_view id, std::int64_t account_id,
                                              Clock::time_point now) {
  if (signer_) return signer_->check(id, account_id, SessionSigner::Clock::now());
  expire(now);
  auto found = by_id_.find(id);
  if (found == by_id_.end() || found->second->account_id != account_id) return std::nullopt;
  const auto session = found->second;
  if (now - session->last_used >= idle_expiry_) return std::nullopt;
  session->last_used = now;
  by_use_.splice(by_use_.end(), by_use_, session);
  AccountOrder& order = by_account_[account_id];
  order.splice(order.end(), order, session->in_account);
  return session->protocol_version;
}

bool McpSessions::close(std::string_view id, std::int64_t account_id) {
  if (signer_) {
    if (!signer_->end(id, account_id, SessionSigner::Clock::now())) return false;
    if (on_end_) on_end_(std::string(id));
    return true;
  }
  auto found = by_id_.find(id);
  if (found == by_id_.end() || found->second->account_id != account_id) return false;
  erase(found->second);
  return true;
}

// From the least recently used end, until a session still in use: each
// session is ended once, so requests pay only for the sessions they end.
void McpSessions::expire(Clock::time_point now) {
  while (!by_use_.empty() && now - by_use_.front().last_used >= idle_expiry_) {
    erase(by_use_.begin());
  }
}

void McpSessions::erase(ByUse::iterator session) {
  auto account = by_account_.find(session->account_id);
  if (account != by_account_.end()) {
    account->second.erase(session->in_account);
    if (account->second.empty()) by_account_.erase(account);
  }
  by_id_.erase(session->id);
  by_use_.erase(session);
}

void McpSessions::sign_with(SessionSigner* signer, std::function<void(const std::string&)> on_end) {
  signer_ = signer;
  on_end_ = std::move(on_end);
}

}  // namespace corvane::relay
