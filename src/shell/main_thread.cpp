#include "shell/main_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quizora::shell {
namespace {

constexpr const char* kLogFile = "src/shell/main_thread";

// The thread that `assert_main_thread` expects; none until a queue is bound.
std::atomic<std::thread::id> bound_main_id;

}  // namespace

void assert_main_thread(const char* where) {
  std::thread::id main = bound_main_id.load(std::memory_order_relaxed);
  if (main == std::thread::id() || main == std::this_thread::get_id()) return;
  std::string message = std::string(where) + " was called off the main thread";
  QZ_ERROR(platform::kProgramTarget, kLogFile, message);
  if constexpr (kMainThreadChecksFatal) {
    std::fprintf(stderr, "quizora: %s\n", message.c_str());
    std::abort();
  }
}

// The queue's source: ready while tasks wait. It may run inside its own dispatch (a task that
// turns a nested loop), so the tasks queued behind the one that nests run in that loop, in order.
struct MainThread::Source {
  GSource base;
  MainThread* queue;

  static gboolean ready(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue->pending_.load(std::memory_order_acquire);
  }
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return ready(source);
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    MainThread& queue = *reinterpret_cast<Source*>(source)->queue;
    queue.drain();
    if (queue.after_batch_) {
      (void)platform::run_reporting(kLogFile, "the main thread's end of batch", queue.after_batch_);
    }
    return G_SOURCE_CONTINUE;
  }
  static constexpr GSourceFuncs funcs = {prepare, ready, dispatch, nullptr, nullptr, nullptr};
};

MainThread::MainThread(std::function<void()> after_batch)
    : main_id_(std::this_thread::get_id()), after_batch_(std::move(after_batch)) {
  source_ = g_source_new(const_cast<GSourceFuncs*>(&Source::funcs), sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_static_name(source_, "quizora main thread");
  g_source_set_can_recurse(source_, TRUE);
  g_source_attach(source_, nullptr);
}

MainThread::~MainThread() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void MainThread::bind_current_thread() {
  std::lock_guard guard(lock_);
  main_id_ = std::this_thread::get_id();
  bound_main_id.store(main_id_, std::memory_order_relaxed);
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
    if (was_empty) pending_.store(true, std::memory_order_release);
  }
  // Work already waiting has its wake-up on the way, and the source runs the queue until it is
  // empty: one wake-up per batch, not one per task.
  if (was_empty) g_main_context_wakeup(g_source_get_context(source_));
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
      if (queue_.empty()) pending_.store(false, std::memory_order_relaxed);
    }
    (void)platform::run_reporting(kLogFile, "a main-thread task", [&] {
      task();
      task = nullptr;  // what it holds goes now, inside the guard
    });
    ++ran;
  }
}

void MainThread::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    dropped.swap(queue_);
    pending_.store(false, std::memory_order_relaxed);
  }
  // Destroyed outside the lock: a dropped call wakes its caller from its destructor.
}

bool MainThread::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

}  // namespace quizora::shell
