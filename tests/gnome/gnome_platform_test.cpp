// The GNOME platform in a private headless mutter session, with a Wayland
// test window as the application that sees the input.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "headless_gnome.hpp"
#include "platform/gnome/gnome_platform.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "test_window.hpp"

namespace corvane::testing {
namespace {

using platform::CapturedImage;
using platform::DisplayInfo;
using platform::MouseButton;
using platform::MouseEventType;
using platform::Platform;
using platform::Point;

constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 300;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The bounding box of the pixels of colour 0xRRGGBB.
std::optional<Box> find_colour(const CapturedImage& image, std::uint32_t rgb) {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data + y * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + x * 4;
      const std::uint32_t found = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      if (found != rgb) continue;
      left = std::min(left, static_cast<int>(x));
      top = std::min(top, static_cast<int>(y));
      right = std::max(right, static_cast<int>(x));
      bottom = std::max(bottom, static_cast<int>(y));
    }
  }
  if (right < 0) return std::nullopt;
  return Box{left, top, right - left + 1, bottom - top + 1};
}

class GnomePlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    gnome_ = HeadlessGnome::start(why);
    if (!gnome_) {
      failure_ = why;
      return;
    }
    // PipeWire's clients find the daemon through the environment.
    setenv("PIPEWIRE_RUNTIME_DIR", gnome_->runtime_dir().c_str(), 1);
    platform::gnome::GnomeOptions options;
    options.bus_address = gnome_->bus_address();
    options.wayland_display = gnome_->wayland_socket();
    // Loose, for a loaded machine: a changed frame takes up to a few hundred milliseconds.
    options.fresh_frame_wait = std::chrono::seconds(1);
    // Mutter takes its names on the bus a moment after its socket appears.
    eventually(
        [&] {
          platform_ = platform::make_gnome_platform(options, why);
          return platform_.has_value();
        },
        std::chrono::seconds(20));
    if (!platform_) {
      failure_ = "no platform: " + why;
      return;
    }
    window_ = TestWindow::open(gnome_->client_environment(), kWindowWidth, kWindowHeight, "3366cc");
    if (!window_ || !window_->next_line("ready", kWait)) failure_ = "the test window did not open";
  }

  static void TearDownTestSuite() {
    window_.reset();
    platform_.reset();
    gnome_.reset();
  }

  void SetUp() override { ASSERT_TRUE(failure_.empty()) << failure_; }

  static DisplayInfo main_display() {
    const auto listed = platform_->displays->list_displays();
    return std::get<std::vector<DisplayInfo>>(listed).front();
  }

  static std::optional<CapturedImage> capture() {
    return platform_->displays->capture(main_display());
  }

  // Where the window is on screen once it shows `rgb`.
  static std::optional<Box> window_box(std::uint32_t rgb) {
    std::optional<Box> box;
    std::string seen = "no screenshot";
    const bool found = eventually([&] {
      const auto image = capture();
      box = image ? find_colour(*image, rgb) : std::nullopt;
      if (image) {
        seen = box ? "a box of " + std::to_string(box->width) + "x" + std::to_string(box->height)
                   : "no pixel of the colour";
      }
      return box && box->width == kWindowWidth && box->height == kWindowHeight;
    });
    if (!found) ADD_FAILURE() << "the window is not on the screenshot: " << seen;
    return found ? box : std::nullopt;
  }

  static inline std::string failure_;
  static inline std::unique_ptr<HeadlessGnome> gnome_;
  static inline std::optional<Platform> platform_;
  static inline std::unique_ptr<TestWindow> window_;
};

TEST_F(GnomePlatformTest, ListsTheVirtualMonitorAsTheMainDisplay) {
  const auto listed = platform_->displays->list_displays();
  ASSERT_TRUE(std::holds_alternative<std::vector<DisplayInfo>>(listed));
  const auto& displays = std::get<std::vector<DisplayInfo>>(listed);
  ASSERT_EQ(displays.size(), 1u);
  const DisplayInfo& d = displays.front();
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.width, 1280);
  EXPECT_EQ(d.height, 800);
  EXPECT_EQ(d.pixel_width, 1280u);
  EXPECT_TRUE(d.is_main);
}

TEST_F(GnomePlatformTest, ScreenshotShowsTheWindowInItsColourAndSize) {
  const auto box = window_box(0x3366cc);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width, kWindowWidth);
  EXPECT_EQ(box->height, kWindowHeight);
  const auto image = capture();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280u);
  EXPECT_EQ(image->height, 800u);
  EXPECT_TRUE(image->opaque);
  ASSERT_GE(image->size, image->stride * image->height);
  // Outside the window: the desktop's background.
  const std::uint8_t* outside = image->data + (box->y + box->height + 2) * image->stride;
  EXPECT_NE(std::vector<std::uint8_t>(outside, outside + 3),
            (std::vector<std::uint8_t>{0xcc, 0x66, 0x33}));
}

TEST_F(GnomePlatformTest, ScreenshotAfterAChangeShowsTheChange) {
  ASSERT_TRUE(window_box(0x3366cc));
  // Back to the first colour last: the other cases look for it.
  for (const char* colour : {"cc3333", "33aa55", "3366cc"}) {
    window_->send(std::string("colour ") + colour);
    ASSERT_TRUE(window_->next_line("painted", kWait));
    // One screenshot, right after the change: no retries.
    const auto image = capture();
    ASSERT_TRUE(image);
    const auto box =
        find_colour(*image, static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16)));
    ASSERT_TRUE(box) << "the screenshot still shows the old frame, not " << colour;
    EXPECT_EQ(box->width, kWindowWidth);
  }
}

TEST_F(GnomePlatformTest, ClicksArriveWhereThePointerWasMoved) {
  const auto box = window_box(0x3366cc);
  ASSERT_TRUE(box);
  struct Case {
    MouseButton button;
    int code;
    int x, y;  // in the window
  };
  for (const Case& c :
       {Case{MouseButton::left, 272, 123, 45}, Case{MouseButton::right, 273, 7, 250},
        Case{MouseButton::left, 272, 390, 290}}) {
    const auto input = platform_->input->open();
    ASSERT_TRUE(input);
    const Point at{static_cast<double>(box->x + c.x), static_cast<double>(box->y + c.y)};
    ASSERT_TRUE(input->post_mouse(MouseEventType::moved, c.button, at, 0));
    EXPECT_EQ(input->pointer_position().value(), at);
    ASSERT_TRUE(input->post_mouse(MouseEventType::button_down, c.button, at, 1));
    EXPECT_EQ(input->held_buttons().value().left, c.button == MouseButton::left);
    EXPECT_EQ(input->held_buttons().value().right, c.button == MouseButton::right);
    ASSERT_TRUE(input->post_mouse(MouseEventType::button_up, c.button, at, 1));
    EXPECT_FALSE(input->held_buttons().value().left || input->held_buttons().value().right);
    std::ostringstream where;
    where << c.code << " pressed " << c.x << ".0 " << c.y << ".0";
    EXPECT_EQ(window_->next_line("button", kWait).value_or("none"), "button " + where.str());
    EXPECT_EQ(window_->next_line("button", kWait).value_or("none"),
              "button " + std::to_string(c.code) + " released " + std::to_string(c.x) + ".0 " +
                  std::to_string(c.y) + ".0");
  }
}

// What the window received as text, in order, once it adds up to `expected`
// (or the time is up).
std::string received_text(TestWindow& window, const std::string& expected) {
  std::string text;
  eventually([&] {
    for (const std::string& line : window.take_lines()) {
      if (line.rfind("text ", 0) == 0) text += from_hex(line.substr(5));
      if (line.rfind("paste ", 0) == 0) text += from_hex(line.substr(6));
    }
    return text.size() >= expected.size();
  });
  return text;
}

// A click gives the window the keyboard focus; at its first focus it puts
// "keep me" on the clipboard.
void focus_window(Platform& platform, TestWindow& window, const Box& box) {
  const auto input = platform.input->open();
  ASSERT_TRUE(input);
  const Point at{box.x + 10.0, box.y + 10.0};
  ASSERT_TRUE(input->post_mouse(MouseEventType::moved, MouseButton::left, at, 0));
  ASSERT_TRUE(input->post_mouse(MouseEventType::button_down, MouseButton::left, at, 1));
  ASSERT_TRUE(input->post_mouse(MouseEventType::button_up, MouseButton::left, at, 1));
  ASSERT_TRUE(window.has_said("focused", kWait));
}

std::string clipboard_of(TestWindow& window) {
  window.send("read-clipboard");
  return from_hex(window.next_line("clipboard", kWait).value_or("clipboard ").substr(10));
}

TEST_F(GnomePlatformTest, TypedTextArrivesExactlyAndTheClipboardIsKept) {
  const auto box = window_box(0x3366cc);
  ASSERT_TRUE(box);
  ASSERT_NO_FATAL_FAILURE(focus_window(*platform_, *window_, *box));
  window_->take_lines();
  struct Case {
    std::u32string typed;
    std::string expected;
  };
  for (const Case& c : {Case{U"Hello, World! 123 ~`@#$%^&*()_+-={}[]|\\:;\"'<>?,./",
                             "Hello, World! 123 ~`@#$%^&*()_+-={}[]|\\:;\"'<>?,./"},
                        Case{U"\u00e9 \u00df \u65e5\u672c \U0001F600",
                             "\xc3\xa9 \xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
                        Case{U"na\u00efve caf\u00e9", "na\xc3\xafve caf\xc3\xa9"}}) {
    const auto input = platform_->input->open();
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->post_text(c.typed));
    EXPECT_EQ(received_text(*window_, c.expected), c.expected);
    EXPECT_EQ(clipboard_of(*window_), "keep me");
  }
}

TEST_F(GnomePlatformTest, ControlKeysArriveAsTheirCharacters) {
  const auto box = window_box(0x3366cc);
  ASSERT_TRUE(box);
  ASSERT_NO_FATAL_FAILURE(focus_window(*platform_, *window_, *box));
  window_->take_lines();
  const auto input = platform_->input->open();
  ASSERT_TRUE(input);
  for (const auto& [key, expected] : {std::pair{platform::ControlKey::tab, "\t"},
                                      {platform::ControlKey::carriage_return, "\r"},
                                      {platform::ControlKey::line_feed, "\r"}}) {
    ASSERT_TRUE(input->press_key(key));
    EXPECT_EQ(received_text(*window_, expected), expected);
  }
}

// Mutter keeps the text of a clipboard whose owner left: the nearest to an
// empty clipboard is empty text.
TEST_F(GnomePlatformTest, AnEmptyClipboardHoldsEmptyTextAfterTyping) {
  const auto box = window_box(0x3366cc);
  ASSERT_TRUE(box);
  ASSERT_NO_FATAL_FAILURE(focus_window(*platform_, *window_, *box));
  window_->send("clear-clipboard");
  ASSERT_TRUE(window_->next_line("cleared", kWait));
  window_->take_lines();
  const auto input = platform_->input->open();
  ASSERT_TRUE(input);
  ASSERT_TRUE(input->post_text(U"\u00e9t\u00e9"));
  EXPECT_EQ(received_text(*window_, "\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(clipboard_of(*window_), "");
}

TEST_F(GnomePlatformTest, TakesTheDoubleClickTimeFromTheDesktopSettings) {
  // The in-memory settings backend is this process's own.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettings* settings = g_settings_new("org.gnome.desktop.peripherals.mouse");
  for (const int milliseconds : {321, 650}) {
    ASSERT_TRUE(g_settings_set_int(settings, "double-click", milliseconds));
    const auto input = platform_->input->open();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->double_click_interval(), std::chrono::milliseconds(milliseconds));
  }
  g_object_unref(settings);
}

TEST(GnomePlatformUnavailable, GivesTheReasonWithoutMutter) {
  // A session bus of its own on which nobody offers mutter's interfaces.
  TempDir dir;
  const std::string socket = (dir.path() / "bus").string();
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket},
                   {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(bus.started());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
  struct Case {
    std::string address;
    std::string reason;
  };
  for (const Case& c : {Case{"unix:path=/nonexistent/corvane-no-bus", "cannot be reached"},
                        Case{"unix:path=" + socket, "not a GNOME session"}}) {
    platform::gnome::GnomeOptions options;
    options.bus_address = c.address;
    std::string why;
    EXPECT_FALSE(platform::make_gnome_platform(options, why)) << c.address;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // Given up on at once, over and over: the bus's thread ends each time, even
  // when it is told to before its loop has begun.
  for (int i = 0; i < 300; ++i) {
    platform::gnome::GnomeOptions options;
    options.bus_address = "unix:path=" + socket;
    std::string why;
    ASSERT_FALSE(platform::make_gnome_platform(options, why));
  }
}

}  // namespace
}  // namespace corvane::testing
