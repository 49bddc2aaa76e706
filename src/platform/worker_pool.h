#pragma once

// The pool of background threads that runs command handlers which answer later.

#include <glib.h>

#include <functional>

namespace quizora::platform {

class WorkerPool {
 public:
  explicit WorkerPool(int threads = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> work);

 private:
  GThreadPool* pool_;
};

}  // namespace quizora::platform
