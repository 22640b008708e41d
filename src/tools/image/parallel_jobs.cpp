#include "tools/image/parallel_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::tools::image {

unsigned default_worker_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void run_jobs(std::size_t job_count, unsigned workers,
              const std::function<void(std::size_t index, unsigned worker)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;

  auto work = [&](unsigned worker) {
    for (;;) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= job_count || failed.load(std::memory_order_relaxed)) return;
      try {
        job(index, worker);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
        return;
      }
    }
  };

  const auto thread_count =
      static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), job_count));
  std::vector<std::thread> helpers;
  if (thread_count > 1) helpers.reserve(thread_count - 1);
  for (unsigned worker = 1; worker < thread_count; ++worker) {
    try {
      helpers.emplace_back(work, worker);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running take the rest
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace corvane::tools::image
