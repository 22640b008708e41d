#include "relay/public_url.hpp"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

namespace corvane::relay {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view default_port(std::string_view scheme) {
  return scheme == "https" ? "443" : "80";
}

bool is_ipv4(const std::string& host) {
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One DNS label of lower-case letters and digits: what a user name is.
bool is_user_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 &&
         std::all_of(label.begin(), label.end(), is_lower_alnum);
}

// A lower-case DNS name: labels of letters, digits and inner hyphens.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    const auto label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return is_lower_alnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The port as the relay writes it: decimal without leading zeros, or nothing.
std::optional<std::string> canonical_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return std::to_string(value);
}

struct HostPort {
  std::string host;  // lower case, IPv6 without brackets
  std::optional<std::string> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<HostPort> split_authority(std::string_view authority) {
  HostPort out;
  std::string_view after_host;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = lower(authority.substr(1, close - 1));
    if (!is_ipv6(out.host)) return std::nullopt;
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    out.host = lower(authority.substr(0, colon));
    if (out.host.empty()) return std::nullopt;
    if (colon != std::string_view::npos) after_host = authority.substr(colon);
  }
  if (!after_host.empty()) {
    if (after_host.front() != ':') return std::nullopt;
    out.port = canonical_port(after_host.substr(1));
    if (!out.port) return std::nullopt;
  }
  return out;
}

bool all_digits_and_dots(std::string_view host) {
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// A browser's serialized origin: scheme://host[:port], nothing after it.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // empty for the scheme's default
};

std::string serialize(const Origin& origin) {
  std::string out = origin.scheme + "://";
  out += origin.host.find(':') == std::string::npos ? origin.host : "[" + origin.host + "]";
  if (!origin.port.empty()) out += ":" + origin.port;
  return out;
}

std::optional<Origin> parse_origin(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  Origin origin;
  origin.scheme = lower(text.substr(0, separator));
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  const auto authority = text.substr(separator + 3);
  if (authority.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return std::nullopt;
  auto parts = split_authority(authority);
  if (!parts) return std::nullopt;
  origin.host = std::move(parts->host);
  if (parts->port && *parts->port != default_port(origin.scheme)) origin.port = *parts->port;
  return origin;
}

}  // namespace

std::string PublicUrl::origin() const {
  std::string out = scheme + "://";
  out += host.find(':') == std::string::npos ? host : "[" + host + "]";
  if (!port.empty()) out += ":" + port;
  return out;
}

namespace {

// Everything parse_public_url checks but what only the relay's own address needs.
Result<PublicUrl> parse_http_origin(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) {
    return Error{"not an http:// or https:// address"};
  }
  PublicUrl url;
  url.scheme = lower(text.substr(0, separator));
  if (url.scheme != "http" && url.scheme != "https") {
    return Error{"the scheme must be http or https"};
  }
  std::string_view rest = text.substr(separator + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  const auto tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return Error{"user information is not allowed"};
  }
  if (!tail.empty() && tail != "/") {
    return Error{"only an origin is allowed: no path, query or fragment"};
  }
  auto parts = split_authority(authority);
  if (!parts) return Error{"not a valid host and port"};
  url.host = std::move(parts->host);
  const bool ip_literal = is_ipv6(url.host) || is_ipv4(url.host);
  if (!ip_literal && (all_digits_and_dots(url.host) || !is_dns_name(url.host))) {
    return Error{"not a valid host name: " + url.host};
  }
  url.port = parts->port && *parts->port != default_port(url.scheme) ? *parts->port : "";
  return url;
}

}  // namespace

Result<PublicUrl> parse_public_url(std::string_view text) {
  auto url = parse_http_origin(text);
  if (!url) return url;
  // Endpoints handed out earlier are subdomains of an https relay; an address has none.
  const std::string& host = url.value().host;
  if (url.value().secure() && (is_ipv6(host) || is_ipv4(host))) {
    return Error{"an https relay needs a host name for its users' subdomains, not an IP address"};
  }
  return url;
}

Result<std::string> normalize_origin(std::string_view text) {
  auto url = parse_http_origin(text);
  if (!url) return Error{url.error()};
  return url.value().origin();
}

std::string endpoint_for(const PublicUrl& url, std::string_view username) {
  return url.origin() + "/u/" + std::string(username) + "/mcp";
}

std::optional<std::string> user_from_host(const PublicUrl& url, std::string_view host_header) {
  if (is_ipv4(url.host) || is_ipv6(url.host)) return std::nullopt;
  auto parts = split_authority(host_header);
  if (!parts) return std::nullopt;
  std::string_view host = parts->host;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // the same name, fully qualified
  const std::string suffix = "." + url.host;
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::nullopt;
  const auto label = host.substr(0, host.size() - suffix.size());
  if (!is_user_label(label)) return std::nullopt;
  return std::string(label);
}

bool origin_allowed(const PublicUrl& url, const std::vector<std::string>& extra_origins,
                    std::string_view origin_header) {
  const auto origin = parse_origin(origin_header);
  if (!origin) return false;
  if (!extra_origins.empty() && std::find(extra_origins.begin(), extra_origins.end(),
                                          serialize(*origin)) != extra_origins.end()) {
    return true;
  }
  if (origin->scheme != url.scheme || origin->port != url.port) return false;
  if (origin->host == url.host) return true;
  if (is_ipv4(url.host) || is_ipv6(url.host)) return false;
  const std::string suffix = "." + url.host;
  if (origin->host.size() <= suffix.size() || !origin->host.ends_with(suffix)) return false;
  return is_user_label(
      std::string_view(origin->host).substr(0, origin->host.size() - suffix.size()));
}

bool origin_allowed(const PublicUrl& url, std::string_view origin_header) {
  return origin_allowed(url, {}, origin_header);
}

}  // namespace corvane::relay
