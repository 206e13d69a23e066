/*
 * Locates a task's video on disk and makes it playable. The stored path is tried first; failing
 * that, the repaired name is matched against the entries of its folder, and only a single match
 * counts. A file found under another path is written back to the task record before it is admitted
 * to the asset scope and registered for its URL. The name matching works on stems measured in code
 * points, because a lost character still holds one place.
 */
#include "project_files/playback_path.h"

#include <system_error>
#include <vector>

#include "project_files/gbk_repair.h"
#include "quorvane/text.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::project_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

// The text after the last "." is the extension, unless that "." is the
// name's first character or there is none.
NameParts split_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  // "a.tar.gz" splits into "a.tar" and "gz". A name ending in "." has an empty extension, which
  // differs from having none.
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so one byte per character is
  // counted.
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  // The leading separator is kept as a part of its own, so "/a/b" and "a/b" stay different, while
  // "/a//./b" equals "/a/b". A ".." is compared as it stands and not resolved.
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::optional<fs::path> next_name_match(fs::directory_iterator& listing, const NameMatch& match) {
  std::error_code error;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) return std::nullopt;
    const fs::path name = listing->path().filename();
    NameParts parts = split_name(name.native());
    if (!parts.extension || *parts.extension != match.extension) continue;
    // Bytes that are not UTF-8 become U+FFFD here, so the stem is measured by the same rule as the
    // repaired name.
    std::string stem = utf8_lossy(parts.stem);
    if (!stem.starts_with(match.prefix) || code_point_count(stem) != match.stem_length) continue;
    fs::path candidate = match.folder / name;
    if (!app::file_has_content(candidate)) continue;
    // Moving on before returning lets the next call resume after this match, which is how the
    // caller looks for a second one. After a failed step the iterator is set to the end, so that
    // call finds nothing.
    listing.increment(error);
    if (error) listing = fs::directory_iterator();
    return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_existing_video_file(std::string_view path_text) {
  const fs::path stored{std::string(path_text)};
  if (app::file_has_content(stored)) return stored;

  const fs::path candidate{repair_gbk_misread(path_text)};
  const fs::path folder = candidate.parent_path();
  NameParts parts = split_name(candidate.filename().native());
  if (folder.empty() || !parts.extension || parts.stem.empty()) return std::nullopt;

  std::string_view stem = parts.stem;
  // The name is reliable only up to the first "?" or U+FFFD. For the stem "demo?12" the prefix is
  // "demo" and the length 7, so "demo_12" fits and "demo_123" does not. If neither mark occurs,
  // both searches give npos and the whole stem becomes the prefix.
  std::size_t cut = std::min(stem.find('?'), stem.find(kReplacementChar));
  NameMatch match{folder, *parts.extension, std::string(stem.substr(0, cut)), code_point_count(stem)};
  // A prefix under three characters says too little to tell files apart.
  if (code_point_count(match.prefix) < 3) return std::nullopt;

  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  auto first = next_name_match(listing, match);
  if (!first) return std::nullopt;
  if (next_name_match(listing, match)) return std::nullopt;  // ambiguous
  return first;
}

Result<std::string> resolve_playback_video_path(app::AssetScope* scope, app::TaskStore& store,
                                                PlaybackRegistry& playback, std::string_view local_id) {
  const std::string_view trimmed = app::trim_white_space(local_id);
  auto task = store.find_task(trimmed);
  if (!task) return fail("Task not found");
  QV_TRY_ASSIGN(SourcePlayback found, prepare_source_playback(scope, store, playback, *task, trimmed));
  return found.url;
}

namespace {

// Points the stored task at the file really found; a task removed meanwhile
// is left alone.
Result<void> correct_source_path(app::TaskStore& store, std::string_view local_id, const fs::path& path) {
  // Set inside the update and read after it, so the state file is written only when a record was
  // really changed.
  bool changed = false;
  const std::string text = app::path_to_record_text(path);
  QV_TRY(store.update_data([&](StoreData& data) {
    for (ClipTask& stored : data.tasks) {
      if (stored.localId != local_id) continue;
      stored.sourceVideoPath = text;
      stored.updatedAt = app::unix_time_seconds_string();
      changed = true;
      return;
    }
  }));
  if (changed) QV_TRY(store.save_state_file());
  return {};
}

}  // namespace

Result<SourcePlayback> prepare_source_playback(app::AssetScope* scope, app::TaskStore& store,
                                               PlaybackRegistry& playback, const ClipTask& task,
                                               std::string_view local_id) {
  auto path = find_existing_video_file(task.sourceVideoPath);
  if (!path) return fail(std::string(kSourceVideoNotFound));
  // Compared as path parts, so a mere difference in separators does not cause a write. If the
  // correction fails, the file is neither admitted nor registered.
  if (!same_path_text(path->native(), task.sourceVideoPath)) {
    QV_TRY(correct_source_path(store, local_id, *path));
  }
  QV_TRY(app::allow_asset_path(scope, *path));
  QV_TRY_ASSIGN(std::string url, playback.register_playback_file(*path));
  return SourcePlayback{*path, std::move(url)};
}

}  // namespace qv::project_files
