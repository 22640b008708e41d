// Arguments as the page may send them, right or wrong: every refusal names the
// argument, the command and the reason, and changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_driver.hpp"
#include "fixtures/test_service.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::CommandFixture;
using test_support::fast_options;
using test_support::test_config;
using test_support::TestService;

constexpr const char* kModes = "`disabled`, `require_enable`, `pre_authorized`";

struct Refusal {
  json arguments;
  std::string text;
};

// A registered computer whose configuration was never saved: any write shows
// as a new file.
class ArgumentTest : public ::testing::Test {
 protected:
  void expect_refusals(const std::string& command, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      const auto answer = fixture_.driver.call(command, c.arguments);
      ASSERT_TRUE(answer.answered) << c.arguments.dump();
      EXPECT_FALSE(answer.ok) << c.arguments.dump();
      EXPECT_EQ(answer.failure, c.text) << c.arguments.dump();
      // Refused before any work is handed to the runtime.
      EXPECT_TRUE(answer.answered_at_return) << c.arguments.dump();
    }
    expect_nothing_changed();
  }

  void expect_nothing_changed() {
    EXPECT_EQ(fixture_.core.state->config(), test_config());
    EXPECT_FALSE(std::filesystem::exists(fixture_.config_dir()));
    EXPECT_TRUE(fixture_.opener->urls().empty());
    EXPECT_TRUE(service_.http_requests().empty());
    EXPECT_EQ(service_.session_count(), 0U);
  }

  // Registration would reach this service; nothing refused may get there.
  TestService service_;
  CommandFixture fixture_{test_config(),
                          {{service_.http_base(), ""}, fast_options(service_.ws_endpoint())}};
};

TEST_F(ArgumentTest, ArgumentsThatAreNotAnObjectAreRefusedForEveryCommand) {
  const json not_objects[] = {
      nullptr, json::array(), json::array({"shell_exec", "disabled"}), "shell_exec", 7, true};
  for (const char* command :
       {"get_config", "register_device", "set_tool_auth_mode", "set_tool_enabled", "open_url"}) {
    std::vector<Refusal> cases;
    for (const auto& arguments : not_objects) {
      cases.push_back({arguments, std::string("invalid args for command `") + command +
                                      "`: invalid type: " + arguments.type_name() +
                                      ", expected an object of named arguments"});
    }
    SCOPED_TRACE(command);
    expect_refusals(command, cases);
  }
}

TEST_F(ArgumentTest, SetToolAuthModeRefusesAMissingOrIllTypedToolOrMode) {
  const std::string tool = "invalid args `tool` for command `set_tool_auth_mode`: ";
  const std::string mode = "invalid args `mode` for command `set_tool_auth_mode`: ";
  const std::string one_of = std::string(", expected one of ") + kModes;
  expect_refusals(
      "set_tool_auth_mode",
      {
          {json::object(), tool + "missing required argument"},
          {{{"mode", "disabled"}}, tool + "missing required argument"},
          {{{"Tool", "shell_exec"}, {"mode", "disabled"}}, tool + "missing required argument"},
          {{{"tool", 5}, {"mode", "disabled"}}, tool + "invalid type: number, expected a string"},
          {{{"tool", nullptr}, {"mode", "disabled"}},
           tool + "invalid type: null, expected a string"},
          {{{"tool", json::array({"shell_exec"})}, {"mode", "disabled"}},
           tool + "invalid type: array, expected a string"},
          {{{"tool", true}, {"mode", "disabled"}},
           tool + "invalid type: boolean, expected a string"},
          {{{"tool", "shell_exec"}}, mode + "missing required argument"},
          {{{"tool", "shell_exec"}, {"mode", "Disabled"}},
           mode + "unknown variant `Disabled`" + one_of},
          {{{"tool", "shell_exec"}, {"mode", "PRE_AUTHORIZED"}},
           mode + "unknown variant `PRE_AUTHORIZED`" + one_of},
          {{{"tool", "shell_exec"}, {"mode", "enabled"}},
           mode + "unknown variant `enabled`" + one_of},
          {{{"tool", "shell_exec"}, {"mode", " disabled"}},
           mode + "unknown variant ` disabled`" + one_of},
          {{{"tool", "shell_exec"}, {"mode", ""}}, mode + "unknown variant ``" + one_of},
          {{{"tool", "shell_exec"}, {"mode", 2}}, mode + "invalid type: number" + one_of},
          {{{"tool", "shell_exec"}, {"mode", 0.5}}, mode + "invalid type: number" + one_of},
          {{{"tool", "shell_exec"}, {"mode", false}}, mode + "invalid type: boolean" + one_of},
          {{{"tool", "shell_exec"}, {"mode", nullptr}}, mode + "invalid type: null" + one_of},
          {{{"tool", "shell_exec"}, {"mode", json::object({{"disabled", true}})}},
           mode + "invalid type: object" + one_of},
      });
}

TEST_F(ArgumentTest, SetToolEnabledRefusesAMissingOrIllTypedToolOrFlag) {
  const std::string tool = "invalid args `tool` for command `set_tool_enabled`: ";
  const std::string enabled = "invalid args `enabled` for command `set_tool_enabled`: ";
  expect_refusals(
      "set_tool_enabled",
      {
          {json::object(), tool + "missing required argument"},
          {{{"enabled", true}}, tool + "missing required argument"},
          {{{"tool", 1}, {"enabled", true}}, tool + "invalid type: number, expected a string"},
          {{{"tool", "shell_exec"}}, enabled + "missing required argument"},
          {{{"tool", "shell_exec"}, {"mode", "disabled"}}, enabled + "missing required argument"},
          {{{"tool", "shell_exec"}, {"enabled", "true"}},
           enabled + "invalid type: string, expected a boolean"},
          {{{"tool", "shell_exec"}, {"enabled", 1}},
           enabled + "invalid type: number, expected a boolean"},
          {{{"tool", "shell_exec"}, {"enabled", nullptr}},
           enabled + "invalid type: null, expected a boolean"},
          {{{"tool", "shell_exec"}, {"enabled", json::array({true})}},
           enabled + "invalid type: array, expected a boolean"},
      });
}

TEST_F(ArgumentTest, OpenUrlRefusesAMissingOrIllTypedUrl) {
  const std::string url = "invalid args `url` for command `open_url`: ";
  expect_refusals("open_url",
                  {
                      {json::object(), url + "missing required argument"},
                      {{{"URL", "https://example.com"}}, url + "missing required argument"},
                      {{{"url", 80}}, url + "invalid type: number, expected a string"},
                      {{{"url", nullptr}}, url + "invalid type: null, expected a string"},
                      {{{"url", json::object({{"href", "https://example.com"}})}},
                       url + "invalid type: object, expected a string"},
                  });
}

// What the page sent is shown on one short line, whatever it holds.
TEST_F(ArgumentTest, AnOffendingModeIsShownEscapedAndCut) {
  const std::string prefix =
      "invalid args `mode` for command `set_tool_auth_mode`: unknown variant ";
  const std::string suffix = std::string(", expected one of ") + kModes;
  expect_refusals(
      "set_tool_auth_mode",
      {
          {{{"tool", "shell_exec"}, {"mode", "dis\nabled\t\"x\""}},
           prefix + R"(`dis\nabled\t\"x\"`)" + suffix},
          {{{"tool", "shell_exec"}, {"mode", std::string(1 << 20, 'd')}},
           prefix + "`" + std::string(64, 'd') + "...`" + suffix},
          // Cut between characters, never inside one.
          {{{"tool", "shell_exec"}, {"mode", std::string(63, 'a') + "\xC3\xA9tat"}},
           prefix + "`" + std::string(63, 'a') + "...`" + suffix},
          {{{"tool", "shell_exec"}, {"mode", "\xC3\xA9tat"}}, prefix + "`\xC3\xA9tat`" + suffix},
          {{{"tool", "shell_exec"}, {"mode", "bad\xFFutf8"}},
           prefix + "`bad\xEF\xBF\xBDutf8`" + suffix},
      });
}

}  // namespace
}  // namespace corvane
