#include "relay/mcp_sessions.hpp"

#include <algorithm>

#include "relay/secrets.hpp"

namespace corvane::relay {

McpSessions::McpSessions(Clock::duration idle_expiry, std::size_t per_account_limit)
    : idle_expiry_(idle_expiry), per_account_limit_(std::max<std::size_t>(1, per_account_limit)) {}

std::string McpSessions::open(std::int64_t account_id, std::string protocol_version,
                              Clock::time_point now) {
  expire(now);
  Order& order = order_[account_id];
  while (order.size() >= per_account_limit_) {
    sessions_.erase(order.front());
    order.pop_front();
  }
  std::string id = random_hex(16);
  sessions_.emplace(id, Session{account_id, std::move(protocol_version), now});
  order.push_back(id);
  return id;
}

bool McpSessions::touch(std::string_view id, std::int64_t account_id, Clock::time_point now) {
  expire(now);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end() || it->second.account_id != account_id) return false;
  // The sweep runs only now and then: a session past its time may still be here.
  if (now - it->second.last_used >= idle_expiry_) return false;
  it->second.last_used = now;
  Order& order = order_[account_id];
  if (order.back() != it->first) {
    order.remove(it->first);
    order.push_back(it->first);
  }
  return true;
}

bool McpSessions::close(std::string_view id, std::int64_t account_id) {
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end() || it->second.account_id != account_id) return false;
  Order& order = order_[account_id];
  order.remove(it->first);
  if (order.empty()) order_.erase(account_id);
  sessions_.erase(it);
  return true;
}

// A sweep at most once a minute keeps the cost of expiry off each request.
void McpSessions::expire(Clock::time_point now) {
  if (now < next_sweep_) return;
  next_sweep_ = now + std::chrono::minutes(1);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.last_used < idle_expiry_) {
      ++it;
      continue;
    }
    auto order = order_.find(it->second.account_id);
    if (order != order_.end()) {
      order->second.remove(it->first);
      if (order->second.empty()) order_.erase(order);
    }
    it = sessions_.erase(it);
  }
}

}  // namespace corvane::relay
