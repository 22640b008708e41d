#pragma once
// Input through the mutter remote-desktop session that also records the
// screens. Mutter does not tell where the pointer is or which buttons are
// down: the source remembers what its own connections did.

#include <memory>
#include <mutex>

#include "platform/gnome/gnome_desktop.hpp"
#include "platform/input_source.hpp"

namespace corvane::platform::gnome {

struct PointerState {
  Point position;
  bool known = false;
  HeldButtons held;
};

class GnomeInputSource final : public InputSource {
 public:
  explicit GnomeInputSource(std::shared_ptr<GnomeDesktop> desktop) : desktop_(std::move(desktop)) {}

  // nullptr when the session cannot be started.
  std::unique_ptr<InputConnection> open() override;

 private:
  std::shared_ptr<GnomeDesktop> desktop_;
  std::shared_ptr<std::mutex> pointer_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<PointerState> pointer_ = std::make_shared<PointerState>();
};

}  // namespace corvane::platform::gnome
