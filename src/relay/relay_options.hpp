#pragma once
// The relay's command line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "relay/public_url.hpp"

namespace corvane::relay {

struct RelayOptions {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  PublicUrl public_url;  // default http://localhost:8787
  std::filesystem::path
      data_dir;  // default: $XDG_DATA_HOME/corvane-relay or ~/.local/share/corvane-relay
  // A libpq connection URI: accounts in PostgreSQL, shared with other relays;
  // data_dir is then unused. Holds the password when the URI has one.
  std::string database;
  std::filesystem::path tls_cert;  // both set: serve https/wss directly
  std::filesystem::path tls_key;
  std::chrono::seconds call_timeout{300};
  std::size_t queue_limit = 64;          // calls waiting per account, in flight included
  unsigned registrations_per_hour = 20;  // per client address
  bool trust_forwarded_for = false;  // behind a reverse proxy: client address from X-Forwarded-For
  // A computer's link that stays silent this long (pings unanswered) is dropped.
  std::chrono::seconds device_idle_timeout{30};
  // Browser origins besides the public one and its users' (normalize_origin's form).
  std::vector<std::string> allowed_origins;
  std::size_t max_connections = 4096;            // open at once, all clients
  std::size_t max_connections_per_address = 64;  // per address_key
  // Keep-alive: how long a connection may idle between requests.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // A body or an answer may take this long, plus 1 s per min_transfer_rate bytes.
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(20)};
  std::uint64_t min_transfer_rate = 8192;    // bytes per second
  std::uint64_t body_budget = 256ull << 20;  // request bodies held at once, all connections
  // On SIGTERM, how long calls in flight may finish.
  std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};
  std::size_t mcp_sessions_total = 100000;  // MCP sessions held at once, all accounts
  // A cluster: the NATS server its instances meet on (nats://host:port), and
  // this instance's name in logs and on the broker (default: host name-pid).
  std::string broker_url;
  std::string instance;
  // The cluster's shared secret, which signs MCP session ids (with --broker).
  std::filesystem::path cluster_key_file;

  // Not on the command line; tests shorten them.
  std::chrono::milliseconds tls_handshake_timeout{std::chrono::seconds(20)};
  std::chrono::seconds mcp_session_idle_expiry{std::chrono::hours(24 * 7)};
  std::size_t mcp_sessions_per_account = 256;  // the least recently used goes first
  std::chrono::seconds account_view_lifetime{std::chrono::minutes(10)};
};

struct HelpRequested {
  std::string text;  // what --help prints
};

// Either the options, the help text, or a one-line error.
using ParsedOptions = std::variant<RelayOptions, HelpRequested, std::string>;

ParsedOptions parse_relay_options(const std::vector<std::string>& args);

}  // namespace corvane::relay
