#include "connection/request_handler.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "connection/dispatcher.hpp"
#include "connection/status.hpp"
#include "tools/catalogue.hpp"

namespace corvane::connection {
namespace {

using nlohmann::json;

json initialize_result() {
  return {{"capabilities", {{"tools", json::object()}}},
          {"protocolVersion", "2024-11-05"},
          {"serverInfo", {{"name", "Corvane"}, {"version", "0.1.0"}}}};
}

json tool_called_payload(const std::string& tool, const std::string& summary,
                         const tools::ToolOutcome& outcome) {
  json payload = {{"tool", tool},
                  {"summary", summary},
                  {"ok", outcome.ok},
                  {"ts", rfc3339_utc(std::chrono::system_clock::now())}};
  if (!outcome.ok) payload["error"] = outcome.text;
  return payload;
}

}  // namespace

boost::asio::awaitable<RpcResponse> handle_request(const AppHandle& app,
                                                   const config::AppConfig& config,
                                                   SessionState& session,
                                                   const RpcRequest& request) {
  if (request.method == "initialize") {
    co_return RpcResponse(ok_response(request.id, initialize_result()));
  }
  if (request.method == "tools/list") {
    co_return RpcResponse(ok_response(request.id, json{{"tools", tools::tool_list(config)}}));
  }
  if (request.method != "tools/call") {
    co_return RpcResponse(
        err_response(request.id, kMethodNotFound, "Method not found: " + request.method));
  }

  static const json no_params;
  const json& params = request.params ? *request.params : no_params;
  std::string name;
  json arguments;
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  }
  const std::string summary = summarize_args(name, arguments);
  tools::ToolOutcome outcome;
  // Whatever goes wrong inside a tool is that call's failure, not the connection's.
  try {
    outcome = co_await dispatch_tool(app, config, session, name, arguments);
  } catch (const std::exception& error) {
    outcome = tools::ToolOutcome::failure(std::string("internal error: ") + error.what());
  } catch (...) {
    outcome = tools::ToolOutcome::failure("internal error: unknown exception");
  }
  app.emit("tool-called", tool_called_payload(name, summary, outcome));
  co_return tool_response(request.id, std::move(outcome));
}

}  // namespace corvane::connection
