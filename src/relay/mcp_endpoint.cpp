#include "relay/mcp_endpoint.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <variant>

#include "core/blocking.hpp"
#include "core/strict_json.hpp"
#include "relay/access_log.hpp"
#include "relay/answer_text.hpp"
#include "relay/mcp_era.hpp"
#include "relay/mcp_messages.hpp"
#include "relay/public_url.hpp"
#include "relay/relay_log.hpp"
#include "relay/tool_presentation.hpp"

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";

HttpResponse rpc_failure(const HttpRequest& request, http::status status, int code,
                         std::string_view message) {
  return make_response(request, status, "application/json", rpc_error_text(nullptr, code, message));
}

std::string call_failure_text(const CallResult& result, const RelayContext& relay) {
  switch (result.kind) {
    case CallResult::Kind::offline:
      return "The computer is offline: its Corvane app is not connected to the relay";
    case CallResult::Kind::dropped:
    case CallResult::Kind::client_gone:
      return "The computer went offline before it answered";
    case CallResult::Kind::timed_out:
      return "The computer did not answer within " +
             std::to_string(relay.options.call_timeout.count()) + " s";
    case CallResult::Kind::queue_full:
      return "Too many calls are waiting for this computer; try again later";
    case CallResult::Kind::stopping:
      return "The relay is stopping; try again shortly";
    case CallResult::Kind::answered:
      break;
  }
  return {};
}

int call_failure_code(CallResult::Kind kind) {
  switch (kind) {
    case CallResult::Kind::timed_out:
      return kCallTimedOut;
    case CallResult::Kind::queue_full:
      return kTooManyCalls;
    case CallResult::Kind::stopping:
      return kRelayStopping;
    default:
      return kComputerOffline;
  }
}

// The access log's word for how a call ended.
const char* outcome_word(CallResult::Kind kind, const nlohmann::json& response) {
  switch (kind) {
    case CallResult::Kind::answered: {
      if (response.contains("error")) return "error";
      auto inner = response.find("result");
      if (inner != response.end() && inner->is_object()) {
        auto is_error = inner->find("isError");
        if (is_error != inner->end() && is_error->is_boolean() && is_error->get<bool>()) {
          return "tool_error";
        }
      }
      return "ok";
    }
    case CallResult::Kind::offline:
      return "offline";
    case CallResult::Kind::dropped:
      return "dropped";
    case CallResult::Kind::timed_out:
      return "timed_out";
    case CallResult::Kind::queue_full:
      return "queue_full";
    case CallResult::Kind::client_gone:
      return "client_gone";
    case CallResult::Kind::stopping:
      return "stopping";
  }
  return "error";
}

std::string string_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Answer {
  nlohmann::json reply;
  CallResult::Kind kind;
  std::size_t wire_bytes = 0;
  bool from_computer = false;
  std::string text{};  // the computer's answer as it came, when known
};

// The dialect an answer is shaped for: the era and the protocol version the
// client speaks (its session's, in the legacy era).
struct Dialect {
  Era era = Era::legacy;
  std::string version;
};

const nlohmann::json& server_info() {
  static const nlohmann::json info = {{"name", "Corvane"}, {"version", "0.1.0"}};
  return info;
}

constexpr std::string_view kInstructions =
    "These tools act on the user's own computer through its Corvane app. Tools the user keeps "
    "behind a switch must first be turned on with enable_tool; the answer says when.";

nlohmann::json initialize_result(std::string_view version) {
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", server_info()},
          {"instructions", kInstructions}};
}

nlohmann::json discover_result() {
  return {{"resultType", "complete"},
          {"supportedVersions", nlohmann::json::array({kModernProtocolVersion})},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", server_info()},
          {"instructions", kInstructions},
          // The catalogue changes when the user changes a tool's mode.
          {"ttlMs", 0},
          {"cacheScope", "private"},
          {"_meta", {{kServerInfoKey, server_info()}}}};
}

// The computer's result as the client's protocol shows it: hints on tools,
// images as images. True when anything changed.
bool reshape(nlohmann::json& reply, const std::string& method, const Dialect& dialect) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return false;
  if (method == "tools/list") {
    bool changed = present_tools(*result, dialect.version);
    if (dialect.era == Era::modern) {
      (*result)["ttlMs"] = 0;
      (*result)["cacheScope"] = "private";
      changed = true;
    }
    return changed;
  }
  if (method == "tools/call") return present_image_result(reply);
  return false;
}

// What every result of the stateless era carries first: its type and the
// server's name.
const std::string& stamp_members() {
  static const std::string members = [] {
    const nlohmann::json meta = {{kServerInfoKey, server_info()}};
    return std::string(R"("resultType":"complete","_meta":)") + dump_compact(meta);
  }();
  return members;
}

// Whether a result takes the stamp by text, put first: one that has neither
// member already.
bool stamps_by_text(const nlohmann::json& reply) {
  auto result = reply.find("result");
  return result != reply.end() && result->is_object() && !result->contains("resultType") &&
         !result->contains("_meta");
}

void stamp(nlohmann::json& reply) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return;
  (*result)["resultType"] = "complete";
  // Servers of the stateless era name themselves on every result.
  auto meta = result->find("_meta");
  if (meta == result->end()) {
    (*result)["_meta"] = {{kServerInfoKey, server_info()}};
  } else if (meta->is_object() && !meta->contains(kServerInfoKey)) {
    (*meta)[kServerInfoKey] = server_info();
  }
}

// The answer's text: the computer's own with the client's id when nothing
// else changed, written from its JSON otherwise.
std::string answer_text(const nlohmann::json& reply, const std::string& computer_text,
                        std::string_view first) {
  if (!computer_text.empty()) {
    auto result = member_text(computer_text, "result");
    if (result && (first.empty() || result->starts_with('{'))) {
      return result_response_text(reply.at("id"), *result, first);
    }
  }
  return dump_compact(reply);
}

// The answer to one request: the relay's own for the protocol's housekeeping,
// the computer's for tools.
asio::awaitable<Answer> answer(RelayContext& relay, const Account& account, nlohmann::json request,
                               bool large, const std::shared_ptr<CallWatch>& watch,
                               const Dialect& dialect) {
  const std::string method = string_member(request, "method");
  nlohmann::json id = request.at("id");  // requests always carry one
  if (dialect.era == Era::legacy && method == "ping") {
    co_return Answer{rpc_result(id, nlohmann::json::object()), CallResult::Kind::answered};
  }
  if (dialect.era == Era::modern) {
    if (method == "server/discover") {
      co_return Answer{rpc_result(id, discover_result()), CallResult::Kind::answered};
    }
    if (method != "tools/list" && method != "tools/call") {
      co_return Answer{rpc_error(id, kMethodNotFound, "Method not found: " + method.substr(0, 64)),
                       CallResult::Kind::answered};
    }
  }

  OutgoingCall outgoing;
  outgoing.wire_id = relay.hub.next_wire_id(account.id);
  outgoing.client_id = id;
  request["id"] = outgoing.wire_id;
  if (large) {
    auto dump = [&request] { return dump_compact(request); };
    auto text = co_await run_blocking(relay.compute, dump);
    if (!text)
      co_return Answer{rpc_error(id, kInvalidRequest, text.error()), CallResult::Kind::answered};
    outgoing.text = std::move(text.value());
  } else {
    outgoing.text = dump_compact(request);
  }
  request = nullptr;  // the text is all that is needed now

  CallResult result = co_await relay.hub.call(account.id, std::move(outgoing), watch);
  if (result.kind != CallResult::Kind::answered) {
    co_return Answer{
        rpc_error(id, call_failure_code(result.kind), call_failure_text(result, relay)),
        result.kind};
  }
  co_return Answer{std::move(result.response), result.kind, result.wire_bytes, true,
                   std::move(result.text)};
}

McpHeaders mcp_headers(const HttpRequest& request) {
  return McpHeaders{header_value(request, kVersionHeader), header_value(request, "Mcp-Method"),
                    header_value(request, "Mcp-Name")};
}

// Answers each request of the body in turn; responses and notifications need
// no answer.
asio::awaitable<HttpResponse> answer_all(RelayContext& relay, HttpRequest& request,
                                         PostedBody& body, const Account& account,
                                         const std::string& client,
                                         const std::shared_ptr<CallWatch>& watch,
                                         const Dialect& dialect,
                                         std::optional<std::string> new_session) {
  nlohmann::json answers = nlohmann::json::array();
  std::string computer_text;  // a single answer's, when it goes out as the computer wrote it
  bool queue_full = false;
  std::size_t answer_bytes = 0;
  const bool large = body.large;
  for (auto& posted : body.messages) {
    if (posted.kind != MessageKind::request) continue;
    const auto started = std::chrono::steady_clock::now();
    AccessEntry entry;
    entry.account_id = account.id;
    entry.client_address = client;
    entry.method = string_member(posted.message, "method");
    if (entry.method == "tools/call") {
      const nlohmann::json& message = posted.message;
      auto params = message.find("params");
      if (params != message.end()) entry.tool = string_member(*params, "name");
    }
    Answer done = co_await answer(relay, account, std::move(posted.message), large, watch, dialect);
    entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    entry.outcome = outcome_word(done.kind, done.reply);
    if (done.from_computer) {
      if (auto why = malformed_answer(entry.method, done.reply)) {
        log_line("the computer of account " + std::to_string(account.id) + " answered " +
                 entry.method.substr(0, 64) + " malformed: " + *why);
        done.reply = rpc_error(done.reply["id"], kInternalError,
                               "The computer's answer is malformed: " + *why);
        entry.outcome = "error";
      } else {
        const bool reshaped = reshape(done.reply, entry.method, dialect);
        const bool by_text = !reshaped && !body.batch && done.reply.contains("result") &&
                             (dialect.era == Era::legacy || stamps_by_text(done.reply));
        if (by_text) computer_text = std::move(done.text);
        if (dialect.era == Era::modern) stamp(done.reply);  // also what a fallback writes
      }
    }
    log_access(entry);
    if (watch && watch->gone()) co_return HttpResponse{};  // nobody is left to answer
    queue_full = queue_full || done.kind == CallResult::Kind::queue_full;
    answer_bytes += done.wire_bytes;
    answers.push_back(std::move(done.reply));
  }
  if (answers.empty()) co_return make_response(request, http::status::accepted, {}, {});

  const bool single = !body.batch;
  const auto status = single && queue_full ? http::status::too_many_requests : http::status::ok;
  const nlohmann::json& shown = single ? answers[0] : answers;
  const std::string_view first =
      dialect.era == Era::modern ? std::string_view(stamp_members()) : std::string_view();
  std::string text;
  if (answer_bytes >= kOffloadBytes) {
    auto write = [&shown, &computer_text, first] {
      return answer_text(shown, computer_text, first);
    };
    auto done = co_await run_blocking(relay.compute, write);
    if (!done)
      co_return rpc_failure(request, http::status::internal_server_error, kInvalidRequest,
                            "the answer could not be written");
    text = std::move(done.value());
  } else {
    text = answer_text(shown, computer_text, first);
  }
  HttpResponse response = make_response(request, status, "application/json", std::move(text));
  if (new_session) response.set(kSessionHeader, *new_session);
  if (status == http::status::too_many_requests) response.set(http::field::retry_after, "1");
  co_return response;
}

// The legacy era: "initialize" opens a session, which every other request names.
asio::awaitable<HttpResponse> serve_legacy(RelayContext& relay, HttpRequest& request,
                                           PostedBody& body, const Account& account,
                                           const std::string& client,
                                           const std::shared_ptr<CallWatch>& watch) {
  const nlohmann::json* initialize = nullptr;
  for (const auto& posted : body.messages) {
    if (posted.kind == MessageKind::request &&
        string_member(posted.message, "method") == "initialize") {
      initialize = &posted.message;
    }
  }
  const auto now = relay.now();
  if (initialize != nullptr) {
    if (body.messages.size() != 1) {
      co_return rpc_failure(request, http::status::bad_request, kInvalidRequest,
                            "initialize must be sent on its own");
    }
    // The relay speaks MCP to clients itself; the computer only runs tools.
    auto params = initialize->find("params");
    const std::string_view version = negotiate_legacy_version(
        params == initialize->end() ? std::string() : string_member(*params, "protocolVersion"));
    auto session = relay.sessions.open(account.id, std::string(version), now);
    if (!session) {
      HttpResponse busy = rpc_failure(request, http::status::service_unavailable, kBadSession,
                                      "Too many sessions are open on this relay; try again later");
      busy.set(http::field::retry_after, "60");
      co_return busy;
    }
    AccessEntry entry{account.id, client, "initialize", {}, {}, "ok"};
    log_access(entry);
    HttpResponse response =
        make_response(request, http::status::ok, "application/json",
                      dump_compact(rpc_result(initialize->at("id"), initialize_result(version))));
    response.set(kSessionHeader, *session);
    co_return response;
  }

  const auto session = header_value(request, kSessionHeader);
  if (session.empty()) {
    co_return rpc_failure(request, http::status::bad_request, kBadSession,
                          "Bad Request: the Mcp-Session-Id header is required");
  }
  auto version = relay.sessions.touch(session, account.id, now);
  if (!version) {
    co_return rpc_failure(request, http::status::not_found, kBadSession,
                          "Session not found: initialize again");
  }
  const Dialect dialect{Era::legacy, std::move(*version)};
  auto response =
      co_await answer_all(relay, request, body, account, client, watch, dialect, std::nullopt);
  co_return response;
}

asio::awaitable<HttpResponse> handle_post(RelayContext& relay, HttpRequest& request,
                                          const Account& account, const std::string& client,
                                          const std::shared_ptr<CallWatch>& watch) {
  const bool large = request.body().size() >= kOffloadBytes;
  std::variant<PostedBody, RpcFailure> read = RpcFailure{kParseError, "Parse error"};
  if (large) {
    auto parse = [&body = request.body()] { return read_posted_body(body); };
    auto done = co_await run_blocking(relay.compute, parse);
    if (done) read = std::move(done.value());
  } else {
    read = read_posted_body(request.body());
  }
  // The messages hold what is needed now: while calls wait, a body would
  // double what each of them keeps.
  std::string().swap(request.body());
  if (auto* failure = std::get_if<RpcFailure>(&read)) {
    co_return rpc_failure(request, http::status::bad_request, failure->code, failure->message);
  }
  PostedBody body = std::move(std::get<PostedBody>(read));
  body.large = large;

  auto era = choose_era(body, mcp_headers(request));
  if (auto* refused = std::get_if<EraRefusal>(&era)) {
    nlohmann::json error = {{"jsonrpc", "2.0"}, {"id", refused->id}, {"error", refused->error}};
    co_return make_response(request, http::status::bad_request, "application/json",
                            dump_compact(error));
  }
  if (std::get<Era>(era) == Era::legacy) {
    auto response = co_await serve_legacy(relay, request, body, account, client, watch);
    co_return response;
  }
  // The stateless era: no session is opened, and one a client names is not looked at.
  const Dialect dialect{Era::modern, std::string(kModernProtocolVersion)};
  auto response =
      co_await answer_all(relay, request, body, account, client, watch, dialect, std::nullopt);
  co_return response;
}

}  // namespace

std::optional<HttpResponse> check_mcp_header(RelayContext& relay, const HttpRequest& head,
                                             const Account& account) {
  const auto origin = header_value(head, "Origin");
  if (!origin.empty() &&
      !origin_allowed(relay.options.public_url, relay.options.allowed_origins, origin)) {
    // A stranger can repeat this as fast as it likes: counted, not a line each.
    relay.repeated.note(
        "origin",
        "refused an MCP request for account " + std::to_string(account.id) + ": Origin not allowed",
        LogThrottle::Clock::now());
    return rpc_failure(head, http::status::forbidden, kInvalidRequest,
                       "Forbidden: this Origin may not use the endpoint");
  }
  const auto version = header_value(head, kVersionHeader);
  if (!version.empty() && !legacy_protocol_version(version) && version != kModernProtocolVersion) {
    nlohmann::json error = {
        {"jsonrpc", "2.0"}, {"id", nullptr}, {"error", unsupported_version_error(version)}};
    return make_response(head, http::status::bad_request, "application/json", dump_compact(error));
  }
  switch (head.method()) {
    case http::verb::post:
      if (!has_media_type(header_value(head, "Content-Type"), "application/json")) {
        return rpc_failure(head, http::status::unsupported_media_type, kInvalidRequest,
                           "Content-Type must be application/json");
      }
      return std::nullopt;
    case http::verb::delete_:
      // Only a legacy session can be ended; the stateless era has none.
      if (!header_value(head, kSessionHeader).empty() && !names_modern_era(version)) {
        return std::nullopt;
      }
      [[fallthrough]];
    default: {
      // No server-initiated stream: every answer comes with its request.
      HttpResponse response = rpc_failure(head, http::status::method_not_allowed, kInvalidRequest,
                                          "Method Not Allowed");
      response.set(http::field::allow, "POST, DELETE");
      return response;
    }
  }
}

asio::awaitable<HttpResponse> handle_mcp(RelayContext& relay, HttpRequest& request,
                                         const Account& account, const std::string& client_address,
                                         const std::shared_ptr<CallWatch>& watch) {
  if (request.method() == http::verb::post) {
    {
      auto awaited = co_await handle_post(relay, request, account, client_address, watch);
      co_return awaited;
    }
  }
  const auto session = header_value(request, kSessionHeader);
  if (!relay.sessions.close(session, account.id)) {
    co_return rpc_failure(request, http::status::not_found, kBadSession, "Session not found");
  }
  co_return make_response(request, http::status::no_content, {}, {});
}

}  // namespace corvane::relay
