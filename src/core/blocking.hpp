#pragma once
// Runs a function on the blocking pool and resumes the awaiting coroutine on
// its own executor. A function that throws ends "abnormally": the result then
// carries the description of the failed task instead of a value.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace corvane {

// A fresh identifier for a background task; unique for the process's life.
unsigned long long next_task_id();

// "task N panicked with message \"...\"" / "task N panicked".
std::string task_failure_text(unsigned long long task_id, const std::exception_ptr& error);

// Callers pass a named function object: g++ 12 destroys non-trivial
// temporaries inside a co_await expression twice.
template <class F>
auto run_blocking(boost::asio::any_io_executor pool, F&& function)
    -> boost::asio::awaitable<Result<std::invoke_result_t<std::decay_t<F>&>>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  using Done = Result<R>;
  const unsigned long long id = next_task_id();
  // Not a coroutine itself, for the same reason; the exception is caught
  // where it happens.
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Done)>(
      [pool, id, fn = std::decay_t<F>(std::forward<F>(function))](auto handler) mutable {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool, [id, fn = std::move(fn), handler = std::move(handler),
                                 work = std::move(work)]() mutable {
          std::optional<Done> done;
          try {
            done.emplace(fn());
          } catch (...) {
            done.emplace(Error{task_failure_text(id, std::current_exception())});
          }
          auto resume_on = work.get_executor();
          boost::asio::dispatch(resume_on,
                                [handler = std::move(handler), done = std::move(*done)]() mutable {
                                  std::move(handler)(std::move(done));
                                });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace corvane
