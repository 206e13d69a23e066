/*
 * Walks the candidate list in steps of the parallelism and collects one timeline per candidate.
 * Before each batch it checks for cancellation, reports progress and records the batch's start in
 * the shared context. A batch then runs either on worker threads or, with a parallelism of 0 or 1,
 * on the calling thread with the next candidate's images prepared ahead. The first error ends the
 * stage without a result.
 */
#include "local_smart_clip/events/event_timeline_stage.h"

#include <algorithm>
#include <memory>

#include "quorvane/os_error.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

// The batch's candidates on one worker thread each; results in candidate order.
Result<std::vector<Json>> localize_batch_in_parallel(const EventTimelineContext& context,
                                                     const std::vector<HighlightCandidate>& candidates,
                                                     std::size_t first, std::size_t last) {
  StageWorkers workers;  // each worker installs the pipeline thread's settings snapshot
  for (std::size_t i = first; i < last; ++i) {
    // Position is passed relative to the batch; together with batch_start it gives the number in
    // the whole list. The captured references stay valid because the workers are joined before
    // this function returns.
    workers.start([&context, &candidates, first, i] { return localize_candidate_events(context, i - first, candidates[i]); });
  }
  return workers.join_all();
}

}  // namespace

Result<Json> localize_event_timelines(const EventTimelineInputs& in) {
  static const std::vector<HighlightCandidate> none;
  const auto& candidates = in.candidates != nullptr ? *in.candidates : none;
  EventTimelineContext context{0,         in.sessions,     in.work_dir / "event-timeline", in.frames, in.transcript,
                               in.endpoint, in.source_video, in.frames_root,               &candidates, in.extract};
  std::error_code ec;
  fs::create_directories(context.stage_folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const std::size_t n = candidates.size();
  // A parallelism of 0 counts as 1; a step of 0 would keep the loop below at the same candidate
  // forever.
  const std::size_t q = std::max<std::size_t>(in.parallelism, 1);
  Json timelines = Json::array();
  std::unique_ptr<FrameImagePrefetch> next;
  for (std::size_t first = 0; first < n; first += q) {
    const std::size_t last = std::min(n, first + q);
    if (in.is_cancelled && in.is_cancelled()) return fail("cancelled");
    if (in.progress != nullptr) {
      // The stage covers 0.59 to 0.75 of the bar. With 10 candidates in batches of 4 it reports
      // 0.59, 0.654 and 0.718, the second as "5-8/10".
      QV_TRY(report_stage_progress(*in.progress, 0.59 + 0.16 * static_cast<double>(first) / static_cast<double>(n),
                                   "Localizing event timelines " + std::to_string(first + 1) + "-" +
                                       std::to_string(last) + "/" + std::to_string(n)));
    }
    // Set before any worker of the batch starts and left alone until they are joined, since they
    // read the context without a lock.
    context.batch_start = first;
    if (in.parallelism > 1) {
      QV_TRY_ASSIGN(const std::vector<Json> batch, localize_batch_in_parallel(context, candidates, first, last));
      for (const auto& timeline : batch) timelines.push_back(timeline);
    } else {
      for (std::size_t i = first; i < last; ++i) {
        // The next candidate's images are made while this one's requests are
        // out (replacing the prefetch waits for this one's).
        next = i + 1 < n ? prefetch_candidate_images(context, i + 1, candidates[i + 1]) : nullptr;
        QV_TRY_ASSIGN(Json timeline, localize_candidate_events(context, i - first, candidates[i]));
        timelines.push_back(std::move(timeline));
      }
    }
  }
  return Json{{"schema_version", kEventTimelineSchema}, {"candidates", std::move(timelines)}};
}

}  // namespace qv::smart_clip
