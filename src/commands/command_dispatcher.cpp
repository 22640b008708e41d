#include "commands/command_dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "config/config_store.hpp"
#include "core/json_escape.hpp"
#include "core/utf8.hpp"
#include "state/app_state.hpp"

namespace corvane::commands {
namespace {

namespace net = boost::asio;
using config::ToolAuthMode;
using nlohmann::json;

constexpr std::string_view kModes = "`disabled`, `require_enable`, `pre_authorized`";

// Text from the page inside a failure line: valid UTF-8, one line, and short,
// whatever the page sent.
std::string shown_text(std::string_view text) {
  constexpr std::size_t kMaxShown = 64;
  const std::string clean = utf8::sanitize(text.substr(0, 4 * kMaxShown));
  const std::string_view shown = utf8::prefix_within(clean, kMaxShown);
  std::string out = "`";
  json_text::append_escaped(out, shown);
  if (shown.size() < clean.size() || text.size() > 4 * kMaxShown) out += "...";
  out += '`';
  return out;
}

std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

Error internal_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return Error{std::string("internal error: ") + e.what()};
  } catch (...) {
    return Error{"internal error: unknown exception"};
  }
}

// The page's named arguments of one command. Members nobody asks for are
// ignored.
class Arguments {
 public:
  Arguments(std::string_view command, const json& object) : command_(command), object_(object) {}

  Result<std::string> text(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return missing(name);
    if (!value->is_string()) return wrong_type(name, *value, "a string");
    return value->get<std::string>();
  }

  Result<bool> flag(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) return missing(name);
    if (!value->is_boolean()) return wrong_type(name, *value, "a boolean");
    return value->get<bool>();
  }

  Result<ToolAuthMode> mode(std::string_view name) const {
    const std::string expected = "one of " + std::string(kModes);
    const json* value = find(name);
    if (value == nullptr) return missing(name);
    if (!value->is_string()) return wrong_type(name, *value, expected);
    const auto& word = value->get_ref<const std::string&>();
    if (auto mode = config::parse_tool_auth_mode(word)) return *mode;
    return invalid(name, "unknown variant " + shown_text(word) + ", expected " + expected);
  }

 private:
  const json* find(std::string_view name) const {
    auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  Error invalid(std::string_view name, std::string_view reason) const {
    return Error{"invalid args `" + std::string(name) + "` for command `" + std::string(command_) +
                 "`: " + std::string(reason)};
  }
  Error missing(std::string_view name) const { return invalid(name, "missing required argument"); }
  Error wrong_type(std::string_view name, const json& value, std::string_view expected) const {
    return invalid(name, "invalid type: " + std::string(type_name(value)) + ", expected " +
                             std::string(expected));
  }

  std::string_view command_;
  const json& object_;
};

// Holds the caller's callback until the answer is known and calls it once.
// A task that never runs (the runtime stopped first) still answers, from the
// destructor, so the page is never left waiting.
class Reply {
 public:
  Reply(std::string_view command, CommandDone done) : command_(command), done_(std::move(done)) {}
  Reply(Reply&& other) noexcept
      : command_(std::move(other.command_)), done_(std::exchange(other.done_, nullptr)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (!done_) return;
    try {
      send(Error{"command `" + command_ + "` was abandoned: the application is stopping"});
    } catch (...) {
    }
  }

  void operator()(CommandResult result) { send(std::move(result)); }

 private:
  void send(CommandResult result) {
    auto done = std::exchange(done_, nullptr);
    if (!done) return;
    // Nobody above could take an exception from the callback: on the
    // runtime it would end a worker thread.
    try {
      done(std::move(result));
    } catch (...) {
    }
  }

  std::string command_;
  CommandDone done_;
};

json config_json(const config::AppConfig& config) {
  return json::parse(config::to_json_text(config, -1));
}

void get_config_command(const CommandContext& context, const Arguments&, Reply& reply) {
  auto config = context.app.state().config();
  reply(config ? config_json(*config) : json(nullptr));
}

net::awaitable<void> register_and_answer(AppHandle app, RegisterDeviceOptions options,
                                         Reply reply) {
  CommandResult answer = json(nullptr);
  try {
    // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
    auto work = register_device(std::move(app), std::move(options));
    auto registered = co_await std::move(work);
    if (registered) {
      answer = config_json(registered.value());
    } else {
      answer = Error{registered.error()};
    }
  } catch (...) {
    answer = internal_error(std::current_exception());
  }
  reply(std::move(answer));
}

void register_device_command(const CommandContext& context, const Arguments&, Reply& reply) {
  net::co_spawn(context.app.executor(),
                register_and_answer(context.app, context.registration, std::move(reply)),
                net::detached);
}

// The change and the save under one hold of the configuration lock: two mode
// commands never write the file at once, and the file always holds one
// complete state. A failed save keeps the change in memory.
Status change_mode(AppState& state, const std::string& tool, ToolAuthMode mode) {
  return state.with_config([&](std::optional<config::AppConfig>& config) {
    if (!config) return success();  // not registered: nothing to change or write
    config->tool_auth_modes[tool] = mode;
    return config::save_config(*config);
  });
}

void store_mode(const CommandContext& context, std::string tool, ToolAuthMode mode, Reply& reply) {
  auto task = [app = context.app, tool = std::move(tool), mode,
               reply = std::move(reply)]() mutable {
    CommandResult answer = json(nullptr);
    try {
      if (auto saved = change_mode(app.state(), tool, mode); !saved) answer = Error{saved.error()};
    } catch (...) {
      answer = internal_error(std::current_exception());
    }
    reply(std::move(answer));
  };
  net::post(context.app.executor(), std::move(task));
}

void set_tool_auth_mode_command(const CommandContext& context, const Arguments& arguments,
                                Reply& reply) {
  auto tool = arguments.text("tool");
  if (!tool) return reply(Error{tool.error()});
  auto mode = arguments.mode("mode");
  if (!mode) return reply(Error{mode.error()});
  store_mode(context, std::move(tool).value(), mode.value(), reply);
}

void set_tool_enabled_command(const CommandContext& context, const Arguments& arguments,
                              Reply& reply) {
  auto tool = arguments.text("tool");
  if (!tool) return reply(Error{tool.error()});
  auto enabled = arguments.flag("enabled");
  if (!enabled) return reply(Error{enabled.error()});
  store_mode(context, std::move(tool).value(),
             enabled.value() ? ToolAuthMode::pre_authorized : ToolAuthMode::disabled, reply);
}

void open_url_command(const CommandContext& context, const Arguments& arguments, Reply& reply) {
  auto url = arguments.text("url");
  if (!url) return reply(Error{url.error()});
  if (!context.opener) return reply(Error{"could not open the URL: no opener is installed"});
  // The opener's own text, unchanged; the address is not repeated here
  // because the account page's carries the token.
  auto opened = context.opener->open_url(url.value());
  if (!opened) return reply(Error{opened.error()});
  reply(json(nullptr));
}

// A command answers through the reply: at once, or later from a task on the
// runtime that takes the reply over.
struct Command {
  std::string_view name;
  void (*run)(const CommandContext&, const Arguments&, Reply&);
};

constexpr Command kCommands[] = {
    {"get_config", get_config_command},
    {"register_device", register_device_command},
    {"set_tool_auth_mode", set_tool_auth_mode_command},
    {"set_tool_enabled", set_tool_enabled_command},
    {"open_url", open_url_command},
};

}  // namespace

void dispatch_command(const CommandContext& context, const std::string& name,
                      const nlohmann::json& arguments, CommandDone done) {
  Reply reply(name, std::move(done));
  try {
    const Command* command = nullptr;
    for (const auto& known : kCommands) {
      if (known.name == name) command = &known;
    }
    if (command == nullptr) return reply(Error{"unknown command " + shown_text(name)});
    if (!arguments.is_object()) {
      return reply(Error{"invalid args for command `" + name +
                         "`: invalid type: " + std::string(type_name(arguments)) +
                         ", expected an object of named arguments"});
    }
    command->run(context, Arguments(command->name, arguments), reply);
  } catch (...) {
    reply(internal_error(std::current_exception()));
  }
}

}  // namespace corvane::commands
