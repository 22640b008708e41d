#include "tools/image/parallel_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace corvane::tools::image {
namespace {

TEST(ParallelJobs, RunsEveryJobOnceOnWorkersThatNeverOverlap) {
  for (unsigned workers : {1u, 2u, 3u, 16u}) {
    constexpr std::size_t kJobs = 200;
    std::vector<std::atomic<int>> runs(kJobs);
    std::vector<std::atomic<int>> busy(workers);
    std::atomic<bool> overlapped{false};
    run_jobs(kJobs, workers, [&](std::size_t index, unsigned worker) {
      if (busy[worker].fetch_add(1) != 0) overlapped = true;
      ++runs[index];
      busy[worker].fetch_sub(1);
    });
    for (std::size_t i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
    EXPECT_FALSE(overlapped) << workers << " workers";
  }
}

TEST(ParallelJobs, HandsTheFirstFailureToTheCaller) {
  for (unsigned workers : {1u, 2u}) {
    std::atomic<int> started{0};
    EXPECT_THROW(run_jobs(1000, workers,
                          [&](std::size_t index, unsigned) {
                            ++started;
                            if (index == 3) throw std::runtime_error("band 3");
                          }),
                 std::runtime_error);
    // On one thread nothing after the failure starts.
    if (workers == 1) {
      EXPECT_EQ(started.load(), 4);
    }
  }
  run_jobs(0, 4, [](std::size_t, unsigned) { FAIL() << "no jobs, no calls"; });
}

}  // namespace
}  // namespace corvane::tools::image
