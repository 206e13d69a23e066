/*
 * Produces caption tracks for a single clip's video spec, working directly on JSON values. One
 * path cuts existing tracks to a clip's window, moving the items that overlap it and dropping the
 * rest. The other looks up the clip's understanding record, turns its transcript entries into
 * items with ids, words and times, and stores them in the spec as one track. That second path
 * leaves a spec alone once it has a caption item, so repeated calls keep existing captions.
 * Unusable entries and words are skipped one by one, while failed file reads and writes are
 * returned to the caller.
 */
#include "project_files/clip_captions.h"

#include <algorithm>
#include <limits>
#include <string>

#include "project_files/video_spec_record.h"

#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::project_files {

namespace {

constexpr std::string_view kUnderstandingFile = "single-clip-understanding.json";

std::optional<Json> rebase_item(const Json& item, std::uint64_t offset_ms, std::uint64_t window_end_ms) {
  auto start = json_number_field(item, "startMs");
  auto end = json_number_field(item, "endMs");
  if (!start || !end) return std::nullopt;
  std::uint64_t s = whole_ms(*start);
  std::uint64_t e = whole_ms(*end);
  // An item that only touches the window counts as outside: for a window of 5000 to 8000, one
  // ending at 5000 or starting at 8000 is dropped. The test also guarantees that e is above
  // offset_ms, so the subtraction for the new end cannot wrap.
  if (e <= offset_ms || s >= window_end_ms) return std::nullopt;
  // Every time in the item moves to the window's start (its words too), its
  // end stops at the window's end and its timestamp is its new start.
  Json copy = item;
  shift_marked_times_earlier(copy, clip_document_record("CaptionItem"), offset_ms);
  // The new end comes from the original end and replaces the shifted one. With a window of 5000 to
  // 8000, an item ending at 9000 gets min(9000, 8000) - 5000 = 3000.
  copy["endMs"] = std::min(e, window_end_ms) - offset_ms;
  // This has to follow the shift, because it copies the start that the shift has already moved.
  copy["timestampMs"] = copy["startMs"];
  return copy;
}

// One track with a non-empty "items" array is enough; what the items contain is not checked.
bool has_caption_item(const Json& spec) {
  if (!spec.is_object()) return false;
  auto captions = spec.find("captions");
  if (captions == spec.end() || !captions->is_array()) return false;
  return std::any_of(captions->begin(), captions->end(),
                     [](const Json& track) { return has_non_empty_array(track, "items"); });
}

// A missing key becomes an explicit null, so "confidence" is present in every word and item built
// here.
Json copied_or_null(const Json& value, std::string_view key) {
  auto it = value.find(key);
  return it == value.end() ? Json(nullptr) : *it;
}

// A caption word clamped into the entry's window, or none when nothing of it is left.
std::optional<Json> build_word(const Json& word, std::uint64_t source_start_ms, std::uint64_t entry_start,
                               std::uint64_t entry_end) {
  if (!word.is_object()) return std::nullopt;
  // "word" wins whenever the key is present. If its value is not a string the word is rejected,
  // without falling back to "text".
  auto text_it = word.contains("word") ? word.find("word") : word.find("text");
  if (text_it == word.end() || !text_it->is_string()) return std::nullopt;
  std::string_view text = app::trim_white_space(text_it->get_ref<const std::string&>());
  auto start = json_number_field(word, "source_start_ms");
  auto end = json_number_field(word, "source_end_ms");
  if (text.empty() || !start || !end) return std::nullopt;
  // Word times count from the start of the source video, entry times from the start of the clip.
  // With a source start of 10000, a word at 12000 to 12600 becomes 2000 to 2600, and an entry of
  // 2100 to 2500 then trims it to exactly that range. Times before the source start become 0
  // instead of wrapping.
  auto local = [&](double source) {
    std::uint64_t ms = whole_ms(source);
    return ms > source_start_ms ? ms - source_start_ms : 0;
  };
  std::uint64_t word_start = std::max(local(*start), entry_start);
  std::uint64_t word_end = std::min(local(*end), entry_end);
  if (word_start >= word_end) return std::nullopt;
  return Json{{"text", std::string(text)},
              {"startMs", word_start},
              {"endMs", word_end},
              {"confidence", copied_or_null(word, "confidence")}};
}

std::string caption_id(std::size_t position) {
  std::string digits = std::to_string(position);
  // Pads to three digits, so 7 gives "caption-007" and 1234 stays as it is. The size test keeps
  // the unsigned subtraction from wrapping on longer numbers.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "caption-" + digits;
}

std::optional<Json> build_item(const Json& entry, std::size_t position, std::uint64_t source_start_ms) {
  if (!entry.is_object()) return std::nullopt;
  auto text = string_field(entry, "text");
  auto start = json_number_field(entry, "local_start_ms");
  auto end = json_number_field(entry, "local_end_ms");
  if (!text || app::trim_white_space(*text).empty() || !start || !end) return std::nullopt;
  std::uint64_t start_ms = whole_ms(*start);
  std::uint64_t end_ms = whole_ms(*end);
  // The comparison uses the converted values, so an entry whose two times become the same whole
  // millisecond is dropped as well.
  if (end_ms <= start_ms) return std::nullopt;
  Json words = Json::array();
  if (auto it = entry.find("words"); it != entry.end() && it->is_array()) {
    for (const Json& word : *it) {
      // A word that cannot be used is left out on its own; the entry still gives its item.
      if (auto built = build_word(word, source_start_ms, start_ms, end_ms)) words.push_back(std::move(*built));
    }
  }
  Json item{{"id", caption_id(position)},
            {"text", std::string(app::trim_white_space(*text))},
            {"startMs", start_ms},
            {"endMs", end_ms},
            {"timestampMs", start_ms},
            {"confidence", copied_or_null(entry, "confidence")},
            {"enabled", true}};
  // The member is omitted, not written as an empty array, when no word was usable.
  if (!words.empty()) item["words"] = std::move(words);
  return item;
}

// The understanding's record of the clip, or none (missing file, no "clips"
// array, no record) without error.
Result<std::optional<Json>> understanding_record(std::string_view local_id, std::string_view clip_id) {
  QV_TRY_ASSIGN(std::filesystem::path task_dir, app::task_work_dir(local_id));
  const auto path = task_dir / kUnderstandingFile;
  if (!app::file_has_content(path)) return std::optional<Json>();
  // From here a file that has content but cannot be read as JSON is an error, unlike an absent
  // one.
  QV_TRY_ASSIGN(Json understanding, app::read_json_value(path));
  if (!understanding.is_object()) return std::optional<Json>();
  auto clips = understanding.find("clips");
  if (clips == understanding.end() || !clips->is_array()) return std::optional<Json>();
  const Json* record = find_clip_by_id(clips->get_ref<const Json::array_t&>(), clip_id);
  // The record is copied because the pointer refers into `understanding`, which is destroyed on
  // return.
  return record ? std::optional<Json>(*record) : std::optional<Json>();
}

}  // namespace

bool rebase_caption_items(Json& spec, std::uint64_t offset_ms, std::uint64_t duration_ms) {
  // Saturating keeps the window's end at or after its start even for huge durations; a wrapped sum
  // could fall before the offset.
  const std::uint64_t window_end = saturating_add(offset_ms, duration_ms);
  if (!spec.is_object()) return false;
  auto captions = spec.find("captions");
  if (captions == spec.end() || !captions->is_array()) return false;
  for (Json& track : *captions) {
    if (!track.is_object()) continue;
    auto items = track.find("items");
    if (items == track.end() || !items->is_array()) continue;
    // Survivors are gathered in a new array that then replaces the old one, so nothing is erased
    // during the iteration.
    Json kept = Json::array();
    for (const Json& item : *items) {
      if (auto rebased = rebase_item(item, offset_ms, window_end)) kept.push_back(std::move(*rebased));
    }
    *items = std::move(kept);
  }
  // Removes tracks whose items were all dropped, and also those the loop skipped for not being
  // objects or having no "items" array.
  retain_captions_with_items(captions->get_ref<Json::array_t&>());
  return !captions->empty();
}

void retain_captions_with_items(Json::array_t& tracks) {
  std::erase_if(tracks, [](const Json& track) { return !has_non_empty_array(track, "items"); });
}

const Json* find_clip_by_id(const Json::array_t& clips, std::string_view clip_id) {
  for (const Json& clip : clips) {
    // A clip without a string "clip_id" gives no value, which matches nothing, not even an empty
    // `clip_id`.
    if (string_field(clip, "clip_id") == clip_id) return &clip;
  }
  return nullptr;
}

Json::array_t build_caption_items(const Json& clip_record, std::uint64_t clip_source_start_ms) {
  Json::array_t items;
  auto transcript = clip_record.find("transcript");
  if (transcript == clip_record.end() || !transcript->is_array()) return items;
  std::size_t position = 0;
  for (const Json& entry : *transcript) {
    ++position;  // every entry counts, also those that give no item
    // Ids therefore keep gaps: if the second of three entries is unusable, the items are
    // "caption-001" and "caption-003".
    if (auto item = build_item(entry, position, clip_source_start_ms)) items.push_back(std::move(*item));
  }
  return items;
}

Result<void> refresh_clip_captions(std::string_view local_id, std::string_view clip_id,
                                   const std::filesystem::path& spec_path, CaptionStyleChooser& style_chooser) {
  QV_TRY_ASSIGN(Json spec, app::read_json_value(spec_path));
  if (has_caption_item(spec)) return {};
  QV_TRY_ASSIGN(std::optional<Json> record, understanding_record(local_id, clip_id));
  if (!record) return {};
  const std::uint64_t source_start = whole_ms_field(*record, "source_start_ms");
  Json::array_t items = build_caption_items(*record, source_start);
  // A spec that is not an object also gets this far, because has_caption_item answers false for
  // it; it must be stopped before members are assigned below.
  if (items.empty() || !spec.is_object()) return {};
  Json track{{"id", "main-captions"},
             {"language", "en"},
             {"templateId", "zivudorarizo-popular"},
             {"templateVersion", "1.0.0"},
             {"presetId", style_chooser.choose_caption_style_preset({*record})},
             {"enabled", true},
             {"items", std::move(items)}};
  // Whatever "captions" held is replaced; by now it can only be missing, not an array, or made of
  // tracks without items.
  spec["captions"] = Json::array({std::move(track)});
  // Records the source time the item times count from. rebase_clip_video_spec reads it later to
  // decide how far the captions must move.
  spec["singleClipCaptionSourceStartMs"] = source_start;
  QV_TRY_ASSIGN(std::string text, to_pretty_json(spec));
  return app::write_file_atomically(spec_path, text);
}

}  // namespace qv::project_files

