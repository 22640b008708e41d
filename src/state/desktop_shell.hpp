#pragma once
// What the core needs of the desktop shell: events to the page and the tray
// tooltip. The Qt shell implements it; tests record what arrives.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace corvane {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Sends an event with a JSON payload to every listening page.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Sets the tray icon's tooltip; does nothing when there is no tray icon.
  virtual void set_tray_tooltip(const std::string& text) = 0;
};

// A shell that shows nothing, for the executable until the desktop shell exists.
class SilentShell final : public DesktopShell {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  void set_tray_tooltip(const std::string&) override {}
};

}  // namespace corvane
