#include "tools/input_tools.hpp"

namespace corvane::tools {

ToolOutcome mouse_move(platform::InputSource&, std::int32_t, std::int32_t) {
  return ToolOutcome::failure("no connection could be established: (failed creating event source)");
}

ToolOutcome mouse_click(platform::InputSource&, const std::string&, bool) {
  return ToolOutcome::failure("no connection could be established: (failed creating event source)");
}

ToolOutcome keyboard_type(platform::InputSource&, const std::string&) {
  return ToolOutcome::failure("no connection could be established: (failed creating event source)");
}

}  // namespace corvane::tools
