#include "relay/account_cache.hpp"

namespace corvane::relay {

std::optional<Account> AccountCache::find(std::string_view username, Clock::time_point now) {
  auto found = by_name_.find(username);
  if (found == by_name_.end()) return std::nullopt;
  auto entry = found->second;
  if (now - entry->kept_at >= max_age_) {
    by_name_.erase(found);
    by_use_.erase(entry);
    return std::nullopt;
  }
  by_use_.splice(by_use_.end(), by_use_, entry);
  return entry->account;
}

void AccountCache::keep(const Account& account, Clock::time_point now) {
  if (capacity_ == 0) return;
  if (auto found = by_name_.find(account.username); found != by_name_.end()) {
    found->second->kept_at = now;
    by_use_.splice(by_use_.end(), by_use_, found->second);
    return;
  }
  if (by_name_.size() >= capacity_) {
    by_name_.erase(by_use_.front().account.username);
    by_use_.pop_front();
  }
  by_use_.push_back(Entry{account, now});
  auto entry = std::prev(by_use_.end());
  by_name_.emplace(entry->account.username, entry);
}

}  // namespace corvane::relay
