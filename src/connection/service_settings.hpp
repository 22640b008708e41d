#pragma once
// The two build-time settings of the service.

#include <string_view>

namespace corvane::connection {

// Base URL for registration and the page's links (no trailing slash).
std::string_view service_url();
// WebSocket endpoint (no path, no trailing slash).
std::string_view ws_url();

}  // namespace corvane::connection
