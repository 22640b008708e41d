// A writer process is killed with SIGKILL at random moments while it creates
// accounts; every account it reported must be in the database afterwards:
// after the kill alone (the page cache keeps every write), and after a power
// cut, where only what was flushed to the disk survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/account_store.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace corvane::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Reported {
  std::string username;
  std::string token;
};

// One writer process and its standard output.
class Writer {
 public:
  // `environment`: extra NAME=value entries for the writer.
  Writer(const std::filesystem::path& data_dir, const std::vector<std::string>& environment) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string program = RELAY_STORE_WRITER;
    const std::string dir = data_dir.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    read_fd_ = fds[0];
    if (rc != 0) {
      ::close(read_fd_);
      throw std::runtime_error("posix_spawn " + program + " failed");
    }
  }
  ~Writer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(read_fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Collects reported accounts until `until`; false at end of output.
  bool read_until(Clock::time_point until, std::vector<Reported>& out) {
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{read_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return true;
      char chunk[4096];
      const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(n));
      // Only whole lines count: a line cut by the kill was never fully reported.
      for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        std::istringstream line(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        std::string word;
        Reported reported;
        if (line >> word >> reported.username >> reported.token && word == "created") {
          out.push_back(reported);
        } else {
          ADD_FAILURE() << "unexpected output line";
        }
      }
    }
  }

  // SIGKILL, then whatever the writer had already put in the pipe. True when
  // the kill is what ended it.
  bool kill_and_drain(std::vector<Reported>& out) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_until(Clock::now() + 5s, out)) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::string pending_;
};

std::string integrity_check(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  sqlite3_stmt* statement = nullptr;
  std::string result = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

namespace fs = std::filesystem;

// One writer from start to SIGKILL, its reports added to `reported`.
void run_round(const fs::path& data_dir, int round, bool last, std::mt19937& random,
               const std::vector<std::string>& environment, std::vector<Reported>& reported) {
  const std::size_t before = reported.size();
  Writer writer(data_dir, environment);
  // The first kill lands while the database is being created; the others
  // somewhere among the writes.
  const auto delay =
      round == 0 ? 0ms
                 : std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 300)(random));
  ASSERT_TRUE(writer.read_until(Clock::now() + delay, reported)) << "the writer stopped";
  // The last round makes sure some accounts were written at all.
  if (last) {
    const auto deadline = Clock::now() + 20s;
    while (reported.size() == before && Clock::now() < deadline) {
      ASSERT_TRUE(writer.read_until(Clock::now() + 10ms, reported)) << "the writer stopped";
    }
    ASSERT_GT(reported.size(), before);
  }
  ASSERT_TRUE(writer.kill_and_drain(reported)) << "the writer ended on its own";
}

void check_store(const fs::path& data_dir, const std::vector<Reported>& reported) {
  auto store = AccountStore::open(data_dir);
  ASSERT_TRUE(store) << store.error();
  ASSERT_EQ(integrity_check(data_dir / "relay.db"), "ok");
  for (const auto& account : reported) {
    auto found = store.value()->find_by_token(account.token);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value().has_value()) << "lost " << account.username;
    EXPECT_EQ(found.value()->username, account.username);
  }
}

// The disk as the writer's flushes left it, kept in `copies` by the preloaded
// library: files named in the last flush of the directory, each as it was at
// its own last flush, or gone if it never had one. (SQLite's -shm index is
// never flushed; it is rebuilt from the others.)
class FlushedDisk {
 public:
  FlushedDisk(fs::path data_dir, fs::path copies)
      : data_dir_(std::move(data_dir)), copies_(std::move(copies)) {}

  std::vector<std::string> writer_environment() const {
    return {"LD_PRELOAD=" RELAY_STORE_PRELOAD, "CORVANE_DURABLE_WATCH=" + data_dir_.string(),
            "CORVANE_DURABLE_COPIES=" + copies_.string()};
  }

  // Whatever is in the data directory now counts as flushed: the test's own
  // clean close checkpointed it.
  void settle() {
    fs::remove_all(copies_);
    fs::create_directories(copies_);
    std::ofstream entries(copies_ / ".entries");
    for (const auto& file : fs::directory_iterator(data_dir_)) {
      fs::copy_file(file.path(), copies_ / file.path().filename());
      entries << file.path().filename().string() << "\n";
    }
  }

  void cut_power() {
    std::set<std::string> entries;
    std::ifstream listed(copies_ / ".entries");
    for (std::string name; std::getline(listed, name);) entries.insert(name);
    std::vector<fs::path> files;
    for (const auto& file : fs::directory_iterator(data_dir_)) files.push_back(file.path());
    for (const auto& file : files) fs::remove(file);
    for (const auto& name : entries) {
      if (fs::exists(copies_ / name)) fs::copy_file(copies_ / name, data_dir_ / name);
    }
  }

 private:
  fs::path data_dir_;
  fs::path copies_;
};

TEST(AccountStoreDurability, EveryReportedAccountSurvivesTheWritersEnd) {
  const struct {
    const char* end;
    bool power_cut;
  } cases[] = {{"SIGKILL", false}, {"power cut", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    testing::TempDir dir;
    // Named as /proc/self/fd shows it, for the preloaded library to recognise.
    const auto data_dir = fs::canonical(dir.path()) / "data";
    ASSERT_TRUE(fs::create_directory(data_dir));
    FlushedDisk disk(data_dir, dir.path() / "flushed");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<Reported> reported;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (c.power_cut) disk.settle();
      run_round(data_dir, round, round == kRounds - 1, random,
                c.power_cut ? disk.writer_environment() : std::vector<std::string>{}, reported);
      if (HasFatalFailure()) return;
      if (c.power_cut) disk.cut_power();
      check_store(data_dir, reported);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace corvane::relay
