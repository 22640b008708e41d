#include "relay/mcp_era.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/utf8.hpp"

namespace corvane::relay {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kLegacyVersions = {"2024-11-05", "2025-03-26",
                                                             "2025-06-18", "2025-11-25"};
constexpr std::string_view kBase64Prefix = "=?base64?";
constexpr std::string_view kBase64Suffix = "?=";

EraRefusal refusal(const json& id, int code, std::string message, json data = nullptr) {
  json error = {{"code", code}, {"message", std::move(message)}};
  if (!data.is_null()) error["data"] = std::move(data);
  return EraRefusal{id, std::move(error)};
}

EraRefusal mismatch(const json& id, std::string_view header, const std::string& body) {
  return refusal(
      id, kHeaderMismatch, "Bad Request: the request headers and body disagree: " + body,
      {{"mismatch", {{"header", header.empty() ? "(missing)" : header}, {"body", body}}}});
}

const json* meta_of(const json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return nullptr;
  auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return nullptr;
  return &*meta;
}

// A stateless-era message claims its era with the version key in _meta.
bool claims_envelope(const json& message) {
  const json* meta = meta_of(message);
  return meta != nullptr && meta->contains(kProtocolVersionKey);
}

// "key: problem", built by appending (g++ 12 warns wrongly on const char* + literal).
std::string about(std::string_view key, std::string_view problem) {
  std::string text(key);
  text.append(": ").append(problem);
  return text;
}

// What is wrong with a claimed envelope, or nothing.
std::optional<std::string> envelope_problem(const json& meta) {
  if (!meta.at(kProtocolVersionKey).is_string()) {
    return about(kProtocolVersionKey, "expected a protocol version string");
  }
  auto capabilities = meta.find(kClientCapabilitiesKey);
  if (capabilities == meta.end()) return about(kClientCapabilitiesKey, "missing");
  if (!capabilities->is_object()) return about(kClientCapabilitiesKey, "expected an object");
  if (auto info = meta.find(kClientInfoKey); info != meta.end()) {
    if (!info->is_object()) return about(kClientInfoKey, "expected an object");
    for (const char* member : {"name", "version"}) {
      auto it = info->find(member);
      if (it == info->end() || !it->is_string()) {
        return about(std::string(kClientInfoKey) + "." + member, "expected a string");
      }
    }
  }
  return std::nullopt;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical Base64 (padded, no stray bits) of UTF-8 text, or nothing.
std::optional<std::string> decode_base64_text(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    if (padding == 1 && text[at + 2] == '=') return std::nullopt;  // "x=y=" style
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int value = i >= 4 - padding ? 0 : base64_value(text[at + i]);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    if ((padding == 1 && (bits & 0xff) != 0) || (padding == 2 && (bits & 0xffff) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::string string_param(const json& message, const char* name) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return {};
  auto it = params->find(name);
  return it != params->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The headers a stateless request must carry, checked against its body.
std::optional<EraRefusal> check_standard_headers(const json& message, const std::string& method,
                                                 const std::string& version,
                                                 const McpHeaders& headers) {
  const json& id = message.at("id");
  if (headers.protocol_version.empty()) {
    return mismatch(id, {},
                    "the body names protocol version " + version +
                        " but the required MCP-Protocol-Version header is absent");
  }
  if (headers.method.empty()) {
    return mismatch(
        id, {},
        "the body names method " + method + " but the required Mcp-Method header is absent");
  }
  if (method != "tools/call") return std::nullopt;
  const std::string tool = string_param(message, "name");
  if (tool.empty()) return std::nullopt;  // the call itself is refused further on
  if (headers.name.empty()) {
    return mismatch(
        id, {},
        "the body carries params.name=\"" + tool + "\" but the required Mcp-Name header is absent");
  }
  std::string named(headers.name);
  if (named.starts_with(kBase64Prefix) && named.ends_with(kBase64Suffix) &&
      named.size() >= kBase64Prefix.size() + kBase64Suffix.size()) {
    auto decoded = decode_base64_text(std::string_view(named).substr(
        kBase64Prefix.size(), named.size() - kBase64Prefix.size() - kBase64Suffix.size()));
    if (!decoded) {
      return mismatch(id, headers.name,
                      "the Mcp-Name header carries an invalid Base64 sentinel value");
    }
    named = std::move(*decoded);
  }
  if (named != tool) {
    return mismatch(id, headers.name,
                    "the body carries params.name=\"" + tool +
                        "\" but the Mcp-Name header names \"" + named + "\"");
  }
  return std::nullopt;
}

std::variant<Era, EraRefusal> choose_for_request(const json& message, const McpHeaders& headers) {
  const json& id = message.at("id");
  const std::string method = message.at("method").get<std::string>();
  const bool header_modern = names_modern_era(headers.protocol_version);

  if (!claims_envelope(message)) {
    if (header_modern) {
      const json* meta = meta_of(message);
      const std::string missing = meta == nullptr ? "_meta" : kProtocolVersionKey;
      return refusal(
          id, kInvalidParams,
          "Invalid params: the MCP-Protocol-Version header names protocol revision " +
              std::string(headers.protocol_version) +
              ", but the request is missing the required per-request envelope key(s): " + missing,
          {{"envelope", {{"missing", json::array({missing})}}}});
    }
    return Era::legacy;
  }

  const json& meta = *meta_of(message);
  if (auto problem = envelope_problem(meta)) {
    return refusal(id, kInvalidParams,
                   "Invalid _meta envelope for protocol revision " +
                       std::string(kModernProtocolVersion) + ": " + *problem);
  }
  const std::string version = meta.at(kProtocolVersionKey).get<std::string>();
  if (!headers.protocol_version.empty() && headers.protocol_version != version) {
    return mismatch(id, headers.protocol_version,
                    "the body envelope names protocol version " + version +
                        " but the MCP-Protocol-Version header names " +
                        std::string(headers.protocol_version));
  }
  if (!headers.method.empty() && headers.method != method) {
    return mismatch(id, headers.method,
                    "the body names method " + method + " but the Mcp-Method header names " +
                        std::string(headers.method));
  }
  // An envelope naming a legacy revision is legacy traffic with extra _meta.
  if (!names_modern_era(version)) return Era::legacy;
  if (version != kModernProtocolVersion) {
    return EraRefusal{id, unsupported_version_error(version)};
  }
  if (auto refused = check_standard_headers(message, method, version, headers)) return *refused;
  return Era::modern;
}

std::variant<Era, EraRefusal> choose_for_notification(const json& message,
                                                      const McpHeaders& headers) {
  const json* meta = meta_of(message);
  std::string_view version = headers.protocol_version;
  if (meta != nullptr && meta->contains(kProtocolVersionKey)) {
    const json& claimed = meta->at(kProtocolVersionKey);
    if (!claimed.is_string()) {
      return refusal(nullptr, kInvalidParams,
                     "Invalid _meta envelope for protocol revision " +
                         std::string(kModernProtocolVersion) + ": " +
                         about(kProtocolVersionKey, "expected a protocol version string"));
    }
    if (!version.empty() && version != claimed.get_ref<const std::string&>()) {
      return mismatch(nullptr, version,
                      "the notification envelope names protocol version " +
                          claimed.get<std::string>() +
                          " but the MCP-Protocol-Version header names " + std::string(version));
    }
    version = claimed.get_ref<const std::string&>();
  }
  if (!names_modern_era(version)) return Era::legacy;
  const std::string method = message.at("method").get<std::string>();
  if (!headers.method.empty() && headers.method != method) {
    return mismatch(nullptr, headers.method,
                    "the notification body names method " + method +
                        " but the Mcp-Method header names " + std::string(headers.method));
  }
  return Era::modern;
}

}  // namespace

bool legacy_protocol_version(std::string_view version) {
  for (auto known : kLegacyVersions) {
    if (known == version) return true;
  }
  return false;
}

bool names_modern_era(std::string_view version) {
  return !version.empty() && version >= kModernProtocolVersion;
}

std::string_view negotiate_legacy_version(std::string_view requested) {
  for (auto known : kLegacyVersions) {
    if (known == requested) return known;
  }
  return kNewestLegacyVersion;
}

bool has_tool_annotations(std::string_view version) {
  return version >= std::string_view("2025-03-26");
}

bool has_tool_titles(std::string_view version) {
  return version >= std::string_view("2025-06-18");
}

json unsupported_version_error(std::string_view requested) {
  json supported = json::array();
  for (auto known : kLegacyVersions) supported.push_back(known);
  supported.push_back(kModernProtocolVersion);
  return {{"code", kUnsupportedProtocolVersion},
          {"message", "Unsupported protocol version: " + std::string(requested)},
          {"data", {{"supported", std::move(supported)}, {"requested", requested}}}};
}

std::variant<Era, EraRefusal> choose_era(const PostedBody& body, const McpHeaders& headers) {
  if (body.batch) {
    // Batches are a legacy form: the stateless era sends one request a POST.
    for (const auto& posted : body.messages) {
      if (claims_envelope(posted.message)) {
        return refusal(nullptr, kInvalidRequest,
                       "Bad Request: JSON-RPC batches may not contain requests for protocol "
                       "revision 2026-07-28 or later");
      }
    }
    if (names_modern_era(headers.protocol_version)) {
      return refusal(nullptr, kInvalidRequest,
                     "Bad Request: protocol revision " + std::string(headers.protocol_version) +
                         " has no JSON-RPC batches");
    }
    return Era::legacy;
  }
  const PostedMessage& posted = body.messages.front();
  switch (posted.kind) {
    case MessageKind::response:
      return Era::legacy;  // nothing is asked of the client: nothing to answer
    case MessageKind::notification:
      return choose_for_notification(posted.message, headers);
    case MessageKind::request:
      break;
  }
  const json& message = posted.message;
  if (message.at("method") == "initialize" && !claims_envelope(message)) {
    if (names_modern_era(headers.protocol_version)) {
      return mismatch(message.at("id"), headers.protocol_version,
                      "an initialize request (legacy handshake) was sent with a modern "
                      "MCP-Protocol-Version header");
    }
    return Era::legacy;
  }
  return choose_for_request(message, headers);
}

}  // namespace corvane::relay
