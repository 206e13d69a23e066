/*
 * Runs jobs on a runtime's async worker and blocking threads and checks what their handles answer,
 * how the blocking pool grows and shrinks, and what shutdown does with running and queued jobs. A
 * body's own error reaches the caller as it stands, while a thrown exception becomes an error text
 * behind the prefix given to wait. Uncaught exceptions also go to a process-wide reporter, which
 * one test replaces with a recorder that fills mutex-guarded globals.
 */
#include "quorvane/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FailureCase {
  const char* name;
  std::function<qv::Result<std::string>(qv::Runtime&)> run;
  qv::Result<std::string> expected;
};

TEST(Runtime, BlockingJobAnswers) {
  qv::Runtime rt({.worker_threads = 2});
  const std::vector<FailureCase> cases = {
      {"value", [](qv::Runtime& r) { return r.spawn_blocking([] { return std::string("done"); }).wait("X failed: "); },
       std::string("done")},
      {"body error passes unchanged",
       [](qv::Runtime& r) {
         return r.spawn_blocking([]() -> qv::Result<std::string> { return qv::fail("Task not found"); })
             .wait("Thumbnail worker failed: ");
       },
       qv::fail("Task not found")},
      {"thrown exception gets the prefix",
       [](qv::Runtime& r) {
         return r.spawn_blocking([]() -> std::string { throw std::runtime_error("disk on fire"); })
             .wait("Delete project task failed: ");
       },
       qv::fail("Delete project task failed: disk on fire")},
      {"non-standard exception",
       [](qv::Runtime& r) { return r.spawn_blocking([]() -> std::string { throw 42; }).wait("Y failed: "); },
       qv::fail("Y failed: unknown exception")},
      {"async job with a handle",
       [](qv::Runtime& r) { return r.spawn_async([] { return std::string("async"); }).wait(); },
       std::string("async")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(rt), c.expected);
  }
}

TEST(Runtime, AsyncJobAwaitsBlockingJob) {
  qv::Runtime rt({.worker_threads = 1});
  // The only worker sits in the inner wait, so the throwing job must run on a blocking thread or
  // nothing would move. The inner error then leaves as the outer body's own, and the outer wait
  // adds no prefix.
  auto outer = rt.spawn_async([&rt]() -> qv::Result<int> {
    return rt.spawn_blocking([]() -> int { throw std::logic_error("bug"); }).wait("Sample Project installation task failed: ");
  });
  EXPECT_EQ(outer.wait().error(), "Sample Project installation task failed: bug");

  auto owned = rt.spawn_blocking([] { return std::make_unique<int>(5); }).wait();  // move-only values
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(**owned, 5);
}

// Jobs that block on each other need one thread each: the blocking pool must
// grow past the first thread instead of queueing them behind one another.
TEST(Runtime, BlockingPoolGrowsOnDemandUpToItsCap) {
  constexpr int kJobs = 6;
  qv::Runtime rt({.worker_threads = 1, .max_blocking_threads = 16});
  // Opens only when all six jobs have arrived. With fewer than six threads the early ones would
  // wait for ever, and the test would hang instead of failing.
  std::latch all_started(kJobs);
  std::vector<qv::JobHandle<int>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(rt.spawn_blocking([&all_started, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(jobs[i].wait(), i);
  EXPECT_GE(rt.blocking_thread_count(), 1u);
  EXPECT_LE(rt.blocking_thread_count(), static_cast<std::size_t>(kJobs));

  qv::Runtime capped({.worker_threads = 1, .max_blocking_threads = 2});
  std::atomic<int> running{0}, peak{0};
  std::vector<qv::JobHandle<void>> many;
  for (int i = 0; i < 8; ++i) {
    many.push_back(capped.spawn_blocking([&] {
      int now = ++running;
      int seen = peak.load();
      // Raises peak to now unless another job has already set it as high; a failed exchange
      // reloads seen, so the comparison is made afresh.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
    }));
  }
  for (auto& j : many) EXPECT_TRUE(j.wait().has_value());
  EXPECT_LE(peak.load(), 2);
}

TEST(Runtime, IdleBlockingThreadsRetire) {
  qv::Runtime rt({.worker_threads = 1, .blocking_idle_ms = 20});
  EXPECT_TRUE(rt.spawn_blocking([] {}).wait().has_value());
  // Polls for about two seconds, a hundred times the 20 ms idle limit, so that a slow machine does
  // not fail the test.
  for (int i = 0; i < 200 && rt.blocking_thread_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rt.blocking_thread_count(), 0u);
  EXPECT_EQ(rt.spawn_blocking([] { return 7; }).wait(), 7);  // and come back
}

// Per-thread state whose destructor takes a while, as a library's per-thread
// state does at thread exit: the shutdown returns only once it has run.
std::atomic<int> g_thread_exits{0};
struct SlowThreadExit {
  ~SlowThreadExit() {
    // The count goes up after the sleep, so a shutdown that returns too early finds it unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_thread_exits.fetch_add(1);
  }
};
// Empty until a job fills it, so only the thread that ran that job counts an exit.
thread_local std::optional<SlowThreadExit> t_slow_exit;

TEST(Runtime, ShutdownReturnsAfterTheBlockingThreadsHaveExited) {
  g_thread_exits = 0;
  for (bool retired_before_shutdown : {false, true}) {
    SCOPED_TRACE(retired_before_shutdown);
    const int before = g_thread_exits.load();
    // 10 ms lets the thread retire by itself first; with a minute it is still idle when shutdown
    // comes and has to be ended there.
    qv::Runtime rt({.worker_threads = 1, .blocking_idle_ms = retired_before_shutdown ? 10 : 60'000});
    EXPECT_TRUE(rt.spawn_blocking([] { t_slow_exit.emplace(); }).wait().has_value());
    if (retired_before_shutdown) {
      for (int i = 0; i < 200 && rt.blocking_thread_count() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    rt.shutdown();
    EXPECT_EQ(g_thread_exits.load(), before + 1);
  }
}

TEST(Runtime, QueuedJobsOfAShutDownRuntimeAnswerCancelled) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Lives outside the block so that the handle can be asked after its runtime is gone.
  std::optional<qv::JobHandle<int>> queued;
  std::thread releaser;
  {
    qv::Runtime rt({.worker_threads = 1, .max_blocking_threads = 1});
    // Holds the pool's one thread until the gate opens, so the next job has to stay queued.
    auto first = rt.spawn_blocking([gate] {
      gate.wait();
      return 1;
    });
    queued.emplace(rt.spawn_blocking([] { return 2; }));
    // The gate must be opened from another thread, as this one will be in the runtime's
    // destructor, waiting for the first job. The 20 ms give the destructor time to begin before
    // the pool's thread comes free.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }  // destructor: the running job ends, the queued one is dropped
  releaser.join();
  EXPECT_EQ(queued->wait("Z failed: ").error(), "Z failed: job was cancelled");
}

std::mutex g_reports_mutex;
std::condition_variable g_reported;
std::vector<std::string> g_reports;

void record_report(std::string_view where, std::string_view description) {
  std::lock_guard lock(g_reports_mutex);
  g_reports.push_back(std::string(where) + "|" + std::string(description));
  g_reported.notify_all();
}

TEST(Runtime, UncaughtFailuresAreReported) {
  qv::set_failure_reporter(record_report);
  {
    qv::Runtime rt({.worker_threads = 1});
    std::promise<void> after;
    rt.spawn([] { throw std::runtime_error("async boom"); });
    rt.spawn([&after] { after.set_value(); });  // the worker survived the throw
    after.get_future().wait();
    EXPECT_FALSE(rt.spawn_blocking([]() -> int { throw std::runtime_error("blocking boom"); }).wait());
  }
  std::promise<void> thread_done;
  ASSERT_TRUE(qv::spawn_task_thread("task-job", [&thread_done] {
                // Its destructor runs as the exception leaves the body, so the wait below ends
                // only after the throw.
                struct Signal {
                  std::promise<void>* p;
                  ~Signal() { p->set_value(); }
                } s{&thread_done};
                throw std::runtime_error("task boom");
              }).has_value());
  thread_done.get_future().wait();
  // The task thread reports after its unwinding has signalled; on a loaded
  // machine that can take a while, so wait for the report itself.
  std::unique_lock lock(g_reports_mutex);
  g_reported.wait_for(lock, std::chrono::seconds(60), [] { return g_reports.size() >= 3; });
  lock.unlock();
  // Called with the mutex free, so that a record_report still running on another thread can
  // finish.
  qv::set_failure_reporter(nullptr);
  lock.lock();
  // The order is fixed: the one worker has met the async throw before the blocking job is spawned,
  // and the runtime is destroyed before the task thread starts.
  EXPECT_EQ(g_reports, (std::vector<std::string>{"async job|async boom", "blocking job|blocking boom",
                                                 "task-job|task boom"}));
}

}  // namespace
