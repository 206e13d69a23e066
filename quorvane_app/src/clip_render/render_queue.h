// The clip render queue: every clip's render state, the first-in-first-out
// list of pending renders with one active slot, and clip-render-queue.json,
// the only store of render states across runs (rewritten whole and
// atomically after every change, under the queue's lock; a render's failure
// lands also on a full disk, see task_store/reserved_file.h).
//
// Owns: the state records and their JSON forms, the queue file and its
// loader, the state transitions. Does not belong here: how a clip is
// rendered (render_worker.h), what the commands check (render_commands.h),
// sending events (callers send the states these operations return).
//
// Locks: one poisoning lock over pending, active and the state map, held
// from an operation's first read to its file write. A lock left by a failed
// holder makes every operation throw PoisonedError("clip render queue
// poisoned"), except remove_project_clip_renders, which answers
// "poisoned lock: another task failed inside".
//
// Thread rules: one queue per process, shared by reference count; every
// member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_files/services.h"
#include "quorvane/poison_lock.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "task_store/reserved_file.h"

namespace qv::render {

using project_files::ClipRenderState;

inline constexpr std::string_view kQueuePoisoned = "clip render queue poisoned";
inline constexpr std::string_view kWaitForActiveRender =
    "Wait for the active clip render to finish before deleting this project";
inline constexpr std::string_view kMasterMissing = "Rendered master is missing; render the clip again";
inline constexpr std::string_view kQueueFileName = "clip-render-queue.json";
inline constexpr std::string_view kRenderStateEvent = "clip-render-state";

struct ClipRenderJob {
  std::string local_id;
  std::string clip_id;
  bool operator==(const ClipRenderJob&) const = default;
};

// The queue file's record.
struct PersistedQueue {
  std::vector<ClipRenderState> items;
};

// UTC as YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff]+00:00, the fewest
// fraction digits that show the time exactly, none for whole seconds.
[[nodiscard]] std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The compact form of one state: the event payload and the listing element.
[[nodiscard]] std::string render_state_json(const ClipRenderState& state);
// A JSON array of states in the compact form.
[[nodiscard]] std::string render_states_json(const std::vector<ClipRenderState>& states);

// The file content for these states (sorted here by localId, then clipId).
[[nodiscard]] std::string queue_file_text(std::vector<ClipRenderState> states);

class ClipRenderQueue final : public project_files::ClipRenderQueue {
 public:
  // Reads `path` (never fails). A missing file gives an empty queue. A file
  // that cannot be read or parsed as a whole, or that holds items the
  // reader refuses, is moved aside to "<name>.corrupt" (an earlier one moves
  // on to ".corrupt.<n>") with one warning line, and the readable items are
  // kept, so no state is lost by the next rewrite. "queued" and "rendering"
  // items come back "queued" (progress 0, no error) and pending, in file
  // order. Nothing is written.
  [[nodiscard]] static std::shared_ptr<ClipRenderQueue> load(std::filesystem::path path);

  [[nodiscard]] const std::filesystem::path& file_path() const { return path_; }

  struct Taken {
    ClipRenderJob job;
    ClipRenderState state;
  };

  ClipRenderState enqueue_clip_render(std::string_view local_id, std::string_view clip_id,
                                      std::string_view output_path);
  [[nodiscard]] std::optional<Taken> take_next_clip_render();
  ClipRenderState set_clip_render_state(std::string_view local_id, std::string_view clip_id,
                                        std::string_view status, double progress,
                                        std::optional<std::string> output_path,
                                        std::optional<std::string> error) override;
  // The active render's progress: only while the clip is in the active slot
  // and "rendering", and only upward; the state then, none when nothing
  // changed. The active slot stays as it is.
  std::optional<ClipRenderState> set_active_render_progress(std::string_view local_id, std::string_view clip_id,
                                                            double progress);
  struct MarkedReady {
    ClipRenderState state;
    bool changed = false;
  };
  MarkedReady mark_clip_render_ready(std::string_view local_id, std::string_view clip_id,
                                     std::string_view output_path);
  std::optional<ClipRenderState> mark_clip_render_stale(std::string_view local_id,
                                                        std::string_view clip_id) override;
  [[nodiscard]] Result<void> remove_project_clip_renders(std::string_view local_id);
  [[nodiscard]] bool is_project_rendering(std::string_view local_id);
  void verify_rendered_masters(std::optional<std::string_view> local_id);
  std::vector<ClipRenderState> get_clip_render_states(std::string_view local_id) override;
  std::vector<ClipRenderState> get_all_clip_render_states();

  // Render jobs of the worker chain that have not ended yet; the worker
  // counts them so a headless caller can wait for the chain to finish.
  std::atomic<int>& running_jobs() { return running_jobs_; }
  [[nodiscard]] bool idle() const;

 private:
  struct Data {
    std::deque<ClipRenderJob> pending;
    std::optional<ClipRenderJob> active;
    std::map<std::string, ClipRenderState> states;  // key: localId NUL clipId
  };

  explicit ClipRenderQueue(std::filesystem::path path, Data data);
  // Under the data lock; false (with a warning line) when the file was not written.
  bool persist(const Data& data, app::RecordKind kind = app::RecordKind::ordinary) const;

  const std::filesystem::path path_;
  PoisonLock<Data> data_;
  // The file text of the last persist: its capacity is kept for the next.
  mutable std::string text_;
  std::atomic<int> running_jobs_{0};
  // Last: its retry thread persists through the members above.
  mutable app::ReservedFile file_;
};

// Rewrites `path` with the states (atomic replace: unique temporary
// sibling, fsync, rename, folder fsync). Failures write one warning line
// "failed to persist clip render queue: <error>" and are not reported.
void persist_clip_render_queue(const std::filesystem::path& path, std::vector<ClipRenderState> states);

}  // namespace qv::render

namespace qv::project_files {
const json::RecordSpec& record_spec(std::type_identity<ClipRenderState>);
}  // namespace qv::project_files
namespace qv::render {
const json::RecordSpec& record_spec(std::type_identity<PersistedQueue>);
}  // namespace qv::render
