#pragma once
// A small fork-join helper: numbered jobs spread over a few threads.

#include <cstddef>
#include <functional>

namespace corvane::tools::image {

// Worker threads to use when the caller does not say: one per core, at most 8.
unsigned default_worker_count();

// Runs job(index, worker) once for every index in [0, job_count), on up to
// `workers` threads of which the calling thread is one; `worker` is in
// [0, workers) and no two jobs with the same `worker` run at once. Indices are
// handed out in increasing order. Returns when all jobs are done; the first
// exception a job throws is rethrown here after every thread has stopped.
void run_jobs(std::size_t job_count, unsigned workers,
              const std::function<void(std::size_t index, unsigned worker)>& job);

}  // namespace corvane::tools::image
