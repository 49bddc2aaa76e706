#pragma once

// The pool of background threads that runs command handlers which answer later.

#include <glib.h>

#include <functional>
#include <mutex>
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
  // on with the next job either way. Once the pool is closed, `work` does not run and `failed`
  // receives the refusal, on the calling thread.
  void submit(std::function<void()> work, std::function<void(std::string)> failed = {});

  // Refuses further jobs with `refusal`, lets the queued ones run and waits for them. From a
  // thread not of the pool; the destructor does it if nobody did.
  void close(std::string refusal);
  bool closed() const;

 private:
  mutable std::mutex lock_;
  GThreadPool* pool_;  // null once closed
  std::string refusal_;
};

}  // namespace quizora::platform
