// Mutter's display configuration as the platform reads it, for layouts a
// headless mutter cannot be put in (scales, turned monitors, a primary
// monitor that is not listed first).

#include "platform/gnome/display_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform::gnome {
namespace {

// One GetCurrentState reply: each monitor with one current mode, each
// logical monitor as "(x, y, scale, transform, primary, connector)".
std::string state(const std::string& monitors, const std::string& logical, int layout_mode) {
  return "(uint32 1, [" + monitors + "], [" + logical + "], {'layout-mode': <uint32 " +
         std::to_string(layout_mode) + ">})";
}

std::string monitor(const std::string& connector, int width, int height) {
  return "(('" + connector + "', 'V', 'P', 'S'), [('m', " + std::to_string(width) + ", " +
         std::to_string(height) +
         ", 60.0, 1.0, [1.0, 2.0], {'is-current': <true>}), ('other', 640, 480, 60.0, 1.0, "
         "[1.0], @a{sv} {})], @a{sv} {})";
}

std::string logical(int x, int y, double scale, int transform, bool primary,
                    const std::string& connector) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(scale) +
         ", uint32 " + std::to_string(transform) + ", " + (primary ? "true" : "false") + ", [('" +
         connector + "', 'V', 'P', 'S')], @a{sv} {})";
}

TEST(DisplayConfigTest, ReadsLogicalMonitorsInPointsPrimaryFirst) {
  struct Case {
    const char* what;
    std::string reply;
    std::vector<LogicalMonitor> expected;
  };
  const Case cases[] = {
      {"the logical layout divides by the scale; the primary comes first",
       state(monitor("A", 1920, 1080) + ", " + monitor("B", 2560, 1440),
             logical(0, 0, 1.0, 0, false, "A") + ", " + logical(1920, 0, 2.0, 0, true, "B"), 1),
       {{"B", 1920, 0, 1280, 720, 2560, 1440, true}, {"A", 0, 0, 1920, 1080, 1920, 1080, false}}},
      {"the physical layout keeps pixels as points",
       state(monitor("A", 2560, 1440), logical(0, 0, 2.0, 0, true, "A"), 2),
       {{"A", 0, 0, 2560, 1440, 2560, 1440, true}}},
      {"a monitor turned a quarter swaps its sides",
       state(monitor("A", 1920, 1080), logical(0, 0, 1.0, 1, true, "A"), 1),
       {{"A", 0, 0, 1080, 1920, 1080, 1920, true}}},
  };
  for (const Case& c : cases) {
    GVariant* reply = g_variant_new_parsed(c.reply.c_str());
    g_variant_ref_sink(reply);
    const auto parsed = parse_current_state(reply);
    g_variant_unref(reply);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.what;
  }
}

TEST(DisplayConfigTest, RejectsRepliesItCannotRead) {
  for (const char* reply : {"(uint32 1,)",
                            "(uint32 1, @a((ssss)a(siiddada{sv})a{sv}) [], "
                            "@a(iiduba(ssss)a{sv}) [], @a{sv} {})"}) {
    GVariant* v = g_variant_new_parsed(reply);
    g_variant_ref_sink(v);
    const auto parsed = parse_current_state(v);
    g_variant_unref(v);
    EXPECT_FALSE(parsed) << reply;
  }
}

TEST(DisplayConfigTest, DisplayIdsFollowTheConnector) {
  EXPECT_EQ(display_id("DP-1"), display_id("DP-1"));
  EXPECT_NE(display_id("DP-1"), display_id("DP-2"));
}

}  // namespace
}  // namespace corvane::platform::gnome
