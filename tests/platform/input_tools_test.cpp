#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_input_clock.hpp"
#include "platform/sim/sim_input.hpp"
#include "tools/input_tools.hpp"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;
using platform::ControlKey;
using platform::MouseButton;
using platform::MouseEventType;
using platform::Point;
using platform::sim::InputEvent;
using platform::sim::SimInput;
using platform::sim::SimInputSettings;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kNoConnection =
    "no connection could be established: (failed creating event source)";

template <class Change>
SimInputSettings settings(Change change) {
  SimInputSettings s;
  change(s);
  return s;
}

InputEvent down(MouseButton button, Point at, std::int64_t count) {
  return InputEvent::mouse(MouseEventType::button_down, button, at, count);
}
InputEvent up(MouseButton button, Point at, std::int64_t count) {
  return InputEvent::mouse(MouseEventType::button_up, button, at, count);
}

TEST(MouseMove, DragsWithTheHeldButtonElseMoves) {
  struct Case {
    platform::HeldButtons held;
    MouseEventType type;
    MouseButton button;
  };
  const Case cases[] = {
      {{false, false}, MouseEventType::moved, MouseButton::left},
      {{true, false}, MouseEventType::left_dragged, MouseButton::left},
      {{false, true}, MouseEventType::right_dragged, MouseButton::right},
      {{true, true}, MouseEventType::left_dragged, MouseButton::left},
  };
  for (const Case& c : cases) {
    SimInput input(settings([&](SimInputSettings& s) { s.held = c.held; }));
    const ToolOutcome outcome = mouse_move(input, -100, 50);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "Moved mouse to (-100, 50)");
    EXPECT_THAT(input.events(), ElementsAre(InputEvent::mouse(c.type, c.button, {-100, 50}, 0)))
        << "held left " << c.held.left << ", right " << c.held.right;
    EXPECT_EQ(input.connections_open(), 0);
  }
}

TEST(MouseMove, ReportsExtremeCoordinatesUnchanged) {
  SimInput input;
  EXPECT_EQ(mouse_move(input, 2147483647, -2147483647 - 1).text,
            "Moved mouse to (2147483647, -2147483648)");
  EXPECT_THAT(input.events(),
              ElementsAre(InputEvent::mouse(MouseEventType::moved, MouseButton::left,
                                            {2147483647.0, -2147483648.0}, 0)));
}

TEST(MouseClick, MapsTheButtonTextCaseSensitively) {
  struct Case {
    std::string text;
    MouseButton button;
  };
  const Case cases[] = {
      {"left", MouseButton::left},  {"right", MouseButton::right}, {"middle", MouseButton::middle},
      {"RIGHT", MouseButton::left}, {"Middle", MouseButton::left}, {"", MouseButton::left},
      {"wheel", MouseButton::left},
  };
  const Point pointer{312, 77};
  for (const Case& c : cases) {
    SimInput input(settings([&](SimInputSettings& s) { s.pointer = pointer; }));
    testing::FakeInputClock time(input);
    const ToolOutcome outcome = mouse_click(input, c.text, false, time.clock());
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "Clicked " + c.text);
    EXPECT_THAT(input.events(), ElementsAre(down(c.button, pointer, 1), up(c.button, pointer, 1)))
        << "button text '" << c.text << "'";
  }
}

TEST(MouseClick, DoubleClickPausesAndCountsWithinTheInterval) {
  struct Case {
    std::chrono::milliseconds interval;
    std::int64_t second_count;
  };
  // The two presses are 50 ms apart.
  const Case cases[] = {{500ms, 2}, {50ms, 2}, {49ms, 1}, {0ms, 1}};
  for (const Case& c : cases) {
    SimInput input(settings([&](SimInputSettings& s) { s.double_click_interval = c.interval; }));
    testing::FakeInputClock time(input);
    const ToolOutcome outcome = mouse_click(input, "middle", true, time.clock());
    EXPECT_EQ(outcome.text, "Clicked middle");
    const auto m = MouseButton::middle;
    EXPECT_THAT(input.events(), ElementsAre(down(m, {}, 1), up(m, {}, 1), InputEvent::paused(50ms),
                                            down(m, {}, c.second_count), up(m, {}, c.second_count)))
        << "interval " << c.interval.count() << " ms";
    EXPECT_EQ(input.connections_opened(), 1);
  }
}

TEST(MouseClick, SeparateCallsNeverFormADoubleClick) {
  SimInput input(settings([&](SimInputSettings& s) { s.double_click_interval = 10s; }));
  testing::FakeInputClock time(input);  // no time passes between the calls
  EXPECT_TRUE(mouse_click(input, "left", false, time.clock()).ok);
  EXPECT_TRUE(mouse_click(input, "left", false, time.clock()).ok);
  const auto l = MouseButton::left;
  EXPECT_THAT(input.events(),
              ElementsAre(down(l, {}, 1), up(l, {}, 1), down(l, {}, 1), up(l, {}, 1)));
}

TEST(MouseClick, RealClockWaitsBetweenTheTwoClicks) {
  SimInput input;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(mouse_click(input, "left", true).ok);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(input.events().at(2).click_count, 2);
}

TEST(KeyboardType, SplitsIntoPiecesOfTwentyCodePoints) {
  const std::u32string text = U"The quick brown fox jumps over the lazy dog!!";  // 45
  ASSERT_EQ(text.size(), 45U);
  SimInput input;
  testing::FakeInputClock time(input);
  const ToolOutcome outcome =
      keyboard_type(input, "The quick brown fox jumps over the lazy dog!!", time.clock());
  EXPECT_EQ(outcome.text, "Typed 45 chars");
  EXPECT_THAT(
      input.events(),
      ElementsAre(InputEvent::typed(text.substr(0, 20)), InputEvent::typed(text.substr(20, 20)),
                  InputEvent::typed(text.substr(40)), InputEvent::paused(2ms)));
}

TEST(KeyboardType, CountsCodePointsNotBytes) {
  struct Case {
    std::string text;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", U"h\u00E9llo"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", U"\U0001F600\U0001F389"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", U"\u65E5\u672C"},
      {"a\xFF"
       "b",
       U"a\uFFFDb"},  // cannot come from JSON, but must not crash
  };
  for (const Case& c : cases) {
    SimInput input;
    testing::FakeInputClock time(input);
    const ToolOutcome outcome = keyboard_type(input, c.text, time.clock());
    EXPECT_EQ(outcome.text, "Typed " + std::to_string(c.code_points.size()) + " chars");
    EXPECT_THAT(input.events(),
                ElementsAre(InputEvent::typed(c.code_points), InputEvent::paused(2ms)));
  }
}

TEST(KeyboardType, PressesLeadingLineBreaksAndTabsOfEachPiece) {
  SimInput input;
  testing::FakeInputClock time(input);
  // The second piece starts with "\n\r"; the tab inside the first piece stays text.
  const std::string text = "\tab\tcdefghijklmnopqr\n\rxyz\n\n";
  const ToolOutcome outcome = keyboard_type(input, text, time.clock());
  EXPECT_EQ(outcome.text, "Typed 27 chars");
  EXPECT_THAT(input.events(), ElementsAre(InputEvent::pressed(ControlKey::tab),
                                          InputEvent::typed(U"ab\tcdefghijklmnopqr"),
                                          InputEvent::pressed(ControlKey::line_feed),
                                          InputEvent::pressed(ControlKey::carriage_return),
                                          InputEvent::typed(U"xyz\n\n"), InputEvent::paused(2ms)));
}

TEST(KeyboardType, OnlyLineBreaksArePressedAsKeys) {
  SimInput input;
  testing::FakeInputClock time(input);
  EXPECT_EQ(keyboard_type(input, "\n\n", time.clock()).text, "Typed 2 chars");
  EXPECT_THAT(input.events(),
              ElementsAre(InputEvent::pressed(ControlKey::line_feed),
                          InputEvent::pressed(ControlKey::line_feed), InputEvent::paused(2ms)));
}

TEST(KeyboardType, EmptyTextPostsNothing) {
  SimInput input;
  testing::FakeInputClock time(input);
  const ToolOutcome outcome = keyboard_type(input, "", time.clock());
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "Typed 0 chars");
  EXPECT_THAT(input.events(), IsEmpty());
}

TEST(KeyboardType, RefusesTextOverTheLimitBeforeTyping) {
  SimInput input;
  testing::FakeInputClock time(input);
  // Counted in characters: the limit in three-byte characters fits, one more does not.
  std::string at_limit;
  for (std::size_t i = 0; i < kMaxTypedCharacters; ++i) at_limit += "\xE6\x97\xA5";
  EXPECT_EQ(keyboard_type(input, at_limit, time.clock()).text, "Typed 10000 chars");
  const std::size_t typed = input.events().size();
  const ToolOutcome over = keyboard_type(input, at_limit + "x", time.clock());
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.text, "text too long: 10001 characters, keyboard_type types at most 10000");
  EXPECT_EQ(input.events().size(), typed);
  EXPECT_EQ(input.connections_opened(), 1);
}

// The connection raises the flag when it ends; typing stops at the next piece.
class EndingAfterFirstPiece final : public platform::InputSource {
 public:
  EndingAfterFirstPiece(SimInput& inner, CancelFlag flag) : inner_(inner), flag_(std::move(flag)) {}
  std::unique_ptr<platform::InputConnection> open() override {
    struct Connection final : platform::InputConnection {
      std::unique_ptr<platform::InputConnection> inner;
      CancelFlag flag;
      Result<Point> pointer_position() override { return inner->pointer_position(); }
      Result<platform::HeldButtons> held_buttons() override { return inner->held_buttons(); }
      std::chrono::milliseconds double_click_interval() override {
        return inner->double_click_interval();
      }
      bool post_mouse(MouseEventType type, MouseButton button, Point at,
                      std::int64_t count) override {
        return inner->post_mouse(type, button, at, count);
      }
      bool post_text(std::u32string_view text) override {
        const bool posted = inner->post_text(text);
        flag.cancel();
        return posted;
      }
      bool press_key(ControlKey key) override { return inner->press_key(key); }
    };
    auto connection = std::make_unique<Connection>();
    connection->inner = inner_.open();
    connection->flag = flag_;
    return connection;
  }

 private:
  SimInput& inner_;
  CancelFlag flag_;
};

TEST(KeyboardType, StopsWhenTheConnectionEnds) {
  SimInput recorded;
  testing::FakeInputClock time(recorded);
  const CancelFlag ended;
  EndingAfterFirstPiece input(recorded, ended);
  const ToolOutcome outcome = keyboard_type(input, std::string(45, 'x'), time.clock(), ended);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "typing stopped after 20 of 45 chars: the connection ended");
  EXPECT_THAT(recorded.events(), ElementsAre(InputEvent::typed(std::u32string(20, U'x'))));
  EXPECT_EQ(recorded.connections_open(), 0);
}

TEST(InputTools, NoConnection) {
  SimInput input(settings([&](SimInputSettings& s) { s.open_fails = true; }));
  testing::FakeInputClock time(input);
  for (const ToolOutcome& outcome :
       {mouse_move(input, 1, 2), mouse_click(input, "left", true, time.clock()),
        keyboard_type(input, "abc", time.clock()), keyboard_type(input, "", time.clock())}) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, kNoConnection);
  }
  EXPECT_THAT(input.events(), IsEmpty());
}

TEST(InputTools, FailedPostsStopTheCallAndKeepWhatWasDone) {
  using Tool = std::function<ToolOutcome(SimInput&, const InputClock&)>;
  struct Case {
    const char* name;
    Tool tool;
    std::size_t failing_post;
    const char* text;
    std::size_t events_kept;
  };
  const Case cases[] = {
      {"move", [](SimInput& in, const InputClock&) { return mouse_move(in, 5, 5); }, 0,
       "failed creating event to move the mouse", 0},
      {"press", [](SimInput& in, const InputClock& c) { return mouse_click(in, "left", false, c); },
       0, "failed creating event to enter mouse button", 0},
      {"release",
       [](SimInput& in, const InputClock& c) { return mouse_click(in, "left", false, c); }, 1,
       "failed creating event to enter mouse button", 1},
      {"second click",
       [](SimInput& in, const InputClock& c) { return mouse_click(in, "left", true, c); }, 2,
       "failed creating event to enter mouse button", 3},
      {"second piece",
       [](SimInput& in, const InputClock& c) { return keyboard_type(in, std::string(30, 'x'), c); },
       1, "failed creating event to enter the text", 1},
      {"leading key",
       [](SimInput& in, const InputClock& c) { return keyboard_type(in, "\nabc", c); }, 0,
       "failed creating event to enter the text", 0},
  };
  for (const Case& c : cases) {
    SimInput input(settings([&](SimInputSettings& s) { s.failing_post = c.failing_post; }));
    testing::FakeInputClock time(input);
    const ToolOutcome outcome = c.tool(input, time.clock());
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.text, std::string("simulating input failed: (") + c.text + ")") << c.name;
    EXPECT_EQ(input.events().size(), c.events_kept) << c.name;
    EXPECT_EQ(input.connections_open(), 0) << c.name;
  }
}

TEST(InputTools, AnUnreadablePointerFailsTheCallBeforeAnyPost) {
  using Tool = std::function<ToolOutcome(SimInput&, const InputClock&)>;
  struct Case {
    const char* name;
    Tool tool;
    const char* text;
  };
  const Case cases[] = {
      {"move", [](SimInput& in, const InputClock&) { return mouse_move(in, 5, 5); },
       "failed creating event to move the mouse"},
      {"click", [](SimInput& in, const InputClock& c) { return mouse_click(in, "left", true, c); },
       "failed creating event to enter mouse button"},
  };
  for (const Case& c : cases) {
    SimInput input(settings([](SimInputSettings& s) { s.pointer_unreadable = true; }));
    testing::FakeInputClock time(input);
    const ToolOutcome outcome = c.tool(input, time.clock());
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.text, std::string("simulating input failed: (") + c.text + ")") << c.name;
    EXPECT_THAT(input.events(), IsEmpty()) << c.name;
    EXPECT_EQ(input.connections_open(), 0) << c.name;
  }
}

}  // namespace
}  // namespace corvane::tools
