#include "platform/worker_pool.h"

#include <memory>
#include <utility>

#include "platform/log.h"

namespace quizora::platform {
namespace {

constexpr const char* kLogFile = "src/platform/worker_pool";

struct Job {
  std::function<void()> work;
  std::function<void(std::string)> failed;
};

void run(gpointer data, gpointer) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  auto failure = run_reporting(kLogFile, "a worker job", [&] {
    job->work();
    job->work = nullptr;  // what it holds goes now, inside the guard
  });
  if (failure && job->failed) {
    (void)run_reporting(kLogFile, "a failed worker job's answer",
                        [&] { job->failed(std::move(*failure)); });
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads)
    : pool_(g_thread_pool_new(run, nullptr, threads, FALSE, nullptr)) {}

WorkerPool::~WorkerPool() { close("the worker pool has been closed"); }

void WorkerPool::submit(std::function<void()> work, std::function<void(std::string)> failed) {
  std::string refusal;
  {
    std::lock_guard guard(lock_);
    if (pool_) {
      g_thread_pool_push(pool_, new Job{std::move(work), std::move(failed)}, nullptr);
      return;
    }
    refusal = refusal_;
  }
  if (failed)
    (void)run_reporting(kLogFile, "a refused worker job's answer",
                        [&] { failed(std::move(refusal)); });
}

void WorkerPool::close(std::string refusal) {
  GThreadPool* pool;
  {
    std::lock_guard guard(lock_);
    pool = std::exchange(pool_, nullptr);
    if (!pool) return;
    refusal_ = std::move(refusal);
  }
  // Outside the lock: a running job may still submit (and be refused). Queued work still runs;
  // the pool's threads end once it is done.
  g_thread_pool_free(pool, FALSE, TRUE);
}

bool WorkerPool::closed() const {
  std::lock_guard guard(lock_);
  return !pool_;
}

}  // namespace quizora::platform
