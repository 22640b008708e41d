#include "connection/dispatcher.hpp"

#include "core/blocking.hpp"
#include "core/numbers.hpp"
#include "tools/file_tools.hpp"
#include "tools/input_tools.hpp"
#include "tools/screen_tools.hpp"
#include "tools/shell_tool.hpp"

namespace corvane::connection {
namespace {

using nlohmann::json;
using tools::ToolOutcome;

constexpr std::uint64_t kDefaultTimeoutSecs = 30;

// The member with exactly this key, or null when there is none.
const json& argument(const json& args, const char* key) {
  static const json null_value;
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

std::optional<std::string> string_arg(const json& args, const char* key) {
  const json& value = argument(args, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::int32_t> number_arg(const json& args, const char* key) {
  const json& value = argument(args, key);
  if (!value.is_number()) return std::nullopt;
  return saturating_i32(value.get<double>());
}

// Only a JSON integer written without fraction or exponent counts; anything
// else silently means the default.
std::uint64_t timeout_arg(const json& args) {
  const json& value = argument(args, "timeout_secs");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return kDefaultTimeoutSecs;
}

ToolOutcome missing(const char* key) {
  return ToolOutcome::failure(std::string("missing '") + key + "'");
}

// Runs one input tool as a whole on the blocking pool.
ToolOutcome unwrap(Result<ToolOutcome> result) {
  if (!result) return ToolOutcome::failure(result.error());
  return std::move(result).value();
}

}  // namespace

boost::asio::awaitable<ToolOutcome> dispatch_tool(const AppHandle& app,
                                                  const config::AppConfig& config,
                                                  SessionState& session, const std::string& name,
                                                  const json& args) {
  auto gated = [&](std::string_view gate) { return gate_tool(config, session, gate); };

  if (name == "screenshot") co_return tools::screenshot(*app.platform().displays);
  if (name == "get_screen_info") co_return tools::get_screen_info(*app.platform().displays);

  if (name == "read_file") {
    auto path = string_arg(args, "path");
    if (!path) co_return missing("path");
    co_return co_await tools::read_file(app.blocking_executor(), std::move(*path));
  }
  if (name == "write_file") {
    if (auto refusal = gated("write_file")) co_return ToolOutcome::failure(*refusal);
    auto path = string_arg(args, "path");
    if (!path) co_return missing("path");
    auto content = string_arg(args, "content");
    if (!content) co_return missing("content");
    co_return co_await tools::write_file(app.blocking_executor(), std::move(*path),
                                         std::move(*content));
  }
  if (name == "shell_exec") {
    if (auto refusal = gated("shell_exec")) co_return ToolOutcome::failure(*refusal);
    auto command = string_arg(args, "command");
    if (!command) co_return missing("command");
    co_return co_await tools::shell_exec(std::move(*command), timeout_arg(args));
  }
  if (name == "mouse_move") {
    if (auto refusal = gated("desktop_control")) co_return ToolOutcome::failure(*refusal);
    auto x = number_arg(args, "x");
    if (!x) co_return missing("x");
    auto y = number_arg(args, "y");
    if (!y) co_return missing("y");
    auto move = [input = app.platform().input, x = *x, y = *y] {
      return tools::mouse_move(*input, x, y);
    };
    co_return unwrap(co_await run_blocking(app.blocking_executor(), std::move(move)));
  }
  if (name == "mouse_click") {
    if (auto refusal = gated("desktop_control")) co_return ToolOutcome::failure(*refusal);
    std::string button = string_arg(args, "button").value_or("left");
    const json& double_value = argument(args, "double");
    const bool double_click = double_value.is_boolean() && double_value.get<bool>();
    auto click = [input = app.platform().input, button = std::move(button), double_click] {
      return tools::mouse_click(*input, button, double_click);
    };
    co_return unwrap(co_await run_blocking(app.blocking_executor(), std::move(click)));
  }
  if (name == "keyboard_type") {
    if (auto refusal = gated("desktop_control")) co_return ToolOutcome::failure(*refusal);
    auto text = string_arg(args, "text");
    if (!text) co_return missing("text");
    // Typing a long text stops when the connection that asked for it ends.
    auto type = [input = app.platform().input, text = std::move(*text), stop = session.ended()] {
      return tools::keyboard_type(*input, text, stop);
    };
    co_return unwrap(co_await run_blocking(app.blocking_executor(), std::move(type)));
  }
  if (name == "enable_tool" || name == "disable_tool") {
    auto tool = string_arg(args, "tool");
    if (!tool) co_return missing("tool");
    if (name == "enable_tool") co_return enable_tool(app, config, session, *tool);
    co_return disable_tool(session, *tool);
  }
  co_return ToolOutcome::failure("Unknown tool: " + name);
}

}  // namespace corvane::connection
