#pragma once
// The relay's two HTML pages. Self-contained (inline CSS, no script), every
// value escaped.

#include <string>
#include <string_view>

#include "relay/public_url.hpp"

namespace corvane::relay {

struct AccountView {
  std::string username;
  std::string plan;
  std::string device_id;
  bool connected = false;
  std::string endpoint;
};

// GET /: what Corvane is and how to add the endpoint to an MCP client.
std::string help_page_html(const PublicUrl& url);
// GET /account: one account's details.
std::string account_page_html(const AccountView& view);
// A short page for an error (expired link, not found).
std::string message_page_html(std::string_view title, std::string_view text);

}  // namespace corvane::relay
