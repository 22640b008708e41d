#include "relay/relay_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <arpa/inet.h>

namespace corvane::relay {
namespace {

constexpr std::string_view kHelp =
    "Usage: corvane-relay [OPTION]...\n"
    "The service between users' MCP clients and their computers running Corvane.\n"
    "\n"
    "  --listen HOST:PORT              address to listen on; HOST is an IP address, [::1]:PORT\n"
    "                                  for IPv6 (default 127.0.0.1:8787)\n"
    "  --public-url URL                http(s) origin where clients and browsers reach the relay\n"
    "                                  (default http://localhost:8787)\n"
    "  --data-dir DIR                  where relay.db lives (default\n"
    "                                  $XDG_DATA_HOME/corvane-relay, else\n"
    "                                  ~/.local/share/corvane-relay)\n"
    "  --tls-cert FILE                 PEM certificate chain; with --tls-key, serve https and\n"
    "                                  wss directly (default: none, plain http)\n"
    "  --tls-key FILE                  PEM private key for --tls-cert (default: none)\n"
    "  --call-timeout SECONDS          how long a tool call may wait for the computer's answer,\n"
    "                                  1 to 86400 (default 300)\n"
    "  --queue-limit N                 calls waiting per account, the one in flight included,\n"
    "                                  1 to 100000 (default 64)\n"
    "  --ping-timeout SECONDS          a computer's link that stays silent this long (pings\n"
    "                                  unanswered) is dropped, 2 to 3600 (default 30)\n"
    "  --registrations-per-hour N      new accounts per client address per hour; 0 means no\n"
    "                                  limit (default 20)\n"
    "  --trust-forwarded-for           take the client address from the last X-Forwarded-For\n"
    "                                  entry; only behind a reverse proxy (default off)\n"
    "  --help                          print this help and exit\n";

// The value as it appears in an error: quoted, on one line.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string bad_value(std::string_view option, std::string_view value, std::string_view why) {
  return std::string(option) + ": bad value " + quoted(value) + ": " + std::string(why);
}

// A decimal number within [low, high], digits only.
std::optional<std::uint64_t> number_in(std::string_view text, std::uint64_t low,
                                       std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::string> parse_listen(std::string_view value, RelayOptions& options) {
  std::string host;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find("]:");
    if (close == std::string_view::npos) return "expected [IPv6]:PORT";
    host = std::string(value.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, host.c_str(), &address) != 1) return "not an IPv6 address";
    port = value.substr(close + 2);
  } else {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return "expected HOST:PORT";
    host = std::string(value.substr(0, colon));
    if (host.find(':') != std::string::npos) return "write an IPv6 address in brackets: [::1]:PORT";
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return "HOST must be an IP address";
    port = value.substr(colon + 1);
  }
  // Port 0 lets the system choose (tests read the port back from the log).
  const auto number = number_in(port, 0, 65535);
  if (!number) return "PORT must be a number from 0 to 65535";
  options.listen_host = std::move(host);
  options.listen_port = static_cast<std::uint16_t>(*number);
  return std::nullopt;
}

std::optional<std::filesystem::path> default_data_dir() {
  // Relative values are to be ignored, as for every XDG base directory.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "corvane-relay";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "corvane-relay";
  }
  return std::nullopt;
}

}  // namespace

ParsedOptions parse_relay_options(const std::vector<std::string>& args) {
  RelayOptions options;
  bool data_dir_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) return "unexpected argument " + quoted(arg) + " (see --help)";
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    std::optional<std::string_view> inline_value;
    if (equals != std::string_view::npos) inline_value = arg.substr(equals + 1);

    if (name == "--help" || name == "--trust-forwarded-for") {
      if (inline_value) return std::string(name) + " takes no value";
      if (name == "--help") return HelpRequested{std::string(kHelp)};
      options.trust_forwarded_for = true;
      continue;
    }

    static constexpr std::string_view kWithValue[] = {
        "--listen",      "--public-url",   "--data-dir",    "--tls-cert",
        "--tls-key",     "--call-timeout", "--queue-limit", "--registrations-per-hour",
        "--ping-timeout"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue)) {
      return "unknown option " + quoted(name) + " (see --help)";
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::string(name) + " needs a value";
    }
    if (value.empty()) return bad_value(name, value, "empty");

    if (name == "--listen") {
      if (auto why = parse_listen(value, options)) return bad_value(name, value, *why);
    } else if (name == "--public-url") {
      auto url = parse_public_url(value);
      if (!url) return bad_value(name, value, url.error());
      options.public_url = std::move(url.value());
    } else if (name == "--data-dir") {
      options.data_dir = value;
      data_dir_given = true;
    } else if (name == "--tls-cert") {
      options.tls_cert = value;
    } else if (name == "--tls-key") {
      options.tls_key = value;
    } else if (name == "--call-timeout") {
      const auto seconds = number_in(value, 1, 86400);
      if (!seconds) return bad_value(name, value, "expected whole seconds from 1 to 86400");
      options.call_timeout = std::chrono::seconds(*seconds);
    } else if (name == "--queue-limit") {
      const auto limit = number_in(value, 1, 100000);
      if (!limit) return bad_value(name, value, "expected a number from 1 to 100000");
      options.queue_limit = static_cast<std::size_t>(*limit);
    } else if (name == "--ping-timeout") {
      const auto seconds = number_in(value, 2, 3600);
      if (!seconds) return bad_value(name, value, "expected whole seconds from 2 to 3600");
      options.device_idle_timeout = std::chrono::seconds(*seconds);
    } else {
      const auto limit = number_in(value, 0, 1000000);
      if (!limit) return bad_value(name, value, "expected a number from 0 (no limit) to 1000000");
      options.registrations_per_hour = static_cast<unsigned>(*limit);
    }
  }

  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return std::string("--tls-cert and --tls-key go together: give both or neither");
  }
  if (!data_dir_given) {
    auto dir = default_data_dir();
    if (!dir) return std::string("--data-dir: no default without HOME or XDG_DATA_HOME; give one");
    options.data_dir = std::move(*dir);
  }
  return options;
}

}  // namespace corvane::relay
