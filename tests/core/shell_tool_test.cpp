// shell_exec with real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "tools/shell_tool.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

class Shell : public ::testing::Test {
 protected:
  Shell() { t.set_mode("shell_exec", ToolAuthMode::pre_authorized); }
  testing::TestApp::ToolText run(const std::string& command, json timeout = nullptr) {
    json args = {{"command", command}};
    if (!timeout.is_null()) args["timeout_secs"] = timeout;
    return t.call("shell_exec", args);
  }
  testing::TestApp t;
};

TEST_F(Shell, ResultsAsCompactJson) {
  struct Case {
    std::string command;
    std::string text;
  };
  const Case cases[] = {
      {"echo hi", R"({"exit_code":0,"stderr":"","stdout":"hi\n"})"},
      {"exit 3", R"({"exit_code":3,"stderr":"","stdout":""})"},
      {"kill -9 $$", R"({"exit_code":-1,"stderr":"","stdout":""})"},
      {"", R"({"exit_code":0,"stderr":"","stdout":""})"},
      {"echo out; echo err >&2", R"({"exit_code":0,"stderr":"err\n","stdout":"out\n"})"},
      {R"(printf 'q"b\\t\tc\001')", R"({"exit_code":0,"stderr":"","stdout":"q\"b\\t\tc\u0001"})"},
      {R"(printf 'a\377b')",
       "{\"exit_code\":0,\"stderr\":\"\",\"stdout\":\"a\xEF\xBF\xBD"
       "b\"}"},
      {"nosuchcommand_corvane", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.command);
    EXPECT_FALSE(r.is_error) << c.command << ": " << r.text;
    if (!c.text.empty()) {
      EXPECT_EQ(r.text, c.text) << c.command;
    } else {
      EXPECT_EQ(json::parse(r.text).at("exit_code"), 127) << r.text;
    }
  }
}

TEST_F(Shell, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 1 MiB on each stream: more than a pipe holds, so both must be drained together.
  auto r =
      run("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2", 30);
  ASSERT_FALSE(r.is_error) << r.text.substr(0, 200);
  auto result = json::parse(r.text);
  EXPECT_EQ(result.at("stdout").get<std::string>().size(), 1048576u);
  EXPECT_EQ(result.at("stderr").get<std::string>().size(), 1048576u);
}

// 40 MB of NUL bytes would be 280 MB in the answer (each one \\u0000): the
// stream is cut at its budget and the answer says how much was dropped.
TEST_F(Shell, LongOutputIsCutToItsShareOfTheAnswer) {
  auto r = run("head -c 40000000 /dev/zero; echo done >&2", 60);
  ASSERT_FALSE(r.is_error) << r.text.substr(0, 200);
  const auto result = json::parse(r.text);
  // Each stream keeps up to 16 MiB of the answer as sent; a NUL byte is sent as \\u0000.
  constexpr std::size_t kStreamShare = std::size_t{16} << 20;
  constexpr std::size_t kRelayMessageLimit = std::size_t{64} << 20;
  const std::size_t kept = kStreamShare / 7;
  EXPECT_EQ(result.at("stdout").get<std::string>(), std::string(kept, '\0'));
  EXPECT_EQ(result.at("stdout_truncated_bytes"), 40000000 - kept);
  EXPECT_EQ(result.at("stderr"), "done\n");
  EXPECT_FALSE(result.contains("stderr_truncated_bytes"));
  EXPECT_EQ(result.at("exit_code"), 0);
  // Keys stay in ascending order, as every object the core writes.
  EXPECT_EQ(r.text.substr(0, 33), R"({"exit_code":0,"stderr":"done\n",)");
  // The whole response, as sent, stays under the relay's message limit.
  const std::string response = t.request(
      json{{"jsonrpc", "2.0"},
           {"id", 1},
           {"method", "tools/call"},
           {"params",
            {{"name", "shell_exec"}, {"arguments", {{"command", "head -c 40000000 /dev/zero"}}}}}});
  EXPECT_GT(response.size(), kStreamShare - 7);
  EXPECT_LE(response.size(), kStreamShare + 200);
  EXPECT_LT(response.size(), kRelayMessageLimit);
}

// Endless output with a time limit: the memory held stays bounded by the
// budgets, not by what the command writes (yes writes over 1 GB/s).
TEST_F(Shell, EndlessOutputKeepsMemoryBounded) {
  const auto resident_kib = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0L;
  };
  const long before = resident_kib();
  auto r = run("yes", 3);
  EXPECT_EQ(r.text, "Error: Command timed out after 3s");
  EXPECT_LT(resident_kib() - before, 256L * 1024) << "peak memory grew with the output";
}

TEST_F(Shell, TimeoutLeavesTheCommandRunningAndThenReapsIt) {
  testing::TempHome home;
  const auto marker = home.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  auto r = run("echo $$ > " + marker.string() + "; exec sleep 60", 1);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "Error: Command timed out after 1s");
  // Far below the command's own 60 s: the answer did not wait for it.
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  const pid_t pid = read_pid(marker);
  ASSERT_GT(pid, 0);
  testing::KillOnExit command(pid);
  EXPECT_EQ(::kill(pid, 0), 0) << "the command must still run after the time-out";
  ::kill(pid, SIGTERM);
  // Once it ends, the runtime reaps it: no zombie stays behind.
  const bool reaped =
      testing::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); });
  EXPECT_TRUE(reaped) << "child " << pid << " left as a zombie";
  if (reaped) command.release();
}

// A background process that keeps the output pipes open keeps the command's
// output unfinished: the answer waits for it up to the time limit, as for any
// command still writing. One that lets go of the pipes does not hold it up.
TEST_F(Shell, BackgroundProcessHoldsTheAnswerOnlyWhileItHoldsThePipes) {
  testing::TempHome home;
  const auto marker = home.path() / "pid";
  struct Case {
    std::string command;
    json timeout;
    std::string text;
  };
  const Case cases[] = {
      {"sleep 60 & echo $! > " + marker.string() + "; echo x", 1,
       "Error: Command timed out after 1s"},
      {"sleep 60 >/dev/null 2>&1 & echo $! > " + marker.string() + "; echo x", 30,
       R"({"exit_code":0,"stderr":"","stdout":"x\n"})"},
  };
  for (const Case& c : cases) {
    auto r = run(c.command, c.timeout);
    EXPECT_EQ(r.text, c.text) << c.command;
    const pid_t background = read_pid(marker);
    ASSERT_GT(background, 0) << c.command;
    const testing::KillOnExit left_behind(background);
    EXPECT_EQ(::kill(background, 0), 0) << "the background process was not ended: " << c.command;
  }
}

TEST_F(Shell, TimeoutArgumentRules) {
  // Anything but a plain non-negative integer means 30 s, so these finish normally.
  for (json timeout : {json("60"), json(60.0), json(-5), json(6e1), json(true)}) {
    auto r = run("echo x", timeout);
    EXPECT_FALSE(r.is_error) << timeout.dump();
  }
  auto zero = run("sleep 2", 0);
  EXPECT_EQ(zero.text, "Error: Command timed out after 0s");
  auto huge = run("echo y", json(18446744073709551615ull));
  EXPECT_EQ(huge.text, R"({"exit_code":0,"stderr":"","stdout":"y\n"})");
}

TEST_F(Shell, NulByteIsRefusedBeforeStarting) {
  auto r = run(std::string("echo a\0b", 8));
  EXPECT_EQ(r.text, "Error: shell_exec: nul byte found in provided data");
}

TEST_F(Shell, ChildSeesDefaultSignalsAndNoInheritedDescriptors) {
  // Whatever the agent ignores (a desktop toolkit may ignore SIGPIPE), a
  // command must start with no signal ignored or blocked, or `yes | head`
  // style pipelines would never end. glibc's own two internal signals (32 and
  // 33) are left ignored by posix_spawn; every glibc program sets them up again.
  struct IgnoredWhileAlive {
    IgnoredWhileAlive() {
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &saved);
    }
    ~IgnoredWhileAlive() { ::sigaction(SIGPIPE, &saved, nullptr); }
    struct sigaction ignore {};
    struct sigaction saved {};
  };
  const IgnoredWhileAlive sigpipe_ignored;
  const auto signals = json::parse(run("grep -E '^Sig(Blk|Ign)' /proc/self/status").text);
  std::istringstream lines(signals.at("stdout").get<std::string>());
  std::string blocked_label, ignored_label;
  std::uint64_t blocked = ~0ULL, ignored = ~0ULL;
  lines >> blocked_label >> std::hex >> blocked >> ignored_label >> ignored;
  ASSERT_EQ(blocked_label + ignored_label, "SigBlk:SigIgn:") << signals.dump();
  constexpr std::uint64_t kGlibcInternal = (1ULL << 31) | (1ULL << 32);
  EXPECT_EQ(blocked, 0U);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << "SIGPIPE ignored";
  EXPECT_EQ(ignored & ~kGlibcInternal, 0U) << std::hex << ignored;
  auto fds = run("ls /proc/self/fd | wc -l");
  // ls's own descriptors: 0, 1, 2 and the directory it reads.
  EXPECT_LE(std::stoi(json::parse(fds.text).at("stdout").get<std::string>()), 4);
}

}  // namespace
}  // namespace corvane
