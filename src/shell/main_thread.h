#pragma once

// The queue of work for the main thread. Any thread posts; a source on the default main context
// runs the queue in posting order in whatever loop turns that context: the shell's own, and any
// loop nested in it (a modal dialog, a task that runs a loop of its own). `call` runs inline on
// the main thread and blocks other threads until the answer. Once the loop has ended both fail
// with "the event loop has been closed".

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/error.h"
#include "platform/log.h"

namespace quizora::shell {

inline constexpr const char* kLoopClosed = "the event loop has been closed";
inline constexpr const char* kReplyLost = "failed to receive message from webview";

// Whether `assert_main_thread` ends the process (debug and sanitizer builds) rather than writing
// a log record (release builds).
#if !defined(NDEBUG) || defined(QUIZORA_SANITIZE)
inline constexpr bool kMainThreadChecksFatal = true;
#else
inline constexpr bool kMainThreadChecksFatal = false;
#endif

// At the entry of code that touches GTK or WebKit objects and that other threads could reach:
// called off the thread bound by `MainThread::bind_current_thread`, it is a fatal error in debug
// and sanitizer builds and one error record naming `where` in release builds. Does nothing
// while no thread is bound.
void assert_main_thread(const char* where);

class MainThread {
 public:
  using Task = std::function<void()>;

  // `after_batch` runs on the main thread after each run of the queue, once the tasks waiting
  // then have run.
  explicit MainThread(std::function<void()> after_batch = {});
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Makes the calling thread the main thread.
  void bind_current_thread();
  bool is_main_thread() const;

  // A task that throws is reported in one error record; the next one runs.
  Result<void> post(Task task);

  // What `run_or_post` does on the main thread once the loop has ended: run the task all the
  // same (the exit path's own work, such as answers that finish the engine's requests), or
  // fail with kLoopClosed.
  enum class OnceClosed { Run, Fail };
  // Runs `task` at once when called on the main thread, else posts it (failing as `post` does).
  template <class F>
  Result<void> run_or_post(F&& task, OnceClosed once_closed);

  // Runs `fn` on the main thread and returns its result. A `fn` that throws is reported and
  // answered with the exception's text.
  template <class F>
  auto call(F&& fn) -> Result<std::invoke_result_t<F>>;

  // Runs queued tasks until the queue is empty; returns how many ran. The source does this
  // itself; a test without a loop may call it.
  std::size_t drain();
  // Refuses further work; queued tasks are dropped without running.
  void close();
  bool closed() const;

 private:
  struct Source;

  mutable std::mutex lock_;
  std::deque<Task> queue_;
  // Mirrors !queue_.empty() (written under the lock) for the source's checks.
  std::atomic<bool> pending_ = false;
  bool closed_ = false;
  std::thread::id main_id_;
  std::function<void()> after_batch_;
  GSource* source_;
};

namespace detail {
template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;

// Runs `fn`; an exception becomes a failure with its text, reported in one record.
template <class F, class R = std::invoke_result_t<F&>>
Result<R> run_reporting(F& fn) {
  std::optional<Stored<R>> value;
  auto failed = platform::run_reporting("src/shell/main_thread", "a main-thread call", [&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      value = true;
    } else {
      value.emplace(fn());
    }
  });
  if (failed) return fail(std::move(*failed));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*value);
  }
}

template <class R>
struct Reply {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  std::optional<Result<R>> value;
};
// Marks the reply done when the task is dropped unrun, so that the caller wakes.
template <class R>
struct ReplyGuard {
  std::shared_ptr<Reply<R>> reply;
  ReplyGuard() = default;
  ReplyGuard(const ReplyGuard&) = delete;
  ~ReplyGuard() {
    if (!reply) return;
    std::lock_guard guard(reply->lock);
    reply->done = true;
    reply->ready.notify_all();
  }
};
}  // namespace detail

template <class F>
Result<void> MainThread::run_or_post(F&& task, OnceClosed once_closed) {
  if (!is_main_thread()) return post(Task(std::forward<F>(task)));
  if (once_closed == OnceClosed::Fail && closed()) return fail(kLoopClosed);
  task();
  return {};
}

template <class F>
auto MainThread::call(F&& fn) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) {
    if (closed()) return fail(kLoopClosed);
    return detail::run_reporting(fn);
  }
  auto reply = std::make_shared<detail::Reply<R>>();
  auto guard = std::make_shared<detail::ReplyGuard<R>>();
  guard->reply = reply;
  auto posted = post([guard, fn = std::forward<F>(fn)]() mutable {
    auto value = detail::run_reporting(fn);
    auto& r = *guard->reply;
    std::lock_guard g(r.lock);
    r.value.emplace(std::move(value));
  });
  guard.reset();
  if (!posted) return std::unexpected(posted.error());
  std::unique_lock wait(reply->lock);
  reply->ready.wait(wait, [&] { return reply->done; });
  if (!reply->value) return fail(closed() ? kLoopClosed : kReplyLost);
  return std::move(*reply->value);
}

}  // namespace quizora::shell
