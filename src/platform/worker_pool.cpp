#include "platform/worker_pool.h"

#include <memory>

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

WorkerPool::~WorkerPool() {
  // Queued work still runs; the pool's threads end once it is done.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::submit(std::function<void()> work, std::function<void(std::string)> failed) {
  g_thread_pool_push(pool_, new Job{std::move(work), std::move(failed)}, nullptr);
}

}  // namespace quizora::platform
