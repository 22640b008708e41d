#include "state/app_handle.hpp"

#include <nlohmann/json.hpp>

namespace corvane {

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) const noexcept {
  try {
    context_->shell->emit(event, payload);
  } catch (...) {
  }
}

void AppHandle::set_tray_tooltip(const std::string& text) const noexcept {
  try {
    context_->shell->set_tray_tooltip(text);
  } catch (...) {
  }
}

}  // namespace corvane
