#include "platform/worker_pool.h"

namespace quizora::platform {

WorkerPool::WorkerPool(int threads)
    : pool_(g_thread_pool_new(
          +[](gpointer data, gpointer) {
            auto* work = static_cast<std::function<void()>*>(data);
            (*work)();
            delete work;
          },
          nullptr, threads, FALSE, nullptr)) {}

WorkerPool::~WorkerPool() {
  // Queued work still runs; the pool's threads end once it is done.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::submit(std::function<void()> work) {
  g_thread_pool_push(pool_, new std::function<void()>(std::move(work)), nullptr);
}

}  // namespace quizora::platform
