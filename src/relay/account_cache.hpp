#pragma once
// Accounts found by user name, kept for a while on the event thread: every
// MCP request names its account, and a small call should not wait for a
// thread hop and a database read to learn what it learned a moment ago.
// Accounts never change once made, so an entry can only be missing, never
// wrong; names that were not found are not kept, so a new account is seen
// at once. Bounded in size (the least recently used goes) and in age.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/account_store.hpp"

namespace corvane::relay {

class AccountCache {
 public:
  using Clock = std::chrono::steady_clock;

  AccountCache(std::size_t capacity, Clock::duration max_age)
      : capacity_(capacity), max_age_(max_age) {}
  AccountCache(const AccountCache&) = delete;
  AccountCache& operator=(const AccountCache&) = delete;

  std::optional<Account> find(std::string_view username, Clock::time_point now);
  void keep(const Account& account, Clock::time_point now);

  std::size_t size() const { return by_name_.size(); }

 private:
  struct Entry {
    Account account;
    Clock::time_point kept_at;
  };
  using ByUse = std::list<Entry>;  // least recently used first

  std::size_t capacity_;
  Clock::duration max_age_;
  ByUse by_use_;
  // Keys view the names held by the list's nodes, which never move.
  std::unordered_map<std::string_view, ByUse::iterator> by_name_;
};

}  // namespace corvane::relay
