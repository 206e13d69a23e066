// The run time: one worker pool for asynchronous commands, one blocking pool
// for file, network and media jobs, and detached task threads. Every job and
// thread boundary catches what escapes the job and reports it through the
// failure reporter (wired to the session log and crash log by the program);
// a job with a handle also answers "<prefix><description>" to its waiter.
// Owns threads and queues only; command tables, logging and crash files do not
// belong here.
//
// Usage:
//   auto& rt = qv::Runtime::global();
//   rt.spawn([] { ... });                                   // worker pool
//   auto job = rt.spawn_blocking([] { return read_file(); }); // blocking pool
//   qv::Result<std::string> text = job.wait("Read task failed: ");
//
// Thread rules: every member may be called from any thread, also from inside
// jobs. A job may wait on a blocking job; waiting on a worker-pool job from a
// worker can starve the pool and is not done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvane/result.h"

namespace qv {

// The description of a failed job: the exception's what() text, "unknown
// exception" for anything not derived from std::exception.
std::string describe_exception(const std::exception_ptr& error);

// The description a job answers when the run time dropped it before it ran
// (the run time was shut down): "job was cancelled".
inline constexpr std::string_view kJobCancelledText = "job was cancelled";

// Receives every uncaught exception of a job or detached task thread (a job
// with a handle answers its waiter as well). `where` names the thread or pool
// ("async job", "blocking job", the task thread's name); `description` is from
// describe_exception. Called on the failing thread; must not throw. The
// default (no reporter set) writes one line to standard error.
using FailureReporter = void (*)(std::string_view where, std::string_view description);
void set_failure_reporter(FailureReporter reporter);
void report_failure(std::string_view where, std::string_view description);

// Runs first on every thread the run time starts (pool threads, task
// threads); the program installs its per-thread set-up there (the crash
// capture's own signal stack). Set before the first thread starts.
using ThreadStartHook = void (*)();
void set_thread_start_hook(ThreadStartHook hook);

namespace detail {

template <typename R>
struct IsResult : std::false_type {};
template <typename V>
struct IsResult<Result<V>> : std::true_type {};

// Shared state between a job and its handle.
template <typename T>
struct JobState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<Result<T>> outcome;  // body's value, or its own error text
  std::string failure;               // the job failed by itself: description
};

// One queued unit of work. A job destroyed without having run (pool shut
// down) calls `on_drop` so its waiter learns that it was cancelled.
struct Job {
  std::move_only_function<void()> run;
  std::move_only_function<void()> on_drop;
};

struct RuntimePools;  // queues and threads, private to runtime.cpp

}  // namespace detail

// The handle of a job started with spawn_async or spawn_blocking. A body
// returning Result<U> gives JobHandle<U>: its own error text passes through.
template <typename T>
class JobHandle {
 public:
  explicit JobHandle(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}

  // Blocks until the job ends. Answers the body's value or its own error text
  // unchanged; when the job itself failed (threw, or was cancelled), answers
  // failure_prefix followed by the description. The value is moved out: call
  // it once.
  [[nodiscard]] Result<T> wait(std::string_view failure_prefix = {}) {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done; });
    if (!state_->outcome) return fail(std::string(failure_prefix) + state_->failure);
    return std::move(*state_->outcome);
  }

  // True when the job ended within `timeout_ms`.
  [[nodiscard]] bool wait_for_ms(std::int64_t timeout_ms) {
    std::unique_lock lock(state_->mutex);
    return state_->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->done; });
  }

  [[nodiscard]] bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

 private:
  std::shared_ptr<detail::JobState<T>> state_;
};

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;          // 0: the number of CPUs, at least 2
    std::size_t max_blocking_threads = 512;  // the blocking pool grows on demand up to this
    std::int64_t blocking_idle_ms = 10'000;  // an idle blocking thread ends after this
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  // Lets running jobs finish, drops queued ones (their handles answer
  // kJobCancelledText) and joins every thread.
  ~Runtime();
  // What the destructor does, for the process-wide run time at exit: running
  // jobs finish, queued ones are dropped, every thread is joined; later
  // submissions are dropped at once. Never from a job of this run time.
  void shutdown();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide run time, created at first use and never destroyed.
  static Runtime& global();

  // Fire and forget on the worker pool; an escaping exception is reported.
  void spawn(std::move_only_function<void()> fn);

  // On the worker pool, with a handle.
  template <typename F>
  auto spawn_async(F&& fn) {
    return submit_with_handle(std::forward<F>(fn), /*blocking=*/false);
  }

  // On the blocking pool (file, network, media work), with a handle.
  template <typename F>
  auto spawn_blocking(F&& fn) {
    return submit_with_handle(std::forward<F>(fn), /*blocking=*/true);
  }

  // Threads currently alive in the blocking pool (for tests and diagnostics).
  [[nodiscard]] std::size_t blocking_thread_count() const;

 private:
  template <typename F>
  auto submit_with_handle(F&& fn, bool blocking) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using T = typename std::conditional_t<detail::IsResult<R>::value, R, Result<R>>::value_type;
    auto state = std::make_shared<detail::JobState<T>>();
    detail::Job job;
    job.run = [state, blocking, body = std::forward<F>(fn)]() mutable {
      std::optional<Result<T>> outcome;
      std::string failure;
      try {
        if constexpr (std::is_void_v<R>) {
          body();
          outcome.emplace();
        } else {
          outcome.emplace(body());
        }
      } catch (...) {
        failure = describe_exception(std::current_exception());
        report_failure(blocking ? "blocking job" : "async job", failure);
      }
      finish(*state, std::move(outcome), std::move(failure));
    };
    job.on_drop = [state] { finish<T>(*state, std::nullopt, std::string(kJobCancelledText)); };
    submit(std::move(job), blocking);
    return JobHandle<T>(std::move(state));
  }

  template <typename T>
  static void finish(detail::JobState<T>& state, std::optional<Result<T>> outcome, std::string failure) {
    std::lock_guard lock(state.mutex);
    state.outcome = std::move(outcome);
    state.failure = std::move(failure);
    state.done = true;
    state.done_cv.notify_all();
  }

  void submit(detail::Job job, bool blocking);

  std::shared_ptr<detail::RuntimePools> pools_;
};

// Starts a detached thread running fn. An exception escaping fn is caught at
// the thread's boundary and reported under `name`; only that thread ends.
// Fails with "failed to spawn thread <name>: <reason>" when no thread can be
// made.
[[nodiscard]] Result<void> spawn_task_thread(std::string name, std::move_only_function<void()> fn);

}  // namespace qv
