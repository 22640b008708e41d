// Requests pushed through handle_request, checked against the exact texts the
// service receives and the events the page receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/test_app.hpp"
#include "tools/catalogue.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;
using testing::TestApp;

constexpr const char* kInitializeResult =
    R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"Corvane","version":"0.1.0"}})";

TEST(Requests, InitializeWhateverTheParams) {
  TestApp t;
  EXPECT_EQ(t.request(json{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params", {{"protocolVersion", "1999-01-01"}}}}),
            std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + kInitializeResult + "}");
  EXPECT_EQ(t.request(std::string(R"({"id":7,"method":"initialize"})")),
            std::string(R"({"jsonrpc":"2.0","id":7,"result":)") + kInitializeResult + "}");
  EXPECT_TRUE(t.shell().events().empty());
}

TEST(Requests, UnknownMethodsAreRefused) {
  TestApp t;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {R"({"id":"a1","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"a1","error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"id":2,"method":"Tools/List"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: Tools/List"}})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(t.request(in), out) << in;
  EXPECT_FALSE(t.request(std::string(R"({"method":"initialize"})")).has_value());
}

std::vector<std::string> names_of(const json& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.at("name"));
  return names;
}

TEST(Catalogue, FullListOnEmptyConfiguration) {
  TestApp t;
  const std::string response = t.request(json{{"id", 3}, {"method", "tools/list"}});
  const json tools = json::parse(response).at("result").at("tools");
  EXPECT_THAT(names_of(tools),
              ::testing::ElementsAre("screenshot", "get_screen_info", "read_file", "enable_tool",
                                     "disable_tool", "write_file", "shell_exec", "mouse_move",
                                     "mouse_click", "keyboard_type"));
  // Exact definitions, including key order, for the entries with the most shape.
  EXPECT_NE(
      response.find(
          R"j({"description":"Capture a screenshot of the screen","inputSchema":{"properties":{"screen":{"description":"Screen index (0 = primary)","type":"integer"}},"type":"object"},"name":"screenshot"})j"),
      std::string::npos);
  EXPECT_NE(
      response.find(
          R"({"description":"Get information about connected displays","inputSchema":{"properties":{},"type":"object"},"name":"get_screen_info"})"),
      std::string::npos);
  EXPECT_NE(
      response.find(
          R"({"description":"Run a shell command on the user's computer. Requires enable_tool first.","inputSchema":{"properties":{"command":{"type":"string"},"timeout_secs":{"default":30,"type":"integer"}},"required":["command"],"type":"object"},"name":"shell_exec"})"),
      std::string::npos);
  EXPECT_NE(
      response.find(
          R"({"description":"Click the mouse. Requires enable_tool first.","inputSchema":{"properties":{"button":{"default":"left","enum":["left","right","middle"],"type":"string"},"double":{"default":false,"type":"boolean"}},"type":"object"},"name":"mouse_click"})"),
      std::string::npos);
  EXPECT_NE(
      response.find(
          R"({"description":"Disable a previously enabled sensitive tool for this session","inputSchema":{"properties":{"tool":{"enum":["write_file","shell_exec","desktop_control"],"type":"string"}},"required":["tool"],"type":"object"},"name":"disable_tool"})"),
      std::string::npos);
  EXPECT_NE(
      response.find(
          R"j("inputSchema":{"properties":{"content":{"description":"File content to write","type":"string"},"path":{"description":"File path (~ supported)","type":"string"}},"required":["path","content"],"type":"object"})j"),
      std::string::npos);
  const std::string enable_description = tools.at(3).at("description");
  EXPECT_EQ(enable_description.size(), 252u);
  EXPECT_EQ(tools.at(7).at("description"), "Move the mouse to (x, y). Requires enable_tool first.");
  EXPECT_EQ(tools.at(5).at("description"),
            "Write content to a file on the user's computer. Requires enable_tool first.");
}

TEST(Catalogue, ModesSelectEntriesAndDescriptions) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ToolAuthMode>> modes;
    std::vector<std::string> names;
  };
  const std::vector<std::string> fixed = {"screenshot", "get_screen_info", "read_file",
                                          "enable_tool", "disable_tool"};
  auto with = [&](std::vector<std::string> rest) {
    auto all = fixed;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const Case cases[] = {
      {"write_file disabled",
       {{"write_file", ToolAuthMode::disabled}},
       with({"shell_exec", "mouse_move", "mouse_click", "keyboard_type"})},
      {"desktop group disabled, members' own modes ignored",
       {{"desktop_control", ToolAuthMode::disabled}, {"mouse_move", ToolAuthMode::pre_authorized}},
       with({"write_file", "shell_exec"})},
      {"a member's own mode changes nothing",
       {{"mouse_move", ToolAuthMode::disabled}},
       with({"write_file", "shell_exec", "mouse_move", "mouse_click", "keyboard_type"})},
      {"read_file disabled is still offered",
       {{"read_file", ToolAuthMode::disabled}},
       with({"write_file", "shell_exec", "mouse_move", "mouse_click", "keyboard_type"})},
      {"everything off",
       {{"write_file", ToolAuthMode::disabled},
        {"shell_exec", ToolAuthMode::disabled},
        {"desktop_control", ToolAuthMode::disabled}},
       fixed},
  };
  for (const auto& c : cases) {
    config::AppConfig config;
    for (const auto& [name, mode] : c.modes) config.tool_auth_modes[name] = mode;
    EXPECT_EQ(names_of(tools::tool_list(config)), c.names) << c.what;
  }
}

TEST(Catalogue, PreAuthorizedDescriptions) {
  config::AppConfig config;
  config.tool_auth_modes = {{"write_file", ToolAuthMode::pre_authorized},
                            {"shell_exec", ToolAuthMode::pre_authorized},
                            {"desktop_control", ToolAuthMode::pre_authorized}};
  const json tools = tools::tool_list(config);
  EXPECT_EQ(tools.at(5).at("description"), "Write content to a file on the user's computer.");
  EXPECT_EQ(tools.at(6).at("description"), "Run a shell command on the user's computer.");
  EXPECT_EQ(tools.at(7).at("description"), "Move the mouse to (x, y).");
  EXPECT_EQ(tools.at(8).at("description"), "Click the mouse. Requires enable_tool first.");
  EXPECT_EQ(tools.at(9).at("description"),
            "Type text using the keyboard. Requires enable_tool first.");
}

TEST(ToolCalls, ResultShapeAndEventForUnknownNames) {
  TestApp t;
  struct Case {
    const char* what;
    std::string message;
    std::string text;
    std::string event_tool;
  };
  const Case cases[] = {
      {"no params", R"({"id":1,"method":"tools/call"})", "Error: Unknown tool: ", ""},
      {"name is a number", R"({"id":1,"method":"tools/call","params":{"name":5}})",
       "Error: Unknown tool: ", ""},
      {"params not an object", R"({"id":1,"method":"tools/call","params":[1]})",
       "Error: Unknown tool: ", ""},
      {"wrong case", R"({"id":1,"method":"tools/call","params":{"name":"Screenshot"}})",
       "Error: Unknown tool: Screenshot", "Screenshot"},
  };
  for (const auto& c : cases) {
    t.shell().clear();
    auto response = t.request(c.message);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(*response, R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)" +
                             json(c.text).dump() + R"(,"type":"text"}],"isError":true}})")
        << c.what;
    auto events = t.shell().events_named("tool-called");
    ASSERT_EQ(events.size(), 1u) << c.what;
    const json& payload = events[0].payload;
    EXPECT_EQ(payload.at("tool"), c.event_tool);
    EXPECT_EQ(payload.at("summary"), "");
    EXPECT_EQ(payload.at("ok"), false);
    EXPECT_EQ(payload.at("error"), c.text.substr(7));
  }
}

TEST(ToolCalls, MissingArgumentsInReadingOrder) {
  TestApp t;
  for (const char* gate : {"write_file", "shell_exec", "desktop_control"}) {
    t.set_mode(gate, ToolAuthMode::pre_authorized);
  }
  struct Case {
    const char* tool;
    json args;
    const char* text;
  };
  const Case cases[] = {
      {"read_file", json(), "Error: missing 'path'"},
      {"read_file", {{"path", 5}}, "Error: missing 'path'"},
      {"read_file", json::array({"/etc/hosts"}), "Error: missing 'path'"},
      {"write_file", json::object(), "Error: missing 'path'"},
      {"write_file", {{"path", "/tmp/x"}}, "Error: missing 'content'"},
      {"write_file", {{"content", "x"}}, "Error: missing 'path'"},
      {"shell_exec", {{"timeout_secs", 5}}, "Error: missing 'command'"},
      {"mouse_move", json::object(), "Error: missing 'x'"},
      {"mouse_move", {{"x", "10"}, {"y", 1}}, "Error: missing 'x'"},
      {"mouse_move", {{"x", 10}}, "Error: missing 'y'"},
      {"keyboard_type", {{"text", nullptr}}, "Error: missing 'text'"},
      {"enable_tool", json::object(), "Error: missing 'tool'"},
      {"disable_tool", {{"tool", true}}, "Error: missing 'tool'"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.tool, c.args);
    EXPECT_TRUE(r.is_error) << c.tool;
    EXPECT_EQ(r.text, c.text) << c.tool << " " << c.args.dump();
  }
}

TEST(ToolCalls, GateIsAskedBeforeArguments) {
  TestApp t;
  const std::pair<const char*, const char*> cases[] = {{"write_file", "write_file"},
                                                       {"shell_exec", "shell_exec"},
                                                       {"mouse_move", "desktop_control"},
                                                       {"mouse_click", "desktop_control"},
                                                       {"keyboard_type", "desktop_control"}};
  for (const auto& [tool, gate] : cases) {
    auto r = t.call(tool, json());
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text,
              std::string("Error: '") + gate +
                  "' is not enabled for this session. Ask the AI to call enable_tool first.")
        << tool;
  }
}

TEST(ToolCalls, ToolCalledEventCarriesSummaryAndTimestamp) {
  TestApp t;
  t.set_mode("shell_exec", ToolAuthMode::pre_authorized);
  auto r = t.call("shell_exec", {{"command", "echo hi"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, R"({"exit_code":0,"stderr":"","stdout":"hi\n"})");
  auto events = t.shell().events_named("tool-called");
  ASSERT_EQ(events.size(), 1u);
  const json& payload = events[0].payload;
  EXPECT_EQ(payload.size(), 4u);  // no "error" member on success
  EXPECT_EQ(payload.at("tool"), "shell_exec");
  EXPECT_EQ(payload.at("summary"), "$ echo hi");
  EXPECT_EQ(payload.at("ok"), true);
  const std::string ts = payload.at("ts");
  EXPECT_TRUE(std::regex_match(
      ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << ts;
  EXPECT_EQ(events[0].payload.dump().substr(0, 6), R"({"ok":)");
}

TEST(ToolCalls, ScreenToolsWithoutDisplayFailCleanly) {
  TestApp t;  // the unavailable platform
  for (const char* tool : {"screenshot", "get_screen_info"}) {
    const auto response =
        t.request(json{{"jsonrpc", "2.0"},
                       {"id", 3},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", json::object()}}}});
    EXPECT_EQ(response,
              R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"Error: Get active )"
              R"(displays error: 1000","type":"text"}],"isError":true}})")
        << tool;
  }
}

}  // namespace
}  // namespace corvane
