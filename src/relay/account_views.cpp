#include "relay/account_views.hpp"

#include "relay/secrets.hpp"

namespace corvane::relay {

AccountViews::AccountViews(Clock::duration lifetime, std::size_t limit)
    : lifetime_(lifetime), limit_(limit) {}

std::string AccountViews::open(std::string username, Clock::time_point now) {
  expire(now);
  // Bounded: when full, the view closest to its end makes room.
  if (views_.size() >= limit_ && !views_.empty()) {
    auto oldest = views_.begin();
    for (auto it = views_.begin(); it != views_.end(); ++it) {
      if (it->second.expires < oldest->second.expires) oldest = it;
    }
    views_.erase(oldest);
  }
  std::string id = random_hex(16);
  views_.emplace(id, View{std::move(username), now + lifetime_});
  return id;
}

std::optional<std::string> AccountViews::find(std::string_view view_id, Clock::time_point now) {
  auto it = views_.find(std::string(view_id));
  if (it == views_.end() || it->second.expires <= now) return std::nullopt;
  return it->second.username;
}

void AccountViews::expire(Clock::time_point now) {
  std::erase_if(views_, [now](const auto& entry) { return entry.second.expires <= now; });
}

std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return {};
}

}  // namespace corvane::relay
