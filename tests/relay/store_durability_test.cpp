// A writer process is killed with SIGKILL at random moments while it creates
// accounts; every account it reported must be in the database afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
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
  explicit Writer(const std::filesystem::path& data_dir) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string program = RELAY_STORE_WRITER;
    const std::string dir = data_dir.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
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

TEST(AccountStoreDurability, EveryReportedAccountSurvivesSigkill) {
  testing::TempDir dir;
  const auto data_dir = dir.path() / "data";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::vector<Reported> reported;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t before = reported.size();
    {
      Writer writer(data_dir);
      // The first kill lands while the database is being created; the others
      // somewhere among the writes.
      const auto delay =
          round == 0
              ? 0ms
              : std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 300)(random));
      ASSERT_TRUE(writer.read_until(Clock::now() + delay, reported)) << "the writer stopped";
      // The last round makes sure some accounts were written at all.
      if (round == kRounds - 1) {
        const auto deadline = Clock::now() + 20s;
        while (reported.size() == before && Clock::now() < deadline) {
          ASSERT_TRUE(writer.read_until(Clock::now() + 10ms, reported)) << "the writer stopped";
        }
        ASSERT_GT(reported.size(), before);
      }
      ASSERT_TRUE(writer.kill_and_drain(reported)) << "the writer ended on its own";
    }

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
}

}  // namespace
}  // namespace corvane::relay
