// While a request runs the connection stays alive: pings are answered,
// further requests wait their turn, and the end of the connection (a stop or
// a loss) ends the session at once instead of waiting for the request, whose
// answer then goes nowhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/session.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;
using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::eventually;
using test_support::fast_options;
using test_support::kWait;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

config::AppConfig shell_allowed() {
  auto config = test_config();
  config.tool_auth_modes["shell_exec"] = ToolAuthMode::pre_authorized;
  return config;
}

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

// The "ended" flags of the sessions, in order of connection.
struct SessionFlags {
  std::vector<CancelFlag> flags() const {
    std::lock_guard lock(mutex);
    return ended;
  }
  mutable std::mutex mutex;
  std::vector<CancelFlag> ended;
};

class LongRequestTest : public ::testing::Test {
 protected:
  void connect() {
    auto options = fast_options(service_.ws_endpoint());
    options.on_connected = [sessions = sessions_](const connection::SessionState& session) {
      std::lock_guard lock(sessions->mutex);
      sessions->ended.push_back(session.ended());
    };
    core_.state->set_config(shell_allowed());
    run_ = std::make_unique<ConnectionRun>(core_.app, shell_allowed(), options);
    ASSERT_TRUE(service_.wait_for_sessions(1));
  }

  std::string path(const char* name) const { return (core_.home.path() / name).string(); }

  // A shell command that writes its pid to `pid_file`, then waits until the
  // file `go` exists before it answers.
  static std::string held_command(const std::string& pid_file, const std::string& go,
                                  const std::string& answer) {
    return "echo $$ > " + quoted(pid_file) + "; until [ -e " + quoted(go) +
           " ]; do sleep 0.02; done; echo " + answer;
  }

  // The pid the command wrote, once it has.
  static pid_t written_pid(const std::string& pid_file) {
    pid_t pid = 0;
    eventually([&] {
      std::ifstream in(pid_file);
      return static_cast<bool>(in >> pid) && pid > 0;
    });
    return pid;
  }

  static bool reaped(pid_t pid) {
    return eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); });
  }

  std::size_t tool_calls() const { return core_.shell->events_named("tool-called").size(); }

  TestService service_;
  CoreFixture core_{test_config()};
  std::shared_ptr<SessionFlags> sessions_ = std::make_shared<SessionFlags>();
  std::unique_ptr<ConnectionRun> run_;
};

TEST_F(LongRequestTest, PingsAreAnsweredAndLaterRequestsAreAnsweredInOrderAfterIt) {
  connect();
  const std::string pid_file = path("pid");
  const std::string go = path("go");
  service_.send_text(
      0, tool_call(1, "shell_exec", {{"command", held_command(pid_file, go, "released")}}));
  const pid_t pid = written_pid(pid_file);
  ASSERT_GT(pid, 0);
  testing::KillOnExit command(pid);

  service_.send_ping(0, "still there?");
  ASSERT_TRUE(eventually([&] { return !service_.pongs(0).empty(); }, kWait));
  EXPECT_THAT(service_.pongs(0), ElementsAre("still there?"));

  // More requests than the loop reads ahead: reading pauses, then resumes.
  const int later = 20;
  for (int id = 2; id < 2 + later; ++id) {
    service_.send_text(0, json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}}.dump());
  }
  std::ofstream(go).put('\n');

  const json first = json::parse(service_.next_text(0).value_or("null"));
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.at("id"), 1);
  EXPECT_THAT(first.dump(), HasSubstr("released"));
  if (reaped(pid)) command.release();
  for (int id = 2; id < 2 + later; ++id) {
    const json answer = json::parse(service_.next_text(0).value_or("null"));
    ASSERT_TRUE(answer.is_object()) << id;
    EXPECT_EQ(answer.at("id"), id);
  }
}

enum class EndBy { stop, service_drop };

class ConnectionEndsDuringARequest : public LongRequestTest,
                                     public ::testing::WithParamInterface<EndBy> {};
INSTANTIATE_TEST_SUITE_P(StopOrLoss, ConnectionEndsDuringARequest,
                         ::testing::Values(EndBy::stop, EndBy::service_drop));

TEST_P(ConnectionEndsDuringARequest, EndsTheSessionAtOnceAndDropsTheAnswer) {
  const bool stop = GetParam() == EndBy::stop;
  connect();
  const std::string pid_file = path("pid");
  const std::string go = path("go");
  service_.send_text(0,
                     tool_call(1, "shell_exec", {{"command", held_command(pid_file, go, "late")}}));
  const pid_t pid = written_pid(pid_file);
  ASSERT_GT(pid, 0);
  testing::KillOnExit command(pid);

  // The connection ends while the command cannot answer yet.
  if (stop) {
    run_->stop();
    ASSERT_TRUE(run_->wait_ended());
    const auto ending = service_.wait_for_end(0);
    ASSERT_TRUE(ending);
    EXPECT_TRUE(ending->close_frame);
    EXPECT_THAT(core_.shell->status_words(),
                ElementsAre("connecting", "connected", "disconnected"));
  } else {
    service_.drop(0);
    ASSERT_TRUE(service_.wait_for_sessions(2));
  }
  EXPECT_EQ(::kill(pid, 0), 0);  // the command was not waited for

  // Now it answers, after its connection has ended.
  std::ofstream(go).put('\n');
  ASSERT_TRUE(eventually([&] { return tool_calls() == 1; }));
  ASSERT_TRUE(reaped(pid));
  command.release();

  if (!stop) {
    // The first thing the new session hears is the answer to its own request.
    EXPECT_THAT(
        service_.request(1, json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}}.dump()),
        HasSubstr(R"("id":2,"result")"));
  }
  EXPECT_FALSE(service_.next_text(0, std::chrono::milliseconds(0)));
  EXPECT_EQ(service_.session_count(), stop ? 1U : 2U);

  // The ended session was told so; the new one was not.
  std::vector<bool> ended;
  for (const CancelFlag& flag : sessions_->flags()) ended.push_back(flag.cancelled());
  const std::vector<bool> expected =
      stop ? std::vector<bool>{true} : std::vector<bool>{true, false};
  EXPECT_EQ(ended, expected);
}

}  // namespace
}  // namespace corvane
