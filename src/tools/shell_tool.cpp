#include "tools/shell_tool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "core/json_escape.hpp"
#include "core/os_error.hpp"
#include "tools/output_collector.hpp"

extern char** environ;

namespace corvane::tools {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

// Beyond this the limit means "never" in practice; it also keeps the clock from overflowing.
constexpr std::uint64_t kThirtyYears = 946080000;

ToolOutcome os_failure(int error_number) {
  return ToolOutcome::failure("shell_exec: " + os_error_text(error_number));
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read_end = fds[0];
    write_end = fds[1];
    return 0;
  }
  int release_read() { return std::exchange(read_end, -1); }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Starts "sh -c command" with stdout and stderr on the pipes, no other
// descriptors, default signal dispositions and an empty signal mask.
int spawn_shell(const std::string& command, Pipe& out, Pipe& err, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string sh = "sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  int rc = posix_spawnp(&pid, "sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Reads a pipe to its end, also after the collector stops keeping the bytes:
// a child must never block on a full pipe. The errno of a failed read, or 0.
awaitable<int> read_to_end(stream_descriptor& pipe, OutputCollector& sink) {
  std::string buffer(65536, '\0');
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer),
                                                  asio::redirect_error(use_awaitable, ec));
    sink.append(std::string_view(buffer).substr(0, n));
    if (ec == asio::error::eof) {
      sink.finish();
      co_return 0;
    }
    if (ec) co_return ec.value();
  }
}

struct Exit {
  int status = 0;
  int error = 0;  // errno of a failed wait
};

// The pidfd may signal before the child can be reaped: check, and wait again.
awaitable<Exit> wait_exit(stream_descriptor& pidfd, pid_t pid) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return Exit{status, 0};
    if (r < 0 && errno != EINTR) co_return Exit{0, errno};
    boost::system::error_code ec;
    co_await pidfd.async_wait(stream_descriptor::wait_read,
                              asio::redirect_error(use_awaitable, ec));
    if (ec) co_return Exit{0, ec.value()};
  }
}

// Collects the exit status of a child nobody waits for any more.
awaitable<void> reap(std::shared_ptr<stream_descriptor> pidfd, pid_t pid) {
  co_await wait_exit(*pidfd, pid);
}

struct Collected {
  OutputCollector out, err;
  int read_error = 0;
  Exit exit;
};

awaitable<void> collect(Collected& c, stream_descriptor& out, stream_descriptor& err,
                        stream_descriptor& pidfd, pid_t pid) {
  auto [out_error, err_error, exit] =
      co_await (read_to_end(out, c.out) && read_to_end(err, c.err) && wait_exit(pidfd, pid));
  c.read_error = out_error ? out_error : err_error;
  c.exit = exit;
}

// The result object written directly, keys in ascending order, so the
// (possibly large) streams are copied once, into their escaped form.
std::string result_text(const Collected& c) {
  int code = -1;
  if (WIFEXITED(c.exit.status)) code = WEXITSTATUS(c.exit.status);
  const std::string& err = c.err.text();
  const std::string& out = c.out.text();
  std::string text;
  text.reserve(json_text::escaped_size(err) + json_text::escaped_size(out) + 128);
  text += R"({"exit_code":)";
  text += std::to_string(code);
  text += R"(,"stderr":")";
  json_text::append_escaped(text, err);
  text += '"';
  if (c.err.cut()) text += R"(,"stderr_truncated_bytes":)" + std::to_string(c.err.dropped_bytes());
  text += R"(,"stdout":")";
  json_text::append_escaped(text, out);
  text += '"';
  if (c.out.cut()) text += R"(,"stdout_truncated_bytes":)" + std::to_string(c.out.dropped_bytes());
  text += '}';
  return text;
}

}  // namespace

awaitable<ToolOutcome> shell_exec(std::string command, std::uint64_t timeout_secs,
                                  std::size_t stream_budget) {
  if (command.find('\0') != std::string::npos) {
    co_return ToolOutcome::failure("shell_exec: nul byte found in provided data");
  }
  auto executor = co_await asio::this_coro::executor;

  Pipe out, err;
  if (int e = out.open()) co_return os_failure(e);
  if (int e = err.open()) co_return os_failure(e);
  pid_t pid = -1;
  if (int rc = spawn_shell(command, out, err, pid)) co_return os_failure(rc);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::min(timeout_secs, kThirtyYears));
  out.close_write();
  err.close_write();

  stream_descriptor out_pipe(executor, out.release_read());
  stream_descriptor err_pipe(executor, err.release_read());
  int raw_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (raw_pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);  // cannot be awaited: do not leave it running unobserved
    ::waitpid(pid, nullptr, 0);
    co_return os_failure(e);
  }
  auto pidfd = std::make_shared<stream_descriptor>(executor, raw_pidfd);

  asio::steady_timer timer(executor, deadline);
  Collected collected{OutputCollector(stream_budget), OutputCollector(stream_budget), 0, {}};
  auto winner = co_await (collect(collected, out_pipe, err_pipe, *pidfd, pid) ||
                          timer.async_wait(use_awaitable));
  if (winner.index() == 1) {
    asio::co_spawn(executor, reap(pidfd, pid), asio::detached);
    co_return ToolOutcome::failure("Command timed out after " + std::to_string(timeout_secs) + "s");
  }
  if (collected.exit.error) co_return os_failure(collected.exit.error);
  if (collected.read_error) co_return os_failure(collected.read_error);
  co_return ToolOutcome::success(result_text(collected));
}

}  // namespace corvane::tools
