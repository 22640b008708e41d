#include "connection/connection_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace corvane::connection {
namespace {

namespace net = boost::asio;

// run_connection handles its own faults; this reports whatever else a task
// might throw instead of letting it vanish.
void report_fault(std::exception_ptr error) {
  if (!error) return;
  std::string line = "[ws] error: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line += e.what();
  } catch (...) {
    line += "unknown exception";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

net::awaitable<void> automatic_connection(AppHandle app, config::AppConfig config,
                                          std::chrono::milliseconds delay,
                                          ConnectionOptions options) {
  // Values are named before use: g++ 12 destroys non-trivial temporaries of
  // an expression that holds a co_await twice.
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, delay);
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  auto [sender, receiver] = make_stop_channel(app.executor());
  // Dropping the previous sender closes its channel, which ends its task.
  app.state().replace_stop_sender(std::move(sender));
  auto connection = run_connection(app, std::move(config), std::move(receiver), std::move(options));
  co_await std::move(connection);
}

}  // namespace

void start_connection(const AppHandle& app, ConnectionOptions options) {
  auto [sender, receiver] = make_stop_channel(app.executor());
  if (auto previous = app.state().replace_stop_sender(std::move(sender))) {
    // A signal already pending is enough; dropping the sender at the end of
    // this block also closes its channel.
    previous->try_signal();
  }

  // The stop slot's lock is released before the configuration slot's is taken.
  auto config = app.state().config();
  if (!config) return;  // the receiver is dropped with nothing listening
  net::co_spawn(app.executor(),
                run_connection(app, std::move(*config), std::move(receiver), std::move(options)),
                report_fault);
}

void start_automatic_connection(const AppHandle& app, config::AppConfig config,
                                std::chrono::milliseconds delay, ConnectionOptions options) {
  net::co_spawn(app.executor(),
                automatic_connection(app, std::move(config), delay, std::move(options)),
                report_fault);
}

}  // namespace corvane::connection
