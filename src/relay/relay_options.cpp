#include "relay/relay_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <arpa/inet.h>

#include "relay/postgres_store.hpp"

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
    "  --database URI                  keep accounts in PostgreSQL, shared by every relay\n"
    "                                  given the same URI (postgresql://user@host:port/dbname);\n"
    "                                  --data-dir is then unused (default: SQLite in --data-dir)\n"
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
    "  --allow-origin ORIGIN           an http(s) origin whose pages may also use the relay,\n"
    "                                  besides its public URL and users' hosts; repeatable\n"
    "                                  (default: none)\n"
    "  --max-connections N             client connections open at once, 16 to 1000000\n"
    "                                  (default 4096)\n"
    "  --max-connections-per-address N connections open at once from one client address\n"
    "                                  (one IPv6 /64), 1 to 100000 (default 64)\n"
    "  --idle-timeout SECONDS          how long a kept-alive connection may idle between\n"
    "                                  requests, 1 to 3600 (default 60)\n"
    "  --header-timeout SECONDS        from a request's first byte to the end of its header,\n"
    "                                  1 to 600 (default 10)\n"
    "  --transfer-timeout SECONDS      a request body or an answer may take this long, plus\n"
    "                                  1 s per --min-rate bytes, 1 to 3600 (default 20)\n"
    "  --min-rate BYTES_PER_SECOND     the slowest transfer the time limit allows for,\n"
    "                                  1 to 1073741824 (default 8192)\n"
    "  --body-budget MIB               request bodies held in memory at once across all\n"
    "                                  connections, 1 to 65536 (default 256)\n"
    "  --drain-timeout SECONDS         on SIGTERM, how long calls in flight may finish,\n"
    "                                  1 to 600 (default 5)\n"
    "  --mcp-sessions N                MCP sessions held at once, all accounts together,\n"
    "                                  1 to 10000000 (default 100000)\n"
    "  --broker URL                    join a cluster of relays on this NATS server\n"
    "                                  (nats://host:port); calls reach the instance holding\n"
    "                                  the computer (default: none, one relay alone)\n"
    "  --instance NAME                 this instance's name in logs and on the broker\n"
    "                                  (default: host name and process id)\n"
    "  --cluster-key-file FILE         with --broker: at least 32 random bytes, the same on\n"
    "                                  every instance, signing MCP session ids so that any\n"
    "                                  instance accepts them\n"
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

// An option whose value is a whole number within bounds.
struct NumberOption {
  std::string_view name;
  std::uint64_t low;
  std::uint64_t high;
  std::string_view expected;  // what the error says was expected
  void (*set)(RelayOptions&, std::uint64_t);
};

std::chrono::seconds seconds_of(std::uint64_t value) {
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(value));
}

constexpr NumberOption kNumberOptions[] = {
    {"--call-timeout", 1, 86400, "expected whole seconds from 1 to 86400",
     [](RelayOptions& o, std::uint64_t v) { o.call_timeout = seconds_of(v); }},
    {"--queue-limit", 1, 100000, "expected a number from 1 to 100000",
     [](RelayOptions& o, std::uint64_t v) { o.queue_limit = static_cast<std::size_t>(v); }},
    {"--ping-timeout", 2, 3600, "expected whole seconds from 2 to 3600",
     [](RelayOptions& o, std::uint64_t v) { o.device_idle_timeout = seconds_of(v); }},
    {"--registrations-per-hour", 0, 1000000, "expected a number from 0 (no limit) to 1000000",
     [](RelayOptions& o, std::uint64_t v) { o.registrations_per_hour = static_cast<unsigned>(v); }},
    {"--max-connections", 16, 1000000, "expected a number from 16 to 1000000",
     [](RelayOptions& o, std::uint64_t v) { o.max_connections = static_cast<std::size_t>(v); }},
    {"--max-connections-per-address", 1, 100000, "expected a number from 1 to 100000",
     [](RelayOptions& o, std::uint64_t v) {
       o.max_connections_per_address = static_cast<std::size_t>(v);
     }},
    {"--idle-timeout", 1, 3600, "expected whole seconds from 1 to 3600",
     [](RelayOptions& o, std::uint64_t v) { o.idle_timeout = seconds_of(v); }},
    {"--header-timeout", 1, 600, "expected whole seconds from 1 to 600",
     [](RelayOptions& o, std::uint64_t v) { o.header_timeout = seconds_of(v); }},
    {"--transfer-timeout", 1, 3600, "expected whole seconds from 1 to 3600",
     [](RelayOptions& o, std::uint64_t v) { o.transfer_timeout = seconds_of(v); }},
    {"--min-rate", 1, 1ull << 30, "expected bytes per second from 1 to 1073741824",
     [](RelayOptions& o, std::uint64_t v) { o.min_transfer_rate = v; }},
    {"--body-budget", 1, 65536, "expected MiB from 1 to 65536",
     [](RelayOptions& o, std::uint64_t v) { o.body_budget = v << 20; }},
    {"--drain-timeout", 1, 600, "expected whole seconds from 1 to 600",
     [](RelayOptions& o, std::uint64_t v) { o.drain_timeout = seconds_of(v); }},
    {"--mcp-sessions", 1, 10000000, "expected a number from 1 to 10000000",
     [](RelayOptions& o, std::uint64_t v) { o.mcp_sessions_total = static_cast<std::size_t>(v); }},
};

const NumberOption* number_option(std::string_view name) {
  for (const auto& option : kNumberOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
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
        "--listen",  "--public-url",   "--data-dir", "--database", "--tls-cert",
        "--tls-key", "--allow-origin", "--broker",   "--instance", "--cluster-key-file"};
    const NumberOption* number = number_option(name);
    if (number == nullptr &&
        std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue)) {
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
    if (name == "--database") {
      // Never quoted back: the URI may carry a password.
      if (auto checked = check_postgres_uri(value); !checked) {
        return "--database: " + checked.error();
      }
      options.database = value;
      continue;
    }

    if (number != nullptr) {
      const auto parsed = number_in(value, number->low, number->high);
      if (!parsed) return bad_value(name, value, number->expected);
      number->set(options, *parsed);
    } else if (name == "--listen") {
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
    } else if (name == "--broker") {
      if (!value.starts_with("nats://") && !value.starts_with("tls://")) {
        return bad_value(name, value, "expected nats://host:port");
      }
      options.broker_url = value;
    } else if (name == "--instance") {
      options.instance = value;
    } else if (name == "--cluster-key-file") {
      options.cluster_key_file = value;
    } else {
      auto origin = normalize_origin(value);
      if (!origin) return bad_value(name, value, origin.error());
      auto& origins = options.allowed_origins;
      if (std::find(origins.begin(), origins.end(), origin.value()) == origins.end()) {
        origins.push_back(std::move(origin.value()));
      }
    }
  }

  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return std::string("--tls-cert and --tls-key go together: give both or neither");
  }
  if (!options.broker_url.empty() && options.cluster_key_file.empty()) {
    return std::string("--broker needs --cluster-key-file: the instances sign sessions with it");
  }
  if (!data_dir_given) {
    auto dir = default_data_dir();
    if (dir) {
      options.data_dir = std::move(*dir);
    } else if (options.database.empty()) {
      return std::string("--data-dir: no default without HOME or XDG_DATA_HOME; give one");
    }
  }
  return options;
}

}  // namespace corvane::relay
