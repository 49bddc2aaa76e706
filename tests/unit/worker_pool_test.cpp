#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace quizora::platform {
namespace {

// A job that throws is reported in one record, a job that answers a call gets the failure text
// to answer with, and the pool's one thread goes on with the next job.
TEST(WorkerPool, AThrowingJobIsReportedAnsweredAndTheNextOneRuns) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  };
  set_log_output([&](const LogRecord& r) { note("record: " + std::string(r.message)); });
  {
    WorkerPool pool(1);
    pool.submit([] { throw std::runtime_error("broken job"); },
                [&](std::string text) { note("answered: " + text); });
    pool.submit([] { throw 7; });
    pool.submit([&] { note("next job ran"); });
    std::unique_lock wait(lock);
    changed.wait(wait, [&] { return events.size() == 4; });
  }
  set_log_output({});
  EXPECT_EQ(events, (std::vector<std::string>{
                        "record: a worker job failed: broken job",
                        "answered: broken job",
                        "record: a worker job failed: unknown exception",
                        "next job ran",
                    }));
}

// Closing lets what is queued run and waits for it; a job submitted later, also by a job still
// running then, is refused through its failure answer and never runs.
TEST(WorkerPool, ClosingRunsTheQueueAndRefusesLaterJobs) {
  std::mutex lock;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
  };
  WorkerPool pool(1);
  pool.submit([&] {
    while (!pool.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.submit([&] { note("late job ran"); }, [&](std::string text) { note("late: " + text); });
  });
  pool.submit([&] { note("queued job ran"); });
  pool.close("the event loop has been closed");
  pool.submit([&] { note("after close ran"); }, [&](std::string text) { note("after: " + text); });
  EXPECT_EQ(events, (std::vector<std::string>{
                        "late: the event loop has been closed",
                        "queued job ran",
                        "after: the event loop has been closed",
                    }));
}

}  // namespace
}  // namespace quizora::platform
