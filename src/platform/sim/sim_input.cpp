#include "platform/sim/sim_input.hpp"

namespace corvane::platform::sim {

InputEvent InputEvent::mouse(MouseEventType type, MouseButton button, Point at,
                             std::int64_t count) {
  InputEvent event;
  event.kind = Kind::mouse;
  event.mouse_type = type;
  event.button = button;
  event.at = at;
  event.click_count = count;
  return event;
}

InputEvent InputEvent::typed(std::u32string text) {
  InputEvent event;
  event.kind = Kind::text;
  event.text = std::move(text);
  return event;
}

InputEvent InputEvent::pressed(ControlKey key) {
  InputEvent event;
  event.kind = Kind::key;
  event.key = key;
  return event;
}

InputEvent InputEvent::paused(std::chrono::milliseconds pause) {
  InputEvent event;
  event.kind = Kind::pause;
  event.pause = pause;
  return event;
}

class SimConnection final : public InputConnection {
 public:
  SimConnection(SimInput& owner, const SimInputSettings& settings)
      : owner_(owner), settings_(settings) {}
  ~SimConnection() override { owner_.closed(); }

  SimConnection(const SimConnection&) = delete;
  SimConnection& operator=(const SimConnection&) = delete;

  Result<Point> pointer_position() override {
    if (settings_.pointer_unreadable) return Error{"the pointer cannot be read"};
    return settings_.pointer;
  }
  Result<HeldButtons> held_buttons() override {
    if (settings_.pointer_unreadable) return Error{"the pointer cannot be read"};
    return settings_.held;
  }
  std::chrono::milliseconds double_click_interval() override {
    return settings_.double_click_interval;
  }
  bool post_mouse(MouseEventType type, MouseButton button, Point at,
                  std::int64_t click_count) override {
    return owner_.post(InputEvent::mouse(type, button, at, click_count));
  }
  bool post_text(std::u32string_view text) override {
    return owner_.post(InputEvent::typed(std::u32string(text)));
  }
  bool press_key(ControlKey key) override { return owner_.post(InputEvent::pressed(key)); }

 private:
  SimInput& owner_;
  SimInputSettings settings_;
};

SimInput::SimInput(SimInputSettings settings) : settings_(std::move(settings)) {}

std::unique_ptr<InputConnection> SimInput::open() {
  const std::lock_guard lock(mutex_);
  if (settings_.open_fails) return nullptr;
  ++opened_;
  ++open_;
  return std::make_unique<SimConnection>(*this, settings_);
}

void SimInput::record_pause(std::chrono::milliseconds pause) {
  const std::lock_guard lock(mutex_);
  events_.push_back(InputEvent::paused(pause));
}

std::vector<InputEvent> SimInput::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

int SimInput::connections_opened() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

int SimInput::connections_open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

bool SimInput::post(InputEvent event) {
  const std::lock_guard lock(mutex_);
  const std::size_t number = posts_++;
  if (settings_.failing_post == number) return false;
  events_.push_back(std::move(event));
  return true;
}

void SimInput::closed() {
  const std::lock_guard lock(mutex_);
  --open_;
}

}  // namespace corvane::platform::sim
