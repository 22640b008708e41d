#include "commands/command_dispatcher.hpp"

#include <utility>

namespace corvane::commands {

// Placeholder until the commands are written: every name is refused.
void dispatch_command(const CommandContext&, const std::string& name, const nlohmann::json&,
                      CommandDone done) {
  done(Error{"unknown command: " + name});
}

}  // namespace corvane::commands
