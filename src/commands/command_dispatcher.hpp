#pragma once
// The commands the page calls: get_config, register_device,
// set_tool_auth_mode, set_tool_enabled and open_url. Each takes a JSON object
// of named arguments and answers with a JSON value or a failure text.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "commands/register_device.hpp"
#include "commands/url_opener.hpp"
#include "core/result.hpp"
#include "state/app_handle.hpp"

namespace corvane::commands {

using CommandResult = Result<nlohmann::json>;
using CommandDone = std::function<void(CommandResult)>;

struct CommandContext {
  AppHandle app;
  std::shared_ptr<UrlOpener> opener;
  // Where registration goes; empty fields mean the service this build names.
  RegisterDeviceOptions registration;
};

// Checks the arguments and runs the command. get_config and open_url answer
// before this returns, on the caller's thread; register_device and the two
// mode commands run on the runtime and answer from one of its threads, so the
// caller must not block on them. `done` is called exactly once, also when the
// runtime stops before the command has run; an exception from it is dropped.
//
// Refusals, before anything changes (members not named here are ignored):
//   unknown command `NAME`
//   invalid args for command `CMD`: invalid type: TYPE, expected an object of named arguments
//   invalid args `ARG` for command `CMD`: missing required argument
//   invalid args `ARG` for command `CMD`: invalid type: TYPE, expected EXPECTED
//   invalid args `mode` for command `CMD`: unknown variant `VALUE`, expected one of
//     `disabled`, `require_enable`, `pre_authorized`
// TYPE is null, boolean, number, string, array or object; EXPECTED is
// "a string", "a boolean" or the list of the three modes. The name and the
// mode from the caller are shown escaped and cut to 64 bytes.
void dispatch_command(const CommandContext& context, const std::string& name,
                      const nlohmann::json& arguments, CommandDone done);

}  // namespace corvane::commands
