#pragma once
// Which of MCP's two eras a posted body speaks. The legacy era (2024-11-05 …
// 2025-11-25) opens a session with "initialize"; the stateless era
// (2026-07-28) has no handshake: each request names its protocol version and
// the client's capabilities in params._meta, and repeats the version and its
// method (and, for a tool call, the tool) in headers that proxies can route
// on. The body decides the era; the headers must agree with it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "relay/mcp_messages.hpp"

namespace corvane::relay {

inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";
inline constexpr std::string_view kNewestLegacyVersion = "2025-11-25";
inline constexpr const char* kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* kClientInfoKey = "io.modelcontextprotocol/clientInfo";
inline constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kUnsupportedProtocolVersion = -32022;

// Revisions of the legacy era the endpoint speaks.
bool legacy_protocol_version(std::string_view version);
// Whether `version` names a stateless-era revision (known or not): revisions
// are dates, and every one from 2026-07-28 on is stateless.
bool names_modern_era(std::string_view version);
// The version a legacy "initialize" asking for `requested` is answered with:
// the same when it is known, the newest legacy one otherwise.
std::string_view negotiate_legacy_version(std::string_view requested);
// Whether a session of `version` knows of tool annotations, and of tool titles.
bool has_tool_annotations(std::string_view version);
bool has_tool_titles(std::string_view version);

// The headers that take part in the choice; absent ones are empty.
struct McpHeaders {
  std::string_view protocol_version;
  std::string_view method;
  std::string_view name;
};

enum class Era { legacy, modern };

// A body refused before anything is forwarded: HTTP 400 with this JSON-RPC
// error (code, message and, where the revision defines it, data).
struct EraRefusal {
  nlohmann::json id;  // the request's id, or null
  nlohmann::json error;
};

// The era of a posted body, or why it is refused. A stateless request must be
// alone in its body, carry a well-formed envelope, name 2026-07-28, and come
// with MCP-Protocol-Version, Mcp-Method and (for tools/call) Mcp-Name headers
// that match it.
std::variant<Era, EraRefusal> choose_era(const PostedBody& body, const McpHeaders& headers);

// The error for a version the endpoint does not speak, with the versions it does.
nlohmann::json unsupported_version_error(std::string_view requested);

}  // namespace corvane::relay
