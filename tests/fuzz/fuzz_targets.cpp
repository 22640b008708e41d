#include "fuzz_targets.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "connection/jsonrpc.hpp"
#include "connection/status.hpp"
#include "core/strict_json.hpp"

namespace corvane::fuzz {
namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Nesting depth of a value, measured without recursion.
int depth_of(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [at, depth] = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Number of values in a value, itself included, counted without recursion.
std::size_t values_in(const nlohmann::json& value) {
  std::size_t count = 0;
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* at = pending.back();
    pending.pop_back();
    ++count;
    if (at->is_structured()) {
      for (const auto& child : *at) pending.push_back(&child);
    }
  }
  return count;
}

void request_reader(std::string_view text) {
  auto request = connection::read_request(text);
  if (!request) return;
  // Whatever was read is shallow enough to be written and copied safely:
  // the request object itself is one level above its members.
  require(depth_of(request->id) < kMaxJsonDepth);
  if (request->params) require(depth_of(*request->params) < kMaxJsonDepth);
  // ... and no larger than the reader's bound: the request object, its method
  // and its id and params are all among the values counted.
  require(values_in(request->id) + (request->params ? values_in(*request->params) : 0) + 2 <=
          kMaxJsonValues);
  // Whatever was readable must produce responses that are valid JSON again.
  const std::string ok = connection::ok_response(request->id, nlohmann::json::object());
  const std::string err = connection::err_response(request->id, connection::kMethodNotFound,
                                                   "Method not found: " + request->method);
  require(nlohmann::json::accept(ok));
  require(nlohmann::json::accept(err));
  require(nlohmann::json::parse(err).at("error").at("message") ==
          "Method not found: " + request->method);
  if (request->params && request->params->is_object()) {
    const auto& params = *request->params;
    auto name = params.contains("name") && params["name"].is_string()
                    ? params["name"].get<std::string>()
                    : std::string();
    auto args = params.contains("arguments") ? params["arguments"] : nlohmann::json();
    const std::string summary = connection::summarize_args(name, args);
    require(nlohmann::json::accept(nlohmann::json(summary).dump()));
  }
}

void config_reader(std::string_view text) {
  auto parsed = config::parse_app_config(text);
  if (!parsed) return;
  // What loads must save and load back to the same record.
  for (int indent : {2, -1}) {
    auto again = config::parse_app_config(config::to_json_text(parsed.value(), indent));
    require(again.ok() && again.value() == parsed.value());
  }
}

}  // namespace corvane::fuzz
