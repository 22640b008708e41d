// The application as a process: a copy of corvane-app whose service address
// names a fixed loopback port, started with a temporary HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "config/config_store.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"

namespace corvane {
namespace {

using test_support::ScopedHome;
using test_support::test_config;
using test_support::TestService;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The application with HOME as its only environment and its standard error
// in a file. Ended by pid; killed if the test leaves it running.
class AppProcess {
 public:
  AppProcess(const std::string& home, const std::string& stderr_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = CORVANE_LOOPBACK_APP;
    std::string home_variable = "HOME=" + home;
    char* argv[] = {program.data(), nullptr};
    char* envp[] = {home_variable.data(), nullptr};
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) pid_ = -1;
  }

  ~AppProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Sends SIGTERM and waits for the exit; the wait status, or nothing in time.
  std::optional<int> terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool reaped = test_support::eventually(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, test_support::kWait);
    if (!reaped) return std::nullopt;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

bool exited_with_zero(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class AppProcessTest : public ::testing::Test {
 protected:
  TestService::Options on_fixed_port() {
    TestService::Options options;
    options.port = CORVANE_E2E_PORT;
    return options;
  }

  ScopedHome home_;
  std::string stderr_path_ = home_.path() + "/stderr.txt";
  TestService service_{on_fixed_port()};
};

TEST_F(AppProcessTest, RegisteredAppConnectsAfterHalfASecondAndServes) {
  ASSERT_TRUE(config::save_config(test_config("e2e+token")));
  const auto started = std::chrono::steady_clock::now();
  AppProcess app(home_.path(), stderr_path_);
  ASSERT_TRUE(app.started());

  ASSERT_TRUE(service_.wait_for_sessions(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(service_.handshake_targets().front(), "/ws?token=e2e%2Btoken");
  EXPECT_EQ(
      service_.request(0, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Corvane","version":"0.1.0"}}})");

  EXPECT_TRUE(exited_with_zero(app.terminate()));
  const auto ending = service_.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_FALSE(ending->close_frame);  // abandoned, no closing handshake
  EXPECT_EQ(read_file(stderr_path_), "");
}

TEST_F(AppProcessTest, BrokenConfigurationStartsSilentlyAndConnectsNothing) {
  const std::string path = home_.path() + "/.corvane/app-config.json";
  std::filesystem::create_directories(home_.path() + "/.corvane");
  std::ofstream(path) << "{not json";
  AppProcess app(home_.path(), stderr_path_);
  ASSERT_TRUE(app.started());

  EXPECT_FALSE(service_.wait_for_handshakes(1, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(exited_with_zero(app.terminate()));
  EXPECT_EQ(read_file(path), "{not json");
  EXPECT_EQ(read_file(stderr_path_), "");
}

}  // namespace
}  // namespace corvane
