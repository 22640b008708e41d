#pragma once
// Runs a function on the blocking pool and resumes the awaiting coroutine on
// its own executor. A function that throws ends "abnormally": the result then
// carries the description of the failed task instead of a value.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace corvane {

// A fresh identifier for a background task; unique for the process's life.
unsigned long long next_task_id();

// "task N panicked with message \"...\"" / "task N panicked".
std::string task_failure_text(unsigned long long task_id, const std::exception_ptr& error);

template <class F>
auto run_blocking(boost::asio::any_io_executor pool, F fn)
    -> boost::asio::awaitable<Result<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  const unsigned long long id = next_task_id();
  std::exception_ptr failure;
  try {
    R value = co_await boost::asio::co_spawn(
        pool, [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
        boost::asio::use_awaitable);
    co_return value;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Error{task_failure_text(id, failure)};
}

}  // namespace corvane
