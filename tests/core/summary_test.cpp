#include <gtest/gtest.h>

#include "connection/status.hpp"

namespace corvane::connection {
namespace {

using nlohmann::json;

TEST(Summaries, PerTool) {
  const std::string sixty(60, 'a');
  const std::string letters29(29, 'b');
  struct Case {
    const char* tool;
    json args;
    std::string summary;
  };
  const Case cases[] = {
      {"read_file", {{"path", "~/a.txt"}}, "read ~/a.txt"},
      {"read_file", {{"path", 5}}, "read ?"},
      {"write_file", {{"path", "/tmp/x"}, {"content", "secret"}}, "wrote /tmp/x"},
      {"write_file", json(), "wrote ?"},
      {"shell_exec", {{"command", "ls -la ~"}}, "$ ls -la ~"},
      {"shell_exec", {{"command", sixty}}, "$ " + sixty.substr(0, 50) + "\u2026"},
      {"shell_exec", {{"command", std::string(50, 'c')}}, "$ " + std::string(50, 'c')},
      {"shell_exec", json::array(), "$ ?"},
      {"mouse_move", {{"x", 10.9}, {"y", -3.2}}, "moved to (10, -3)"},
      {"mouse_move", {{"x", 1e12}, {"y", -1e12}}, "moved to (2147483647, -2147483648)"},
      {"mouse_move", {{"x", "4"}}, "moved to (0, 0)"},
      {"mouse_click", json(), "left click"},
      {"mouse_click", {{"button", "RIGHT"}}, "RIGHT click"},
      {"keyboard_type", {{"text", "Hello"}}, "typed \"Hello\""},
      {"keyboard_type", {{"text", letters29 + "\u00e9"}}, "typed \"" + letters29 + "\u2026\""},
      {"keyboard_type", json(), "typed \"\""},
      {"enable_tool", {{"tool", "shell_exec"}}, "enabled shell_exec"},
      {"disable_tool", json(), "disabled ?"},
      {"screenshot", {{"screen", 1}}, "captured screen"},
      {"get_screen_info", json(), "queried screen info"},
      {"Screenshot", json(), ""},
      {"", json(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_args(c.tool, c.args), c.summary) << c.tool << " " << c.args.dump();
  }
}

TEST(Timestamps, FractionDigits) {
  using namespace std::chrono;
  const auto base = sys_days{2025y / March / 14} + 9h + 26min + 53s;
  const std::pair<system_clock::duration, const char*> cases[] = {
      {0ns, "2025-03-14T09:26:53+00:00"},
      {duration_cast<system_clock::duration>(589ms), "2025-03-14T09:26:53.589+00:00"},
      {duration_cast<system_clock::duration>(589793us), "2025-03-14T09:26:53.589793+00:00"},
      {duration_cast<system_clock::duration>(589793238ns), "2025-03-14T09:26:53.589793238+00:00"},
      {duration_cast<system_clock::duration>(100ms), "2025-03-14T09:26:53.100+00:00"},
  };
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(base.time_since_epoch()) + fraction), text);
  }
}

TEST(StatusTooltips, Words) {
  EXPECT_EQ(status_tooltip("connected"), "Corvane \u2014 Connected");
  EXPECT_EQ(status_tooltip("connecting"), "Corvane \u2014 Connecting\u2026");
  EXPECT_EQ(status_tooltip("disconnected"), "Corvane \u2014 Disconnected");
  EXPECT_EQ(status_tooltip("Connected"), "Corvane \u2014 Disconnected");
}

}  // namespace
}  // namespace corvane::connection
