#pragma once
// The asynchronous runtime: a multi-threaded pool for the connection work and
// a separate pool for blocking work (file access, synthetic input).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvane {

class Runtime {
 public:
  // One worker: the connection's work runs on one strand anyway, and with a
  // single thread the pool hands work on without waking another thread for
  // each step of a call.
  explicit Runtime(unsigned workers = 1, unsigned blocking_threads = 4)
      : workers_(workers), blocking_(blocking_threads) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
  }

  boost::asio::any_io_executor executor() { return workers_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Waits until all work has finished (tests).
  void join() {
    workers_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace corvane
