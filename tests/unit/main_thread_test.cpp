/*
 * Drives a MainThread from the thread that turns GLib's default main context and from helper
 * threads, and checks how posted tasks and calls travel between them. A post queues its task for
 * the loop, while a call runs in place on the bound thread and elsewhere waits for its answer.
 * Closing fails both and releases a caller that is already waiting. The tasks need the context to
 * be turned, which turn_until does by blocking iterations, so each condition it waits on has to be
 * met by a dispatched source. LogCapture collects the records that failing tasks and off-thread
 * calls leave.
 */
#include "shell/main_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quizora::shell {
namespace {

// Keeps the messages of the log records written while it lives.
class LogCapture {
 public:
  // The output holds a pointer to this object, so the object must stay where it was built; the
  // mutex member already rules out copying and moving it.
  LogCapture() {
    platform::set_log_output([this](const platform::LogRecord& r) {
      std::lock_guard guard(lock_);
      messages_.emplace_back(r.message);
    });
  }
  // The output is replaced before the members go, so a record written later does not reach a
  // destroyed lock or vector.
  ~LogCapture() { platform::set_log_output({}); }
  std::vector<std::string> messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> messages_;
};

// Turns the default main context until `done` holds.
template <class Done>
void turn_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Order is promised only among the posts of one thread: the four threads may interleave freely,
// but each one's 0 to 499 must come out ascending.
TEST(MainThread, RunsPostedWorkInPostingOrderPerThread) {
  MainThread main;
  std::vector<std::pair<int, int>> seen;
  std::mutex seen_lock;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(main.post([&, t, i] {
          std::lock_guard g(seen_lock);
          seen.emplace_back(t, i);
        }));
      }
    });
  }
  // All 2000 posts finish before the loop turns once, so post may not wait for its task to run.
  for (auto& p : posters) p.join();
  turn_until([&] { return seen.size() == 2000; });
  std::vector<int> next(4, 0);
  // next[t] is the number expected from thread t: its first entry must be 0, its second 1, and a
  // lost, repeated or swapped task breaks the match.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MainThread, CallRunsInlineOnTheMainThreadAndWaitsElsewhere) {
  MainThread main;
  EXPECT_EQ(main.call([] { return 7; }).value(), 7);

  // A loop on another thread, asleep until the call's post wakes it.
  std::atomic<bool> bound = false, stop = false;
  std::thread loop([&] {
    main.bind_current_thread();
    // Raised only after binding; a call made earlier would find the test thread still bound and
    // run inline.
    bound = true;
    while (!stop) g_main_context_iteration(nullptr, TRUE);
  });
  while (!bound) std::this_thread::yield();
  auto on_loop = main.call([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(on_loop) << on_loop.error().message;
  EXPECT_EQ(*on_loop, loop.get_id());
  // The flag is set by a posted task because the loop sleeps in a blocking iteration; a plain
  // store from here would not wake it.
  ASSERT_TRUE(main.post([&] { stop = true; }));
  loop.join();
  // The loop thread has ended, so the role returns to the thread running the test.
  main.bind_current_thread();
}

TEST(MainThread, FailsOnceTheLoopHasClosed) {
  MainThread main;
  int ran = 0;
  ASSERT_TRUE(main.post([&] { ++ran; }));
  main.close();
  // The task queued before close is dropped, not run late: drain finds nothing and ran stays 0.
  EXPECT_EQ(main.drain(), 0u);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(main.post([] {}).error().message, "the event loop has been closed");
  EXPECT_EQ(main.call([] { return 1; }).error().message, "the event loop has been closed");
}

TEST(MainThread, AWaitingCallerWakesWhenTheLoopClosesUnderIt) {
  MainThread main;
  // The outer optional tells a call that never returned from one that returned an error.
  std::optional<Result<int>> answer;
  std::thread caller([&] { answer = main.call([] { return 1; }); });
  // Once the call is queued, the loop closes and drops it unrun.
  while (!g_main_context_pending(nullptr)) std::this_thread::yield();
  main.close();
  caller.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "the event loop has been closed");
}

// A loop nested in the main loop (a modal dialog's, one a task turns) runs the queue as the main
// loop would: the tasks queued behind the one that nests, then those posted while it runs, in
// posting order; the end of each batch comes after its tasks.
TEST(MainThread, NestedLoopsRunPostedWorkInOrder) {
  for (const char* nest_from : {"a task of the queue", "another source"}) {
    SCOPED_TRACE(nest_from);
    std::vector<std::string> seen;
    // The hook writes into the same list as the tasks, so the position of each batch's end can be
    // compared with theirs.
    MainThread main([&] { seen.push_back("end of batch"); });
    GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
    std::thread poster;
    bool ended = false;
    auto nest = [&] {
      seen.push_back("nested loop starts");
      // Posted from another thread while the nested loop runs; the last one ends it.
      poster = std::thread([&] {
        for (int i = 3; i <= 50; ++i) {
          ASSERT_TRUE(main.post([&, i] {
            seen.push_back(std::to_string(i));
            if (i == 50) g_main_loop_quit(nested);
          }));
        }
      });
      // Should the queue stall, the case fails instead of hanging.
      guint deadline = g_timeout_add_seconds(
          30,
          +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            // The source stays attached after firing, so the g_source_remove below still finds its
            // id.
            return G_SOURCE_CONTINUE;
          },
          nested);
      g_main_loop_run(nested);
      g_source_remove(deadline);
      seen.push_back("nested loop ends");
      ended = true;
    };
    bool from_task = std::string_view(nest_from) == "a task of the queue";
    GSource* idle = nullptr;
    if (from_task) {
      ASSERT_TRUE(main.post(nest));
    } else {
      idle = g_idle_source_new();
      g_source_set_priority(idle, G_PRIORITY_HIGH);  // ahead of the queue, as input is
      g_source_set_callback(
          idle,
          +[](gpointer data) -> gboolean {
            (*static_cast<decltype(nest)*>(data))();
            return G_SOURCE_REMOVE;
          },
          &nest, nullptr);
      g_source_attach(idle, nullptr);
    }
    // Nothing turns the loop before turn_until, so 1 and 2 are queued before nest can start the
    // poster; that is why its numbers begin at 3.
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(main.post([&, i] { seen.push_back(std::to_string(i)); }));
    }
    turn_until([&] { return ended; });
    poster.join();
    g_main_loop_unref(nested);
    if (idle) g_source_unref(idle);
    turn_until([&] { return !g_main_context_pending(nullptr); });

    // The numbered tasks, in order, all of them inside the nested loop.
    std::vector<std::string> numbers;
    for (const auto& s : seen) {
      if (std::isdigit(static_cast<unsigned char>(s[0]))) numbers.push_back(s);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(numbers, expected);
    // Gives the index of the first match, or seen.size() when the text is absent.
    auto at = [&](const std::string& what) {
      return std::find(seen.begin(), seen.end(), what) - seen.begin();
    };
    EXPECT_LT(at("nested loop starts"), at("1"));
    EXPECT_GT(at("nested loop ends"), at("50"));
    // Quitting from task 50 does not cut its batch short: the hook still runs, and before the
    // nested loop returns.
    EXPECT_EQ(seen[at("50") + 1], "end of batch");
  }
}

TEST(MainThread, AThrowingTaskIsReportedAndTheNextOneRuns) {
  LogCapture log;
  MainThread main;
  std::vector<int> ran;
  ASSERT_TRUE(main.post([] { throw std::runtime_error("broken task"); }));
  ASSERT_TRUE(main.post([&] { ran.push_back(1); }));
  ASSERT_TRUE(main.post([] { throw 7; }));
  ASSERT_TRUE(main.post([&] { ran.push_back(2); }));
  // The second push comes from the last task posted, so by then both throwing tasks have run and
  // been logged.
  turn_until([&] { return ran.size() == 2; });
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"a main-thread task failed: broken task",
                                      "a main-thread task failed: unknown exception"}));
}

TEST(MainThread, AThrowingCallIsAnsweredWithItsText) {
  LogCapture log;
  MainThread main;
  // The return type is spelled out because a lambda that only throws would deduce void, and this
  // call is to answer with an int.
  auto inline_answer = main.call([]() -> int { throw std::runtime_error("broken inline"); });
  ASSERT_FALSE(inline_answer);
  EXPECT_EQ(inline_answer.error().message, "broken inline");

  std::optional<Result<void>> posted_answer;
  bool called = false;
  std::thread caller([&] {
    posted_answer = main.call([&] {
      // Set before the throw, so the loop stops turning even though the task never completes; the
      // join then waits for the answer.
      called = true;
      throw std::invalid_argument("broken posted");
    });
  });
  turn_until([&] { return called; });
  caller.join();
  ASSERT_FALSE(*posted_answer);
  EXPECT_EQ(posted_answer->error().message, "broken posted");
  // A failed call is both logged and answered, whether it ran inline or through the queue.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"a main-thread call failed: broken inline",
                                                      "a main-thread call failed: broken posted"}));
}

TEST(MainThread, AssertMainThreadCatchesOtherThreads) {
  MainThread main;
  main.bind_current_thread();
  auto off_main = [] { std::thread([] { assert_main_thread("Shell::focus_window"); }).join(); };
  LogCapture log;
  assert_main_thread("Shell::focus_window");
  EXPECT_TRUE(log.messages().empty());
  if constexpr (kMainThreadChecksFatal) {
    // The threadsafe style runs the test binary anew for the death check instead of continuing in
    // a bare fork, which matters in a process that has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(off_main(), "Shell::focus_window was called off the main thread");
  } else {
    off_main();
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Shell::focus_window was called off the main thread"}));
  }
}

}  // namespace
}  // namespace quizora::shell
