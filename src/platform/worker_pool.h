#pragma once

// The pool of background threads that runs command handlers which answer later.

#include <glib.h>

#include <functional>
#include <string>

namespace quizora::platform {

class WorkerPool {
 public:
  explicit WorkerPool(int threads = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` on a pool thread. Should it throw, one error record reports it and, for a job
  // that answers a call, `failed` receives the exception's text to answer it with; the pool goes
  // on with the next job either way.
  void submit(std::function<void()> work, std::function<void(std::string)> failed = {});

 private:
  GThreadPool* pool_;
};

}  // namespace quizora::platform
