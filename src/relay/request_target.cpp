#include "relay/request_target.hpp"

namespace corvane::relay {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing when a '%' is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

bool dns_label(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RequestTarget::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

RequestTarget split_target(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

Route route_request(const PublicUrl& url, std::string_view host_header, std::string_view target) {
  const std::string_view path = split_target(target).path;
  if (path == "/mcp") {
    if (auto user = user_from_host(url, host_header)) return {Route::Kind::mcp, *user};
    return {};
  }
  if (path == "/") return {Route::Kind::help, {}};
  if (path == "/healthz") return {Route::Kind::health, {}};
  if (path == "/auth/register") return {Route::Kind::register_device, {}};
  if (path == "/ws") return {Route::Kind::device_socket, {}};
  if (path == "/account") return {Route::Kind::account, {}};
  constexpr std::string_view kUserPrefix = "/u/";
  constexpr std::string_view kMcpSuffix = "/mcp";
  if (path.starts_with(kUserPrefix) && path.ends_with(kMcpSuffix) &&
      path.size() > kUserPrefix.size() + kMcpSuffix.size()) {
    std::string_view user =
        path.substr(kUserPrefix.size(), path.size() - kUserPrefix.size() - kMcpSuffix.size());
    if (dns_label(user)) return {Route::Kind::mcp, std::string(user)};
  }
  return {};
}

}  // namespace corvane::relay
