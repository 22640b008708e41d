// The application as a process: a copy of corvane-app whose service address
// names a fixed loopback port, started with a temporary HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/config_store.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using testing::read_text;

// The one line the application writes at start here, with neither a Wayland
// nor an X display: which desktop back-end serves (none).
constexpr const char* kNoDesktopLine =
    "Corvane: desktop: none: no WAYLAND_DISPLAY or DISPLAY; the screen and input tools are "
    "off\n";

// The application with HOME as its only environment and its standard error
// in a file, in the test's process group (it starts no helpers, and ends with
// the test should the test runner kill it). Killed if the test leaves it running.
class AppProcess {
 public:
  AppProcess(const std::string& home, const std::string& stderr_path)
      : process_({CORVANE_LOOPBACK_APP}, {"HOME=" + home}, "", stderr_path,
                 testing::ChildProcess::Group::callers) {}

  bool started() const { return process_.started(); }

  // Started up and waiting for the signal that ends it: whatever its start
  // begins (the connection of a registered app) is under way by then.
  bool wait_until_idle() {
    const std::string waiting = std::to_string(SYS_rt_sigtimedwait) + " ";
    const std::string syscall = "/proc/" + std::to_string(process_.pid()) + "/syscall";
    return testing::eventually([&] { return read_text(syscall).starts_with(waiting); });
  }

  // Sends SIGTERM and waits for the exit; the wait status, or nothing in time.
  std::optional<int> terminate() {
    process_.signal(SIGTERM);
    return process_.wait(test_support::kWait);
  }

 private:
  testing::ChildProcess process_;
};

class AppProcessTest : public ::testing::Test {
 protected:
  TestService::Options on_fixed_port() {
    TestService::Options options;
    options.port = CORVANE_E2E_PORT;
    return options;
  }

  testing::TempHome home_;
  std::string stderr_path_ = (home_.path() / "stderr.txt").string();
  TestService service_{on_fixed_port()};
};

TEST_F(AppProcessTest, RegisteredAppConnectsAfterHalfASecondAndServes) {
  ASSERT_TRUE(config::save_config(test_config("e2e+token")));
  const auto started = std::chrono::steady_clock::now();
  AppProcess app(home_.path().string(), stderr_path_);
  ASSERT_TRUE(app.started());

  ASSERT_TRUE(service_.wait_for_sessions(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(service_.handshake_targets().front(), "/ws?token=e2e%2Btoken");
  EXPECT_EQ(
      service_.request(0, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Corvane","version":"0.1.0"}}})");

  EXPECT_TRUE(testing::exited_with(app.terminate(), 0));
  const auto ending = service_.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_FALSE(ending->close_frame);  // abandoned, no closing handshake
  EXPECT_EQ(read_text(stderr_path_), kNoDesktopLine);
}

TEST_F(AppProcessTest, BrokenConfigurationStartsSilentlyAndConnectsNothing) {
  const std::string path = (home_.path() / ".corvane/app-config.json").string();
  std::filesystem::create_directories(home_.path() / ".corvane");
  std::ofstream(path) << "{not json";
  AppProcess broken(home_.path().string(), stderr_path_);
  ASSERT_TRUE(broken.started());
  ASSERT_TRUE(broken.wait_until_idle());

  // A registered app started after it connects and is served: by then the
  // broken one would have connected too, had it taken itself as registered.
  const testing::TempHome registered_home;
  ASSERT_TRUE(config::save_config(test_config("registered")));
  const std::string registered_stderr = (registered_home.path() / "stderr.txt").string();
  AppProcess registered(registered_home.path().string(), registered_stderr);
  ASSERT_TRUE(registered.started());
  ASSERT_TRUE(service_.wait_for_sessions(1));
  EXPECT_THAT(service_.request(0, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
              ::testing::HasSubstr(R"("id":1,"result")"));
  EXPECT_THAT(service_.handshake_targets(), ::testing::ElementsAre("/ws?token=registered"));

  EXPECT_TRUE(testing::exited_with(broken.terminate(), 0));
  EXPECT_TRUE(testing::exited_with(registered.terminate(), 0));
  EXPECT_EQ(read_text(path), "{not json");
  EXPECT_EQ(read_text(stderr_path_), kNoDesktopLine);
  EXPECT_EQ(read_text(registered_stderr), kNoDesktopLine);
}

std::string nested(std::size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The service's side of what a hostile or careless MCP client can make the
// relay send: every request is answered or dropped, and the agent lives on.
TEST_F(AppProcessTest, HostileRequestsNeitherKillNorWedgeTheAgent) {
  auto registered = test_config("e2e-token");
  registered.tool_auth_modes["shell_exec"] = config::ToolAuthMode::pre_authorized;
  ASSERT_TRUE(config::save_config(registered));
  const std::string fifo = (home_.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AppProcess app(home_.path().string(), stderr_path_);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(service_.wait_for_sessions(1));

  // Too deep to read: dropped like any unreadable text. The request after
  // each one is the next thing answered.
  const std::string too_deep[] = {
      R"({"jsonrpc":"2.0","id":)" + nested(100000, "1") + R"(,"method":"x"})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_file","arguments":)" +
          nested(1000000, "1") + "}}",
  };
  int id = 100;
  for (const std::string& text : too_deep) {
    service_.send_text(0, text);
    ++id;
    const auto answer = service_.request(
        0, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})");
    ASSERT_FALSE(answer.empty()) << "the agent died or hangs after a deep request";
    EXPECT_EQ(nlohmann::json::parse(answer).at("id"), id);
  }

  struct Call {
    std::string name;
    nlohmann::json arguments;
    std::string text;  // what the answer's text item says
  };
  const std::string character_device = "not a regular file: the path names a character device";
  const Call calls[] = {
      {"read_file", {{"path", "/dev/ptmx"}}, "Error: read_file: " + character_device},
      {"read_file", {{"path", "/dev/zero"}}, "Error: read_file: " + character_device},
      {"read_file",
       {{"path", fifo}},
       "Error: read_file: not a regular file: the path names a FIFO"},
      {"shell_exec",
       {{"command", "yes"}, {"timeout_secs", 2}},
       "Error: Command timed out after 2s"},
  };
  for (const Call& call : calls) {
    const auto answer = service_.request(0, tool_call(++id, call.name, call.arguments));
    ASSERT_FALSE(answer.empty()) << call.name << " " << call.arguments.dump();
    const auto result = nlohmann::json::parse(answer).at("result");
    EXPECT_EQ(result.at("content").at(0).at("text"), call.text) << call.arguments.dump();
    EXPECT_TRUE(result.at("isError").get<bool>());
  }

  // Output far over the answer's limit comes back cut, with the count of dropped bytes.
  const auto big = service_.request(
      0, tool_call(++id, "shell_exec", {{"command", "head -c 100000000 /dev/zero"}}));
  ASSERT_FALSE(big.empty());
  EXPECT_LT(big.size(), std::size_t{40} << 20);
  const auto shell = nlohmann::json::parse(
      nlohmann::json::parse(big).at("result").at("content").at(0).at("text").get<std::string>());
  EXPECT_EQ(shell.at("stdout_truncated_bytes").get<std::uint64_t>() +
                shell.at("stdout").get<std::string>().size(),
            100000000U);

  EXPECT_TRUE(testing::exited_with(app.terminate(), 0));
  EXPECT_EQ(read_text(stderr_path_), kNoDesktopLine);
}

// A text of a million tiny values, or one too deep, is dropped unanswered like
// any unreadable text, and quickly: the call after it is answered within
// seconds (a reader that builds such texts in quadratic time takes minutes).
// The hostile requests would be served if read, so an answer to one shows.
TEST_F(AppProcessTest, HugeAndDeepTextsAreDroppedAndTheNextCallIsAnsweredPromptly) {
  ASSERT_TRUE(config::save_config(test_config("e2e-token")));
  const std::string small_file = (home_.path() / "small.txt").string();
  std::ofstream(small_file) << "small";
  AppProcess app(home_.path().string(), stderr_path_);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(service_.wait_for_sessions(1));

  // A read_file request for the small file, with `extra` among its arguments.
  const auto read_small_with = [&](const std::string& id, const std::string& extra) {
    return R"({"jsonrpc":"2.0","id":")" + id +
           R"(","method":"tools/call","params":{"name":"read_file","arguments":{"path":)" +
           nlohmann::json(small_file).dump() + "," + extra + "}}}";
  };
  const auto repeated = [](std::size_t count, const std::string& item) {
    std::string text;
    text.reserve(count * (item.size() + 1));
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + item;
    return text;
  };
  const auto members = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":0";
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    bool answered;
  };
  const Case cases[] = {
      {"a million objects in an array",
       read_small_with("objects", R"("pad":[)" + repeated(1000000, "{}") + "]"), false},
      {"an object of 200000 members",
       read_small_with("members", R"("pad":{)" + members(200000) + "}"), false},
      {"a million pings in a batch",
       "[" + repeated(1000000, R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "]", false},
      {"nesting 100 deep", read_small_with("deep", R"("pad":)" + nested(100, "0")), false},
      {"90000 values, and 60 levels in the arguments",
       read_small_with("fits",
                       R"("pad":[)" + repeated(90000, "0") + "],\"deep\":" + nested(60, "0")),
       true},
  };
  int id = 0;
  for (const Case& c : cases) {
    const auto sent = std::chrono::steady_clock::now();
    service_.send_text(0, c.text);
    service_.send_text(0, tool_call(++id, "read_file", {{"path", small_file}}));
    auto answer = service_.next_text(0, std::chrono::seconds(10));
    ASSERT_TRUE(answer) << c.what << ": no answer within 10 s";
    if (c.answered) {
      const auto first = nlohmann::json::parse(*answer);
      EXPECT_TRUE(first.at("id").is_string()) << c.what << ": " << *answer;
      EXPECT_EQ(first.at("result").at("content").at(0).at("text"), "small") << c.what;
      answer = service_.next_text(0, std::chrono::seconds(10));
      ASSERT_TRUE(answer) << c.what << ": the call after it got no answer within 10 s";
    }
    const auto reply = nlohmann::json::parse(*answer);
    ASSERT_EQ(reply.at("id"), id) << c.what << ": answered instead of dropped";
    EXPECT_EQ(reply.at("result").at("content").at(0).at("text"), "small") << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10)) << c.what;
  }

  EXPECT_TRUE(testing::exited_with(app.terminate(), 0));
  EXPECT_EQ(read_text(stderr_path_), kNoDesktopLine);
}

}  // namespace
}  // namespace corvane
