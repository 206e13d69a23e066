/*
 * Keeps the render states in a map and the waiting jobs in a deque, and mirrors the map to a JSON
 * file when it changes. load rebuilds both from that file; enqueue_clip_render appends a job,
 * take_next_clip_render moves the front job into the single active slot, and set_clip_render_state
 * frees the slot with the outcome. The listings call verify_rendered_masters first, so a read can
 * itself turn a ready state stale and rewrite the file. The order of the deque is not stored:
 * after a restart the jobs run in the file's id order, not in the order they were queued.
 */
#include "clip_render/render_queue.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "logger.h"
#include "quorvane/platform/files.h"
#include "task_store/document_files.h"
#include "task_store/task_store.h"

namespace qv::project_files {

namespace {
// These keys serve the queue file and the event payload alike, because render_state_json writes
// through the same spec; a renamed key therefore changes what stored files must contain as well as
// what the web UI receives.
constexpr json::FieldSpec kStateFields[] = {
    json::field<&ClipRenderState::local_id>("localId", json::Presence::required),
    json::field<&ClipRenderState::clip_id>("clipId", json::Presence::required),
    json::field<&ClipRenderState::status>("status", json::Presence::required),
    json::field<&ClipRenderState::progress>("progress", json::Presence::required),
    json::field<&ClipRenderState::output_path>("outputPath", json::Presence::optional),
    json::field<&ClipRenderState::error>("error", json::Presence::optional),
    json::field<&ClipRenderState::updated_at>("updatedAt", json::Presence::required)};
}  // namespace

// Defined in project_files because ClipRenderState belongs there and qv::render only aliases it:
// argument-dependent lookup on std::type_identity<ClipRenderState> searches the type's own
// namespace, not the alias's.
const json::RecordSpec& record_spec(std::type_identity<ClipRenderState>) {
  static constexpr json::RecordSpec spec{"ClipRenderState", kStateFields};
  return spec;
}

}  // namespace qv::project_files

namespace qv::render {
namespace {

namespace fs = std::filesystem;

constexpr json::FieldSpec kQueueFields[] = {
    json::field<&PersistedQueue::items>("items", json::Presence::required)};

// The NUL keeps id pairs apart that would run together otherwise: "a" with "bc" and "ab" with "c"
// both join to "abc". As the lowest byte it also makes the map's order equal to by_ids: "p" sorts
// before "p1" whatever clip id follows.
std::string state_key(std::string_view local_id, std::string_view clip_id) {
  std::string key(local_id);
  key.push_back('\0');
  key.append(clip_id);
  return key;
}

std::string now_text() { return rfc3339_utc(std::chrono::system_clock::now()); }

// An empty path is stored as no path, so the optional outputPath never holds an empty string from
// here. enqueue_clip_render depends on this, as it passes its argument on even when that is empty.
ClipRenderState new_state(std::string_view local_id, std::string_view clip_id,
                          std::optional<std::string> output_path) {
  ClipRenderState s;
  s.local_id = std::string(local_id);
  s.clip_id = std::string(clip_id);
  s.status = "queued";
  s.progress = 0.0;
  if (output_path && !output_path->empty()) s.output_path = std::move(output_path);
  s.updated_at = now_text();
  return s;
}

// Must agree with the byte order of state_key; if the two differed, append_queue_text would have
// to sort on every persist.
bool by_ids(const ClipRenderState& a, const ClipRenderState& b) {
  if (a.local_id != b.local_id) return a.local_id < b.local_id;  // std::string compares bytes (char_traits)
  return a.clip_id < b.clip_id;
}

// A dangling link counts as present, and so does a path whose status cannot be read, since only
// not_found gives false. The reader then reports such a path as damaged instead of taking it for a
// first start with an empty queue.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The items of the file and whether anything in it was unreadable.
std::pair<std::vector<ClipRenderState>, bool> read_queue_file(const fs::path& path) {
  if (!exists_no_follow(path)) return {{}, false};
  auto text = app::read_text_file(path);
  if (!text) return {{}, true};
  auto doc = json::parse_text(*text);
  if (!doc) return {{}, true};
  const json::Value* items = nullptr;
  if (doc->is_object()) {
    auto it = doc->find("items");
    if (it != doc->end()) items = &*it;
  } else if (doc->is_array() && doc->size() == 1) {
    // A one-element array is read as the record in positional form: [[a, b]] yields the items a
    // and b, while [a] with an object a is refused by the array test below.
    items = &(*doc)[0];
  }
  if (items == nullptr || !items->is_array()) return {{}, true};
  std::vector<ClipRenderState> out;
  bool damaged = false;
  for (const json::Value& item : *items) {
    // Items are converted one by one so that a refused one costs only itself: of three items with
    // a bad second, two are returned together with damaged = true.
    auto state = json::from_value<ClipRenderState>(item);
    if (state) {
      out.push_back(std::move(*state));
    } else {
      damaged = true;
    }
  }
  return {std::move(out), damaged};
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<PersistedQueue>) {
  static constexpr json::RecordSpec spec{"PersistedQueue", kQueueFields};
  return spec;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // For times before 1970 the division truncates toward zero and leaves a negative remainder,
  // which is shifted into the second before. For -1.5 s, secs = -1 and frac = -500000000 become -2
  // and 500000000, printed as 1969-12-31T23:59:58.500+00:00.
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf);
  if (frac != 0) {
    char digits[16];
    // Picks the shortest group of three digits that loses nothing: 250000000 ns gives ".250",
    // 1500000 ns gives ".001500", and 1 ns gives ".000000001". The zero padding is needed because
    // frac has lost its leading zeros as a number.
    if (frac % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", frac / 1'000);
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", frac);
    }
    out += digits;
  }
  out += "+00:00";
  return out;
}

std::string render_state_json(const ClipRenderState& state) { return json::to_compact(state); }

std::string render_states_json(const std::vector<ClipRenderState>& states) { return json::to_compact(states); }

namespace {

// The states in the file's order, by reference: a persist copies none.
using StateRefs = std::vector<const ClipRenderState*>;

// PersistedQueue's file form written from references: the same member and
// the same array form as the record itself.
struct QueueView {
  const StateRefs* items = nullptr;
};

// The field writer receives an untyped pointer, so the cast is valid only while kViewSpec is used
// with a QueueView and nothing else.
void write_view_items(json::Writer& w, const void* record) {
  const StateRefs& items = *static_cast<const QueueView*>(record)->items;
  const json::RecordSpec& state_spec = project_files::record_spec(std::type_identity<ClipRenderState>{});
  json::begin_array(w);
  bool first = true;
  for (const ClipRenderState* state : items) {
    json::array_element(w, first);
    first = false;
    ++w.depth;
    json::write_record(w, state_spec, state);
    --w.depth;
  }
  json::end_array(w, items.empty());
}

// The key has to stay the one read_queue_file looks up; with another one the next load would find
// no items and treat the file as damaged.
constexpr json::FieldSpec kViewFields[] = {
    {.key = "items", .presence = json::Presence::required, .write = &write_view_items}};
constexpr json::RecordSpec kViewSpec{"PersistedQueue", kViewFields};

// Appends the file text; the map's key order already is the file's order
// unless an id holds a NUL byte, so the sort is nearly always skipped.
void append_queue_text(std::string& out, StateRefs& refs) {
  auto deref = [](const ClipRenderState* s) -> const ClipRenderState& { return *s; };
  if (!std::ranges::is_sorted(refs, by_ids, deref)) std::ranges::sort(refs, by_ids, deref);
  const QueueView view{&refs};
  json::Writer w{out, true, 0};
  json::write_record(w, kViewSpec, &view);
}

// Shared by the reserved file and persist_clip_render_queue, so that both ways of writing ask for
// the same owner-only modes.
constexpr platform::AtomicWriteOptions kQueueFileOptions{.file_mode = 0600, .dir_mode = 0700};

// A folder standing at the target is never replaced.
bool folder_in_place(const fs::path& path) {
  std::error_code ec;
  // The status is taken without following links, so a link that points to a folder does not count
  // as a folder here.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  write_log(log_level::warn, log_target::clip_render,
            "failed to persist clip render queue: " + app::io_error_text(static_cast<int>(std::errc::is_a_directory)));
  return true;
}

void write_queue_file(const fs::path& path, std::string_view text) {
  if (folder_in_place(path)) return;
  if (auto written = platform::write_file_atomically(path, text, kQueueFileOptions); !written) {
    write_log(log_level::warn, log_target::clip_render, "failed to persist clip render queue: " + written.error());
  }
}

}  // namespace

std::string queue_file_text(std::vector<ClipRenderState> states) {
  StateRefs refs;
  refs.reserve(states.size());
  // The pointers refer to elements of the by-value parameter, so states must not be resized or
  // moved from until the text is built.
  for (const ClipRenderState& s : states) refs.push_back(&s);
  std::string text;
  append_queue_text(text, refs);
  return text;
}

void persist_clip_render_queue(const fs::path& path, std::vector<ClipRenderState> states) {
  write_queue_file(path, queue_file_text(std::move(states)));
}

// The retry callback takes the data lock itself and writes the states as they stand at that
// moment, not the text whose write failed, so a late retry cannot bring back an older state.
ClipRenderQueue::ClipRenderQueue(fs::path path, Data data)
    : path_(std::move(path)), data_(std::move(data)), file_(path_, kQueueFileOptions, [this] {
        auto d = data_.lock(app::kPoisonedLock);
        return !d || persist(**d, app::RecordKind::failure);  // a poisoned queue is not retried
      }) {}

std::shared_ptr<ClipRenderQueue> ClipRenderQueue::load(fs::path path) {
  auto [items, damaged] = read_queue_file(path);
  if (damaged) {
    auto moved = app::move_aside_as_corrupt(path);
    write_log(log_level::warn, log_target::clip_render,
              "clip render queue file " + path.string() + " held unreadable content; " +
                  (moved ? std::string("kept it as .corrupt and loaded ") + std::to_string(items.size()) +
                               " readable items"
                         : "could not move it aside: " + moved.error()));
  }
  Data data;
  for (ClipRenderState& item : items) {
    // No render survives a restart, so a "rendering" item at 0.42 goes back to "queued" at 0 and
    // gets a job again; the active slot starts empty. The other statuses are kept as read and get
    // no job.
    if (item.status == "queued" || item.status == "rendering") {
      item.status = "queued";
      item.progress = 0.0;
      item.error.reset();
      data.pending.push_back({item.local_id, item.clip_id});
    }
    // The key is built before the item is moved into the map, while its ids are still readable. If
    // two items share their ids, the later one's state replaces the earlier one's.
    std::string key = state_key(item.local_id, item.clip_id);
    data.states.insert_or_assign(std::move(key), std::move(item));
  }
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<ClipRenderQueue>(new ClipRenderQueue(std::move(path), std::move(data)));
}

// Called under the data lock, which also guards the reused text buffer.
bool ClipRenderQueue::persist(const Data& data, app::RecordKind kind) const {
  StateRefs refs;
  refs.reserve(data.states.size());
  for (const auto& [key, state] : data.states) refs.push_back(&state);
  text_.clear();
  append_queue_text(text_, refs);
  if (folder_in_place(path_)) return false;
  auto written = file_.write(text_, kind);
  if (!written) {
    write_log(log_level::warn, log_target::clip_render, "failed to persist clip render queue: " + written.error());
  }
  return written.has_value();
}

// Distinguishes three cases. An active clip returns its current state, and a pending one with a
// state returns that unchanged; output_path is ignored in both. Otherwise a fresh "queued" state
// replaces whatever was stored, such as a "ready" or "failed" one with its error, and the job
// joins the end of the list.
ClipRenderState ClipRenderQueue::enqueue_clip_render(std::string_view local_id, std::string_view clip_id,
                                                     std::string_view output_path) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  const ClipRenderJob job{std::string(local_id), std::string(clip_id)};
  const std::string key = state_key(local_id, clip_id);
  const bool pending = std::ranges::find(d->pending, job) != d->pending.end();
  if (d->active == job) {
    auto it = d->states.find(key);
    if (it == d->states.end()) it = d->states.emplace(key, new_state(local_id, clip_id, std::nullopt)).first;
    // The clip was marked stale while its render runs, so the running render no longer counts and
    // a second one is lined up behind it. The status stays "stale", which set_clip_render_state
    // needs to see when the first render ends. Repeated calls add nothing once the job is pending.
    if (it->second.status == "stale" && !pending) {
      d->pending.push_back(job);
      persist(*d);
    }
    return it->second;
  }
  if (pending) {
    auto it = d->states.find(key);
    if (it != d->states.end()) return it->second;
  }
  ClipRenderState state = new_state(local_id, clip_id, std::string(output_path));
  d->states.insert_or_assign(key, state);
  // A pending job that had no state falls through to here; it gets its state but not a second
  // place in the list.
  if (!pending) d->pending.push_back(job);
  persist(*d);
  return state;
}

// Gives out nothing while a render is active, which is what limits the queue to one render at a
// time; any number of callers may therefore try to start the next one.
std::optional<ClipRenderQueue::Taken> ClipRenderQueue::take_next_clip_render() {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  if (d->active || d->pending.empty()) return std::nullopt;
  ClipRenderJob job = std::move(d->pending.front());
  d->pending.pop_front();
  const std::string key = state_key(job.local_id, job.clip_id);
  auto it = d->states.find(key);
  if (it == d->states.end()) it = d->states.emplace(key, new_state(job.local_id, job.clip_id, std::nullopt)).first;
  ClipRenderState& s = it->second;
  s.status = "rendering";
  // Equal to the lower bound of rendering_progress, so a first report of fraction 0 is no advance
  // and causes no write.
  s.progress = 0.08;
  s.error.reset();
  s.updated_at = now_text();
  d->active = job;
  persist(*d);
  return Taken{std::move(job), s};
}

// Any call for the active clip frees the active slot, whatever status it passes. Progress during a
// render must therefore go through set_active_render_progress, or a second render could start
// beside the first.
ClipRenderState ClipRenderQueue::set_clip_render_state(std::string_view local_id, std::string_view clip_id,
                                                       std::string_view status, double progress,
                                                       std::optional<std::string> output_path,
                                                       std::optional<std::string> error) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  const ClipRenderJob job{std::string(local_id), std::string(clip_id)};
  const bool is_active = d->active == job;
  const std::string key = state_key(local_id, clip_id);
  auto it = d->states.find(key);
  if (it == d->states.end()) it = d->states.emplace(key, new_state(local_id, clip_id, output_path)).first;
  ClipRenderState& s = it->second;
  // A clip marked stale during its render stays stale when that render succeeds, because its
  // output predates the change; the path is still recorded below. A failure does replace "stale".
  if (is_active && status == "ready" && s.status == "stale") {
    s.progress = 0.0;
  } else {
    s.status = std::string(status);
    s.progress = progress;
  }
  // Without a path the earlier one is kept, so a failed render does not forget the previous
  // master. The error is replaced each time, and a null one clears it.
  if (output_path) s.output_path = std::move(output_path);
  s.error = std::move(error);
  s.updated_at = now_text();
  if (is_active) d->active.reset();
  // A render's failure must land even on the full disk that ended it.
  persist(*d, s.status == "failed" ? app::RecordKind::failure : app::RecordKind::ordinary);
  return s;
}

std::optional<ClipRenderState> ClipRenderQueue::set_active_render_progress(std::string_view local_id,
                                                                          std::string_view clip_id, double progress) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  if (d->active != ClipRenderJob{std::string(local_id), std::string(clip_id)}) return std::nullopt;
  auto it = d->states.find(state_key(local_id, clip_id));
  // Each accepted step rewrites the whole queue file, so reports that do not raise the stored
  // value end here.
  if (it == d->states.end() || it->second.status != "rendering" || progress <= it->second.progress) return std::nullopt;
  it->second.progress = progress;
  it->second.updated_at = now_text();
  persist(*d);
  return it->second;
}

ClipRenderQueue::MarkedReady ClipRenderQueue::mark_clip_render_ready(std::string_view local_id,
                                                                     std::string_view clip_id,
                                                                     std::string_view output_path) {
  {
    // The guard lives in its own block because set_clip_render_state below takes the same lock
    // itself.
    auto d = data_.lock_or_throw(kQueuePoisoned);
    auto it = d->states.find(state_key(local_id, clip_id));
    if (it != d->states.end()) {
      const ClipRenderState& s = it->second;
      // When all is recorded already, neither updated_at nor the file is touched, and changed =
      // false tells the caller so.
      if (s.status == "ready" && s.progress == 1.0 && s.output_path == output_path && !s.error) {
        return {s, false};
      }
    }
  }
  return {set_clip_render_state(local_id, clip_id, "ready", 1.0, std::string(output_path), std::nullopt), true};
}

// Leaves the pending list, the active slot and output_path alone: a running render goes on, and a
// new one starts only after enqueue_clip_render. An unknown clip gives no state and creates none.
std::optional<ClipRenderState> ClipRenderQueue::mark_clip_render_stale(std::string_view local_id,
                                                                       std::string_view clip_id) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  auto it = d->states.find(state_key(local_id, clip_id));
  if (it == d->states.end()) return std::nullopt;
  ClipRenderState& s = it->second;
  s.status = "stale";
  s.progress = 0.0;
  s.error.reset();
  s.updated_at = now_text();
  persist(*d);
  return s;
}

Result<void> ClipRenderQueue::remove_project_clip_renders(std::string_view local_id) {
  QV_TRY_ASSIGN(auto d, data_.lock(app::kPoisonedLock));
  // Refused because the running job ends in set_clip_render_state, which creates a missing state
  // and would bring a removed clip back.
  if (d->active && d->active->local_id == local_id) return fail(std::string(kWaitForActiveRender));
  std::erase_if(d->pending, [&](const ClipRenderJob& j) { return j.local_id == local_id; });
  std::erase_if(d->states, [&](const auto& entry) { return entry.second.local_id == local_id; });
  persist(*d);
  return {};
}

bool ClipRenderQueue::is_project_rendering(std::string_view local_id) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  return d->active && d->active->local_id == local_id;
}

void ClipRenderQueue::verify_rendered_masters(std::optional<std::string_view> local_id) {
  auto d = data_.lock_or_throw(kQueuePoisoned);
  bool changed = false;
  for (auto& [key, s] : d->states) {
    // Only "ready" promises a file; a queued or rendering state may name a path that is yet to be
    // written.
    if (s.status != "ready" || (local_id && s.local_id != *local_id)) continue;
    std::error_code ec;
    if (s.output_path && fs::is_regular_file(fs::path(*s.output_path), ec)) continue;
    s.status = "stale";
    s.progress = 0.0;
    s.output_path.reset();
    s.error = std::string(kMasterMissing);
    s.updated_at = now_text();
    changed = true;
  }
  if (changed) persist(*d);
}

std::vector<ClipRenderState> ClipRenderQueue::get_clip_render_states(std::string_view local_id) {
  verify_rendered_masters(local_id);
  // The lock is taken anew after the check, so a state may change in between; the list itself is
  // read under one lock.
  auto d = data_.lock_or_throw(kQueuePoisoned);
  std::vector<ClipRenderState> out;
  for (const auto& [key, s] : d->states) {
    if (s.local_id == local_id) out.push_back(s);
  }
  std::ranges::stable_sort(out, by_ids);
  return out;
}

std::vector<ClipRenderState> ClipRenderQueue::get_all_clip_render_states() {
  verify_rendered_masters(std::nullopt);
  auto d = data_.lock_or_throw(kQueuePoisoned);
  std::vector<ClipRenderState> out;
  out.reserve(d->states.size());
  for (const auto& [key, s] : d->states) out.push_back(s);
  std::ranges::stable_sort(out, by_ids);
  return out;
}

// Counts jobs handed to the runtime, not pending ones. Between two renders of a chain the count
// stays above zero, because the next job is counted before the finished one is taken off.
bool ClipRenderQueue::idle() const { return running_jobs_.load() == 0; }

}  // namespace qv::render
