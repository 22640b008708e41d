#pragma once
// An input back-end that records every event instead of posting it, for
// tests: held buttons, pointer position and double-click interval are set
// by the test, and opening or any single post can be made to fail.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_source.hpp"

namespace corvane::platform::sim {

struct InputEvent {
  enum class Kind { mouse, text, key, pause };

  Kind kind = Kind::mouse;
  MouseEventType mouse_type = MouseEventType::moved;
  MouseButton button = MouseButton::left;
  Point at;
  std::int64_t click_count = 0;
  std::u32string text;
  ControlKey key = ControlKey::line_feed;
  std::chrono::milliseconds pause{0};

  static InputEvent mouse(MouseEventType type, MouseButton button, Point at, std::int64_t count);
  static InputEvent typed(std::u32string text);
  static InputEvent pressed(ControlKey key);
  static InputEvent paused(std::chrono::milliseconds pause);

  bool operator==(const InputEvent&) const = default;
};

struct SimInputSettings {
  HeldButtons held;
  Point pointer;
  std::chrono::milliseconds double_click_interval{500};
  bool open_fails = false;
  // Pointer position and held buttons cannot be read, as on a lost connection.
  bool pointer_unreadable = false;
  // The post (mouse, text or key; counted from 0 over all connections) that fails.
  std::optional<std::size_t> failing_post;
};

class SimInput final : public InputSource {
 public:
  explicit SimInput(SimInputSettings settings = {});

  std::unique_ptr<InputConnection> open() override;

  // Marks a pause between events, for clocks that only pretend to sleep.
  void record_pause(std::chrono::milliseconds pause);

  std::vector<InputEvent> events() const;
  int connections_opened() const;
  int connections_open() const;

 private:
  friend class SimConnection;
  bool post(InputEvent event);
  void closed();

  mutable std::mutex mutex_;
  SimInputSettings settings_;
  std::vector<InputEvent> events_;
  std::size_t posts_ = 0;
  int opened_ = 0;
  int open_ = 0;
};

}  // namespace corvane::platform::sim
