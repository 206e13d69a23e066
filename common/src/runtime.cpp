// Worker pool, growing blocking pool and detached task threads.
#include "quorvane/runtime.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {
namespace {

std::atomic<FailureReporter> g_reporter{nullptr};

void report_to_stderr(std::string_view where, std::string_view description) {
  std::string line;
  line.append(where).append(" failed: ").append(description).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void drop_all(std::deque<detail::Job>& jobs) {
  for (auto& job : jobs) {
    if (job.on_drop) job.on_drop();
  }
  jobs.clear();
}

}  // namespace

std::string describe_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void set_failure_reporter(FailureReporter reporter) { g_reporter.store(reporter); }

namespace {
std::atomic<ThreadStartHook> g_thread_start{nullptr};
void thread_started() {
  if (ThreadStartHook hook = g_thread_start.load()) hook();
}
}  // namespace

void set_thread_start_hook(ThreadStartHook hook) { g_thread_start.store(hook); }

void report_failure(std::string_view where, std::string_view description) {
  FailureReporter reporter = g_reporter.load();
  (reporter != nullptr ? reporter : report_to_stderr)(where, description);
}

// Shared by the pools' threads. A blocking thread keeps it alive through its
// own reference; when it retires it hands its handle to `retired`, and the
// next submit or the shutdown joins it: a shut-down runtime has no thread
// still running its thread-exit code (thread-local destructors, library
// per-thread state) while the process goes on to exit.
struct detail::RuntimePools {
  std::mutex mutex;
  bool shutdown = false;

  std::condition_variable worker_cv;
  std::deque<detail::Job> worker_queue;
  std::vector<std::thread> workers;

  std::condition_variable blocking_cv;
  std::condition_variable blocking_exited_cv;
  std::deque<detail::Job> blocking_queue;
  std::size_t blocking_threads = 0;
  std::list<std::thread> blocking_handles;
  std::vector<std::thread> retired;
  std::size_t blocking_idle = 0;
  std::size_t max_blocking_threads = 0;
  std::int64_t blocking_idle_ms = 0;
};

namespace {

using Pools = detail::RuntimePools;

void run_job(detail::Job& job) {
  job.on_drop = nullptr;
  job.run();
}

void worker_loop(Pools* pools) {
  thread_started();
  for (;;) {
    detail::Job job;
    {
      std::unique_lock lock(pools->mutex);
      pools->worker_cv.wait(lock, [&] { return pools->shutdown || !pools->worker_queue.empty(); });
      if (pools->shutdown) return;
      job = std::move(pools->worker_queue.front());
      pools->worker_queue.pop_front();
    }
    run_job(job);
  }
}

// Takes the next blocking job; false when the thread should retire (idle too
// long or shutting down). Called with the lock held.
bool next_blocking_job(Pools& pools, std::unique_lock<std::mutex>& lock, detail::Job& job) {
  while (pools.blocking_queue.empty()) {
    if (pools.shutdown) return false;
    ++pools.blocking_idle;
    bool woke = pools.blocking_cv.wait_for(lock, std::chrono::milliseconds(pools.blocking_idle_ms),
                                           [&] { return pools.shutdown || !pools.blocking_queue.empty(); });
    --pools.blocking_idle;
    if (!woke) return false;
  }
  if (pools.shutdown) return false;
  job = std::move(pools.blocking_queue.front());
  pools.blocking_queue.pop_front();
  return true;
}

// Joins the threads it holds when it goes out of scope (after the lock it was
// filled under is released).
struct JoinOnExit {
  std::vector<std::thread> threads;
  JoinOnExit() = default;
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;
  ~JoinOnExit() {
    for (auto& thread : threads) thread.join();
  }
};

void blocking_loop(const std::shared_ptr<Pools>& pools, std::list<std::thread>::iterator self) {
  thread_started();
  std::unique_lock lock(pools->mutex);
  for (;;) {
    detail::Job job;
    if (!next_blocking_job(*pools, lock, job)) break;
    lock.unlock();
    run_job(job);
    job = {};
    lock.lock();
  }
  pools->retired.push_back(std::move(*self));
  pools->blocking_handles.erase(self);
  --pools->blocking_threads;
  pools->blocking_exited_cv.notify_all();
}

}  // namespace

Runtime::Runtime(Options options) : pools_(std::make_shared<detail::RuntimePools>()) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  pools_->max_blocking_threads = std::max<std::size_t>(1, options.max_blocking_threads);
  pools_->blocking_idle_ms = options.blocking_idle_ms;
  for (std::size_t i = 0; i < workers; ++i) {
    pools_->workers.emplace_back(worker_loop, pools_.get());
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::deque<detail::Job> dropped;
  JoinOnExit leaving;
  {
    std::unique_lock lock(pools_->mutex);
    pools_->shutdown = true;
    pools_->worker_cv.notify_all();
    pools_->blocking_cv.notify_all();
  }
  for (auto& worker : pools_->workers) {
    if (worker.joinable()) worker.join();
  }
  {
    std::unique_lock lock(pools_->mutex);
    pools_->blocking_exited_cv.wait(lock, [&] { return pools_->blocking_threads == 0; });
    leaving.threads.swap(pools_->retired);
    dropped.swap(pools_->worker_queue);
    for (auto& job : pools_->blocking_queue) dropped.push_back(std::move(job));
    pools_->blocking_queue.clear();
  }
  drop_all(dropped);
}

Runtime& Runtime::global() {
  static Runtime* runtime = new Runtime();  // never destroyed: jobs may run until exit
  return *runtime;
}

void Runtime::spawn(std::move_only_function<void()> fn) {
  detail::Job job;
  job.run = [body = std::move(fn)]() mutable {
    try {
      body();
    } catch (...) {
      report_failure("async job", describe_exception(std::current_exception()));
    }
  };
  submit(std::move(job), /*blocking=*/false);
}

std::size_t Runtime::blocking_thread_count() const {
  std::lock_guard lock(pools_->mutex);
  return pools_->blocking_threads;
}

void Runtime::submit(detail::Job job, bool blocking) {
  JoinOnExit leaving;
  std::unique_lock lock(pools_->mutex);
  leaving.threads.swap(pools_->retired);
  if (pools_->shutdown) {
    lock.unlock();
    if (job.on_drop) job.on_drop();
    return;
  }
  if (!blocking) {
    pools_->worker_queue.push_back(std::move(job));
    pools_->worker_cv.notify_one();
    return;
  }
  pools_->blocking_queue.push_back(std::move(job));
  // Grow only when the idle threads can't take every queued job.
  if (pools_->blocking_queue.size() <= pools_->blocking_idle ||
      pools_->blocking_threads >= pools_->max_blocking_threads) {
    pools_->blocking_cv.notify_one();
    return;
  }
  auto self = pools_->blocking_handles.emplace(pools_->blocking_handles.end());
  try {
    // The new thread takes the lock before it uses `self`, after this assignment.
    *self = std::thread(blocking_loop, pools_, self);
    ++pools_->blocking_threads;
  } catch (const std::system_error&) {
    pools_->blocking_handles.erase(self);
    if (pools_->blocking_threads > 0) return;  // an existing thread takes it later
    detail::Job orphan = std::move(pools_->blocking_queue.back());
    pools_->blocking_queue.pop_back();
    lock.unlock();
    if (orphan.on_drop) orphan.on_drop();
  }
}

Result<void> spawn_task_thread(std::string name, std::move_only_function<void()> fn) {
  try {
    std::thread([name, body = std::move(fn)]() mutable {
      thread_started();
      try {
        body();
      } catch (...) {
        report_failure(name, describe_exception(std::current_exception()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread " + name + ": " + e.what());
  }
  return {};
}

}  // namespace qv
