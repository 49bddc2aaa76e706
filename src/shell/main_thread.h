#pragma once

// The queue of work for the main thread. Any thread posts; the main loop drains it in posting
// order. `call` runs inline on the main thread and blocks other threads until the answer.
// Once the loop has ended both fail with "the event loop has been closed".

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/error.h"

namespace quizora::shell {

inline constexpr const char* kLoopClosed = "the event loop has been closed";
inline constexpr const char* kReplyLost = "failed to receive message from webview";

class MainThread {
 public:
  using Task = std::function<void()>;

  // `wake` is called after each post so that a sleeping loop looks at the queue.
  explicit MainThread(std::function<void()> wake = {});

  // Makes the calling thread the main thread.
  void bind_current_thread();
  bool is_main_thread() const;

  Result<void> post(Task task);

  // Runs `fn` on the main thread and returns its result.
  template <class F>
  auto call(F&& fn) -> Result<std::invoke_result_t<F>>;

  // Runs queued tasks until the queue is empty; returns how many ran.
  std::size_t drain();
  // Refuses further work; queued tasks are dropped without running.
  void close();
  bool closed() const;

 private:
  mutable std::mutex lock_;
  std::deque<Task> queue_;
  bool closed_ = false;
  std::thread::id main_id_;
  std::function<void()> wake_;
};

namespace detail {
template <class R>
struct Reply {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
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
auto MainThread::call(F&& fn) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) {
    if (closed()) return fail(kLoopClosed);
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto reply = std::make_shared<detail::Reply<R>>();
  auto guard = std::make_shared<detail::ReplyGuard<R>>();
  guard->reply = reply;
  auto posted = post([guard, fn = std::forward<F>(fn)]() mutable {
    auto& r = *guard->reply;
    if constexpr (std::is_void_v<R>) {
      fn();
      std::lock_guard g(r.lock);
      r.value = true;
    } else {
      auto v = fn();
      std::lock_guard g(r.lock);
      r.value.emplace(std::move(v));
    }
  });
  guard.reset();
  if (!posted) return std::unexpected(posted.error());
  std::unique_lock wait(reply->lock);
  reply->ready.wait(wait, [&] { return reply->done; });
  if (!reply->value) return fail(closed() ? kLoopClosed : kReplyLost);
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*reply->value);
  }
}

}  // namespace quizora::shell
