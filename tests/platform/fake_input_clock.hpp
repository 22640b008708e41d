#pragma once
// A clock for the input tools that never sleeps: a pause advances its time and
// is recorded among the simulated input events.

#include "platform/sim/sim_input.hpp"
#include "tools/input_tools.hpp"

namespace corvane::testing {

class FakeInputClock {
 public:
  explicit FakeInputClock(platform::sim::SimInput& input) : input_(input) {}

  tools::InputClock clock() {
    return tools::InputClock{[this](std::chrono::milliseconds pause) {
                               now_ += pause;
                               input_.record_pause(pause);
                             },
                             [this] { return now_; }};
  }

 private:
  platform::sim::SimInput& input_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace corvane::testing

namespace corvane::platform::sim {

inline void PrintTo(const InputEvent& event, std::ostream* out) {
  switch (event.kind) {
    case InputEvent::Kind::mouse:
      *out << "mouse(type " << static_cast<int>(event.mouse_type) << ", button "
           << static_cast<int>(event.button) << ", at " << event.at.x << "," << event.at.y
           << ", count " << event.click_count << ")";
      break;
    case InputEvent::Kind::text:
      *out << "text(" << event.text.size() << " code points)";
      break;
    case InputEvent::Kind::key:
      *out << "key(" << static_cast<int>(event.key) << ")";
      break;
    case InputEvent::Kind::pause:
      *out << "pause(" << event.pause.count() << " ms)";
      break;
  }
}

}  // namespace corvane::platform::sim
