#pragma once
// Short-lived views of the account page. The app opens /account?token=…; the
// relay trades the token for a random view id in an HttpOnly cookie at once,
// so the token leaves the address bar and the browser's history.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class AccountViews {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::string_view kCookie = "corvane_account";

  AccountViews(Clock::duration lifetime, std::size_t limit);

  std::string open(std::string username, Clock::time_point now);
  // The user name the view shows, while it lasts.
  std::optional<std::string> find(std::string_view view_id, Clock::time_point now);
  Clock::duration lifetime() const { return lifetime_; }

 private:
  struct View {
    std::string username;
    Clock::time_point expires;
  };
  void expire(Clock::time_point now);

  Clock::duration lifetime_;
  std::size_t limit_;
  std::unordered_map<std::string, View> views_;
};

// The value of one cookie in a Cookie header, or empty.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace corvane::relay
