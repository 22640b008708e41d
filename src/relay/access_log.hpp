#pragma once
// One log line per MCP request the relay answered: who (account and client
// address), what (JSON-RPC method, tool), how long and how it ended. Method
// and tool come from strangers, so they are cut short and reduced to a few
// harmless characters. Never a token or a user name.

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::relay {

struct AccessEntry {
  std::int64_t account_id = 0;
  std::string client_address;
  std::string method;  // JSON-RPC method as the client sent it
  std::string tool;    // tools/call only, else empty
  std::chrono::milliseconds duration{0};
  // A word the caller picks: ok, tool_error, offline, dropped, timed_out,
  // queue_full, client_gone, stopping, error.
  std::string outcome;
};

// "access account=12 client=127.0.0.1 method=tools/call tool=read_file ms=3 outcome=ok":
// the line without the time stamp in front.
std::string format_access(const AccessEntry& entry);

// format_access through log_line.
void log_access(const AccessEntry& entry);

}  // namespace corvane::relay
