#include "shell/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quizora::shell {
namespace {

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
  for (auto& p : posters) p.join();
  EXPECT_EQ(main.drain(), 2000u);
  std::vector<int> next(4, 0);
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MainThread, CallRunsInlineOnTheMainThreadAndWaitsElsewhere) {
  std::atomic<int> wakes = 0;
  MainThread main([&] { ++wakes; });
  EXPECT_EQ(main.call([] { return 7; }).value(), 7);
  EXPECT_EQ(wakes, 0);

  std::atomic<bool> stop = false;
  std::thread loop([&] {
    main.bind_current_thread();
    while (!stop) {
      main.drain();
      std::this_thread::yield();
    }
  });
  while (main.is_main_thread()) std::this_thread::yield();
  auto on_loop = main.call([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(on_loop) << on_loop.error().message;
  EXPECT_EQ(*on_loop, loop.get_id());
  EXPECT_GT(wakes, 0);
  stop = true;
  loop.join();
}

TEST(MainThread, FailsOnceTheLoopHasClosed) {
  MainThread main;
  int ran = 0;
  ASSERT_TRUE(main.post([&] { ++ran; }));
  main.close();
  EXPECT_EQ(main.drain(), 0u);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(main.post([] {}).error().message, "the event loop has been closed");
  EXPECT_EQ(main.call([] { return 1; }).error().message, "the event loop has been closed");
}

TEST(MainThread, AWaitingCallerWakesWhenTheLoopClosesUnderIt) {
  std::atomic<bool> posted = false;
  MainThread main([&] { posted = true; });
  std::optional<Result<int>> answer;
  std::thread caller([&] { answer = main.call([] { return 1; }); });
  while (!posted) std::this_thread::yield();
  main.close();  // drops the queued call unrun
  caller.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "the event loop has been closed");
}

}  // namespace
}  // namespace quizora::shell
