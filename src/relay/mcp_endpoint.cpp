#include "relay/mcp_endpoint.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <variant>

#include "core/strict_json.hpp"
#include "relay/mcp_messages.hpp"
#include "relay/relay_log.hpp"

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
      return "The computer went offline before it answered";
    case CallResult::Kind::timed_out:
      return "The computer did not answer within " +
             std::to_string(relay.options.call_timeout.count()) + " s";
    case CallResult::Kind::queue_full:
      return "Too many calls are waiting for this computer; try again later";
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
    default:
      return kComputerOffline;
  }
}

// The answer to one request: the relay's own for ping, the computer's otherwise.
asio::awaitable<std::pair<nlohmann::json, CallResult::Kind>> answer(RelayContext& relay,
                                                                    const Account& account,
                                                                    nlohmann::json request) {
  const std::string method = request["method"].get<std::string>();
  nlohmann::json id = request["id"];
  if (method == "ping")
    co_return std::pair{rpc_result(id, nlohmann::json::object()), CallResult::Kind::answered};

  CallResult result = co_await relay.hub.call(account.id, std::move(request));
  if (result.kind != CallResult::Kind::answered) {
    co_return std::pair{
        rpc_error(id, call_failure_code(result.kind), call_failure_text(result, relay)),
        result.kind};
  }
  if (method == "tools/call") present_image_result(result.response);
  co_return std::pair{std::move(result.response), result.kind};
}

asio::awaitable<HttpResponse> handle_post(RelayContext& relay, const HttpRequest& request,
                                          const Account& account) {
  const auto content_type = header_value(request, "Content-Type");
  if (content_type.find("application/json") == std::string_view::npos) {
    co_return rpc_failure(request, http::status::unsupported_media_type, kInvalidRequest,
                          "Content-Type must be application/json");
  }
  auto read = read_posted_body(request.body());
  if (auto* failure = std::get_if<RpcFailure>(&read)) {
    co_return rpc_failure(request, http::status::bad_request, failure->code, failure->message);
  }
  PostedBody body = std::move(std::get<PostedBody>(read));

  bool initialize = false;
  for (const auto& posted : body.messages) {
    if (posted.kind == MessageKind::request && posted.message["method"] == "initialize") {
      initialize = true;
    }
  }
  const auto now = relay.now();
  if (initialize) {
    if (body.messages.size() != 1) {
      co_return rpc_failure(request, http::status::bad_request, kInvalidRequest,
                            "initialize must be sent on its own");
    }
  } else {
    const auto session = header_value(request, kSessionHeader);
    if (session.empty()) {
      co_return rpc_failure(request, http::status::bad_request, kBadSession,
                            "Bad Request: the Mcp-Session-Id header is required");
    }
    if (!relay.sessions.touch(session, account.id, now)) {
      co_return rpc_failure(request, http::status::not_found, kBadSession,
                            "Session not found: initialize again");
    }
  }

  nlohmann::json answers = nlohmann::json::array();
  bool queue_full = false;
  for (auto& posted : body.messages) {
    if (posted.kind != MessageKind::request) continue;  // nothing to forward or answer
    auto [reply, kind] = co_await answer(relay, account, std::move(posted.message));
    queue_full = queue_full || kind == CallResult::Kind::queue_full;
    answers.push_back(std::move(reply));
  }
  if (answers.empty()) co_return make_response(request, http::status::accepted, {}, {});

  std::optional<std::string> new_session;
  if (initialize && answers[0].contains("result")) {
    const nlohmann::json& result = answers[0]["result"];
    std::string version = result.is_object() ? result.value("protocolVersion", "") : "";
    new_session = relay.sessions.open(account.id, std::move(version), now);
  }

  const bool single = !body.batch;
  const auto status = single && queue_full ? http::status::too_many_requests : http::status::ok;
  HttpResponse response = make_response(request, status, "application/json",
                                        dump_compact(single ? answers[0] : answers));
  if (new_session) response.set(kSessionHeader, *new_session);
  if (status == http::status::too_many_requests) response.set(http::field::retry_after, "1");
  co_return response;
}

}  // namespace

asio::awaitable<HttpResponse> handle_mcp(RelayContext& relay, const HttpRequest& request,
                                         const Account& account) {
  const auto origin = header_value(request, "Origin");
  if (!origin.empty() && !origin_allowed(relay.options.public_url, origin)) {
    log_line("refused an MCP request for account " + std::to_string(account.id) +
             ": Origin not allowed");
    co_return rpc_failure(request, http::status::forbidden, kInvalidRequest,
                          "Forbidden: this Origin may not use the endpoint");
  }
  const auto version = header_value(request, kVersionHeader);
  if (!version.empty() && !supported_protocol_version(version)) {
    co_return rpc_failure(request, http::status::bad_request, kInvalidRequest,
                          "Bad Request: unsupported MCP-Protocol-Version " + std::string(version));
  }

  switch (request.method()) {
    case http::verb::post:
      co_return co_await handle_post(relay, request, account);
    case http::verb::delete_: {
      const auto session = header_value(request, kSessionHeader);
      if (session.empty()) {
        co_return rpc_failure(request, http::status::bad_request, kBadSession,
                              "Bad Request: the Mcp-Session-Id header is required");
      }
      if (!relay.sessions.close(session, account.id)) {
        co_return rpc_failure(request, http::status::not_found, kBadSession, "Session not found");
      }
      co_return make_response(request, http::status::no_content, {}, {});
    }
    default: {
      // No server-initiated stream: every answer comes with its request.
      HttpResponse response = rpc_failure(request, http::status::method_not_allowed,
                                          kInvalidRequest, "Method Not Allowed");
      response.set(http::field::allow, "POST, DELETE");
      co_return response;
    }
  }
}

}  // namespace corvane::relay
