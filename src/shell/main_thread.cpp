#include "shell/main_thread.h"

namespace quizora::shell {

MainThread::MainThread(std::function<void()> wake)
    : main_id_(std::this_thread::get_id()), wake_(std::move(wake)) {}

void MainThread::bind_current_thread() {
  std::lock_guard guard(lock_);
  main_id_ = std::this_thread::get_id();
}

bool MainThread::is_main_thread() const {
  std::lock_guard guard(lock_);
  return main_id_ == std::this_thread::get_id();
}

Result<void> MainThread::post(Task task) {
  bool was_empty;
  {
    std::lock_guard guard(lock_);
    if (closed_) return fail(kLoopClosed);
    was_empty = queue_.empty();
    queue_.push_back(std::move(task));
  }
  // Work already waiting has its wake-up on the way, and the loop drains the queue until it is
  // empty: one wake-up per batch, not one per task.
  if (was_empty && wake_) wake_();
  return {};
}

std::size_t MainThread::drain() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty() || closed_) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

void MainThread::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a dropped call wakes its caller from its destructor.
}

bool MainThread::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

}  // namespace quizora::shell
