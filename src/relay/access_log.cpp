#include "relay/access_log.hpp"

#include <string_view>

#include "relay/relay_log.hpp"

namespace corvane::relay {
namespace {

constexpr std::size_t kMaxField = 64;

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '/' || c == '-';
}

// At most 64 characters; anything that could end the field or mislead a
// reader becomes '?'. `also` names characters this field keeps besides.
void append_field(std::string& line, std::string_view name, std::string_view value,
                  std::string_view also = {}) {
  line += ' ';
  line += name;
  line += '=';
  if (value.empty()) {
    line += '-';
    return;
  }
  for (const char c : value.substr(0, kMaxField)) {
    line += plain(c) || also.find(c) != std::string_view::npos ? c : '?';
  }
}

}  // namespace

std::string format_access(const AccessEntry& entry) {
  std::string line = "access";
  line.reserve(200);
  append_field(line, "account", std::to_string(entry.account_id));
  // An address given by a proxy's X-Forwarded-For may hold anything too.
  append_field(line, "client", entry.client_address, ":[]%");
  append_field(line, "method", entry.method);
  append_field(line, "tool", entry.tool);
  append_field(line, "ms", std::to_string(entry.duration.count()));
  append_field(line, "outcome", entry.outcome);
  return line;
}

void log_access(const AccessEntry& entry) {
  log_line(format_access(entry));
}

}  // namespace corvane::relay
