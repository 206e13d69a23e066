// Analysis frames, calling thread: checks, the worker decision, the jobs, the
// progress polling and the joined results.
#include "analysis_frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core_base.h"
#include "hw_decode.h"
#include "video_decoder.h"

namespace qvcore {

namespace {

constexpr const char* kOp = "extract_analysis_frames";
// Caps both the processor limit and the memory limit in choose_frame_workers, so plan_jobs is
// never asked for more than five ranges.
constexpr int kMaxWorkers = 5;
constexpr int kMaxDecoderThreads = 16;
constexpr int kMaxSplitDecoderThreads = 1;
constexpr double kParallelMinSec = 300.0;
constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint64_t kGiB = 1ULL << 30;
constexpr auto kPollPeriod = std::chrono::milliseconds(200);

// The container's duration, in AV_TIME_BASE units, wins over the stream's, which is in the
// stream's own time base. An unset duration is negative in FFmpeg and fails both tests. The answer
// 0.0 means unknown: extract_frames then keeps one unbounded job and no progress fractions are
// reported.
double source_duration(const VideoSource& src) {
  const AVFormatContext* in = src.input.get();
  if (in->duration > 0) return static_cast<double>(in->duration) / AV_TIME_BASE;
  const AVStream* st = src.stream();
  if (st->duration >= 1) return static_cast<double>(st->duration) * av_q2d(st->time_base);
  return 0.0;
}

// The processors shared out among the jobs' decoders: a long key-frame
// interval at a high bitrate is mostly decoding, which frame threads spread.
int threads_per_decoder(size_t jobs) {
  uint32_t cpus = probe_system_memory().logical_cpus;
  // hardware_concurrency may itself answer 0, hence the floor of one.
  if (cpus == 0) cpus = std::max(1U, std::thread::hardware_concurrency());
  // Split jobs already decode side by side; more threads each would mostly add
  // pictures held in memory (the CLI's peak stays the bound).
  const int limit = jobs > 1 ? kMaxSplitDecoderThreads : kMaxDecoderThreads;
  // With 16 processors, one job gets 16 threads, while two jobs get 16 / 2 = 8, cut to 1 by the
  // split limit. More jobs than processors divide to 0, which the clamp raises to 1.
  return std::clamp(static_cast<int>(cpus / std::max<size_t>(jobs, 1)), 1, limit);
}

// Cuts the indices 0..targets into contiguous half-open ranges of equal size, the last one
// possibly shorter. The chunk is rounded up, so fewer jobs than workers may come out: 7 targets
// for 5 workers give chunks of 2 and the ranges 0-2, 2-4, 4-6 and 6-7.
std::vector<FrameJob> plan_jobs(const FrameJob& base, int64_t targets, int workers) {
  int64_t count = std::max<int64_t>(1, targets < workers ? targets : workers);
  int64_t chunk = (targets + count - 1) / count;
  std::vector<FrameJob> jobs;
  for (int64_t i = 0; i < count; ++i) {
    FrameJob job = base;
    job.first_index = chunk * i;
    job.end_index = std::min(chunk * i + chunk, targets);
    // In that example the fifth range would start at 8 and end at 7; it is dropped here.
    if (job.first_index < job.end_index) jobs.push_back(job);
  }
  // Filled in after the loop, because the number of jobs is known only once empty ranges are gone.
  for (FrameJob& job : jobs) job.decoders = static_cast<int>(jobs.size());
  return jobs;
}

// Starts one thread per job and polls progress until all have finished; the
// last job to end wakes the poll, so the step ends with its work.
void run_jobs(const std::vector<FrameJob>& jobs, std::vector<FrameJobResult>& results, int64_t targets,
              qv_progress_callback progress, void* user) {
  std::atomic<int64_t> finished{0};
  std::mutex ended_lock;
  std::condition_variable ended;
  std::vector<std::thread> threads;
  try {
    for (size_t i = 0; i < jobs.size(); ++i) {
      // The index is copied since the loop variable moves on. Everything else is captured by
      // reference, so no path may leave this function before the threads are joined.
      threads.emplace_back([&, i] {
        analysis_frame_worker(jobs[i], results[i], finished);
        // Taken after the count moved: the poll either sees it or is woken.
        { const std::lock_guard hold(ended_lock); }
        ended.notify_all();
      });
    }
  } catch (...) {
    // Destroying a joinable std::thread terminates the process, so the threads already started are
    // waited for before the exception goes on.
    for (auto& t : threads) t.join();
    throw;  // the guarded wrapper answers -100 with the text
  }
  int64_t last_reported = -1;
  const auto all_ended = [&] { return finished.load() >= static_cast<int64_t>(threads.size()); };
  while (!all_ended()) {
    auto round_start = std::chrono::steady_clock::now();
    if (targets > 0 && progress != nullptr) {
      // All jobs point at the same counter, so the first job's pointer gives the total over all of
      // them.
      int64_t done = std::min(jobs.front().written->load(), targets);
      if (done != last_reported) {
        last_reported = done;
        // Held below 1.0, which extract_frames reports itself once the results are joined and
        // found free of errors.
        double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(targets), 0.0, 0.99);
        report_progress(progress, user, fraction, "extracting analysis frames");
      }
    }
    // Locked only after the progress callback has returned, so a slow callback does not hold up
    // workers that are ending.
    std::unique_lock hold(ended_lock);
    // The period counts from the start of the round, so time spent in the callback is part of the
    // 200 ms.
    ended.wait_until(hold, round_start + kPollPeriod, all_ended);
  }
  // A full count does not mean the threads are gone: they still lock and notify through this
  // function's locals. The join also makes the results ready to read.
  for (auto& t : threads) t.join();
}

int extract_frames(const char* input, const char* output_dir, double interval, int height, int hardware,
                   const int* cancel, qv_progress_callback progress, void* user, const char* derived_dir,
                   int* frame_count) {
  if (input == nullptr || output_dir == nullptr || frame_count == nullptr) {
    return native_fail(-1, kOp, "missing paths or output count");
  }
  *frame_count = 0;
  // NaN would pass the comparison with 0, so finiteness is tested as well.
  if (!std::isfinite(interval) || interval <= 0) return native_fail(-2, kOp, "invalid frame interval");
  if (!file_exists_utf8(input)) return native_fail(-3, kOp, "input not found");
  if (!create_directories_utf8(output_dir)) return native_fail(-9, kOp, "cannot create analysis frame directory");
  if (derived_dir != nullptr && !create_directories_utf8(derived_dir)) {
    return native_fail(-9, kOp, "cannot create derived frame directory");
  }

  VideoSource probe;
  if (SourceError e = open_video_source(input, probe); e.status != 0) return native_fail(e.status, kOp, e.message);
  HwDecodeState probe_hw;
  // Tried only on request. The outcome feeds the worker decision alone; the jobs' own hardware
  // flag follows the request, not this probe.
  bool hw_probe_active = hardware != 0 && attach_hardware_decoder(probe.codec.get(), probe.decoder, probe_hw,
                                                                    "analysis_frames_hw_decode");
  double duration = source_duration(probe);

  std::atomic<int64_t> written{0};
  FrameJob base;
  // Stored as a bare pointer, like the cancel flag and the counter below. They stay valid for the
  // workers because run_jobs joins every thread before returning.
  base.input = input;
  base.output_dir = output_dir;
  if (derived_dir != nullptr) base.derived_dir = derived_dir;
  base.interval_sec = interval;
  base.frame_height = height;
  base.hardware = hardware != 0;
  base.cancel = cancel;
  base.written = &written;
  std::vector<FrameJob> jobs{base};
  int64_t targets = 0;
  if (std::isfinite(duration) && duration > 0) {
    // Index 0 counts too: 10 s at an interval of 3 s gives floor(3.33) + 1 = 4 targets, indices 0
    // to 3.
    targets = std::max<int64_t>(1, static_cast<int64_t>(std::floor(duration / interval)) + 1);
    const AVCodecParameters* par = probe.stream()->codecpar;
    int workers = choose_frame_workers(duration, par->width, par->height, hardware != 0, hw_probe_active,
                                       query_device_gpu_memory(probe_hw.render_node), probe_system_memory());
    jobs = plan_jobs(base, targets, workers);
  }
  const int threads = threads_per_decoder(jobs.size());
  for (FrameJob& job : jobs) job.decoder_threads = threads;
  // Sized before the threads start, as each one holds a reference to its own element.
  std::vector<FrameJobResult> results(jobs.size());
  run_jobs(jobs, results, targets, progress, user);

  int total = 0;
  int hw_jobs = 0;
  long long skipped = 0;
  for (const FrameJobResult& r : results) {
    // Results are read in index order, so the earliest range that failed decides the status. A
    // cancelled job's -203 is passed on without another native_fail call.
    if (r.status == -203) return -203;
    if (r.status != 0) return native_fail(r.status, kOp, r.message.empty() ? "analysis frame segment failed" : r.message);
    total += r.frames;
    hw_jobs += r.hardware_used ? 1 : 0;
    skipped += r.skipped_packets;
  }
  char line[160];
  std::snprintf(line, sizeof line, "frames=%d workers=%llu hardware_workers=%d skipped_packets=%lld", total,
                static_cast<unsigned long long>(jobs.size()), hw_jobs, skipped);
  native_log("analysis_frames_complete", line);
  report_progress(progress, user, 1.0, "analysis frames extracted");
  *frame_count = total;
  if (total <= 0) return native_fail(-7, kOp, "no decodable analysis frames");
  return 0;
}

}  // namespace

int choose_frame_workers(double duration_sec, int width, int height, bool hw_requested, bool hw_probe_active,
                         const AdapterProbe& device_memory, const SystemMemoryProbe& memory) {
  if (duration_sec < kParallelMinSec) return 1;
  uint32_t cpus = memory.logical_cpus;
  // One processor is set aside and the rest halved: 8 give 3 workers, 12 give 5, and 2 give 0,
  // raised to 1.
  int cpu_limit = std::clamp(cpus > 1 ? static_cast<int>((cpus - 1) / 2) : 1, 1, kMaxWorkers);
  // Sizes below 1 are lifted before the unsigned cast, which would turn a negative one into a huge
  // number. For 1920x1080 this is about 47 MiB, so the 256 MiB floor below sets the budget.
  uint64_t per_worker = static_cast<uint64_t>(std::max(width, 1)) * static_cast<uint64_t>(std::max(height, 1)) * 24;
  uint64_t budget = std::max(per_worker + 64 * kMiB, 256 * kMiB);
  int memory_limit = kMaxWorkers;
  uint64_t reserve = 0;
  if (memory.memory_known) {
    // With 16 GiB in total the reserve is 3.2 GiB; 4 GiB available then leave about 819 MiB,
    // enough for 3 workers at 256 MiB each.
    reserve = std::max(memory.total_bytes / 5, kGiB);
    // The subtraction is unsigned and would wrap, so a shortage counts as 0 and still yields one
    // worker.
    uint64_t usable = memory.available_bytes > reserve ? memory.available_bytes - reserve : 0;
    memory_limit = static_cast<int>(std::clamp<uint64_t>(usable / budget, 1, kMaxWorkers));
  }
  int workers = std::min(cpu_limit, memory_limit);
  bool gpu_guard = false;
  if (hw_probe_active && device_memory.memory_known &&
      device_memory.budget_bytes - device_memory.usage_bytes < std::max(per_worker, 256 * kMiB)) {
    // Overrides both limits outright instead of scaling the count down.
    workers = 1;
    gpu_guard = true;
  }
  workers = std::clamp(workers, 1, kMaxWorkers);
  char line[512];
  std::snprintf(line, sizeof line,
                "duration_sec=%.1f workers=%d logical_cpus=%u available_mb=%llu reserve_mb=%llu "
                "worker_budget_mb=%llu hw_requested=%d hw_probe_active=%d gpu_guard=%d",
                duration_sec, workers, cpus, static_cast<unsigned long long>(memory.available_bytes >> 20),
                static_cast<unsigned long long>(reserve >> 20), static_cast<unsigned long long>(budget >> 20),
                hw_requested ? 1 : 0, hw_probe_active ? 1 : 0, gpu_guard ? 1 : 0);
  native_log("analysis_frames_parallel", line);
  return workers;
}

}  // namespace qvcore

extern "C" QV_EXPORT int qv_extract_analysis_frames(const char* input_path, const char* output_dir,
                                                    double interval_sec, int frame_height, int hardware_decode,
                                                    const int* cancel, qv_progress_callback progress, void* user,
                                                    int* frame_count) {
  return qvcore::run_guarded_export("extract_analysis_frames", [&] {
    return qvcore::extract_frames(input_path, output_dir, interval_sec, frame_height, hardware_decode, cancel,
                                  progress, user, nullptr, frame_count);
  });
}

extern "C" QV_EXPORT int qv_extract_analysis_frames_with_derived(const char* input_path, const char* output_dir,
                                                                 double interval_sec, int frame_height,
                                                                 int hardware_decode, const int* cancel,
                                                                 qv_progress_callback progress, void* user,
                                                                 const char* derived_dir, int* frame_count) {
  return qvcore::run_guarded_export("extract_analysis_frames", [&] {
    // Refused here because extract_frames takes a null folder to mean that no derived images are
    // wanted.
    if (derived_dir == nullptr) {
      // extract_frames, which otherwise zeroes the count, is not reached on this path.
      if (frame_count != nullptr) *frame_count = 0;
      return qvcore::native_fail(-1, "extract_analysis_frames", "missing paths or output count");
    }
    return qvcore::extract_frames(input_path, output_dir, interval_sec, frame_height, hardware_decode, cancel,
                                  progress, user, derived_dir, frame_count);
  });
}
