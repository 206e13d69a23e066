/*
 * Encodes each highlight of an analysis into its own MP4 with ffmpeg, and copies rendered masters
 * to a chosen folder. batch_export_highlights checks the paths and all time ranges before it
 * creates anything; it then names, encodes and renames one clip at a time and writes the two
 * summary files last. Its clip entries point into the analysis object, which must stay alive and
 * unchanged through the loop. export_rendered_clip is independent of that path and does no
 * encoding. Both report failures as text in the Result.
 */
#include "clip_export/batch_export.h"

#include <cmath>
#include <cstdio>

#include "clip_export/highlight_export.h"
#include "clip_export/highlight_text.h"
#include "clip_render/output_names.h"
#include "clip_render/renderer_runtime.h"
#include "shell_helpers.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::clip_export {
namespace fs = std::filesystem;
namespace {

// Looks at the link itself, not its target, so a dangling symbolic link still counts as a taken
// name.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Fixed notation without an exponent, to the microsecond: 12.5 becomes "12.500000".
std::string six_decimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

struct ClipEntry {
  // Borrowed from the analysis object's highlights array.
  const Json* highlight = nullptr;
  // Zero-based place in that array; names made from it add 1.
  std::size_t index = 0;
  double start_sec = 0.0;
  double end_sec = 0.0;
};

// Missing, non-string and blank values all give nullopt, so the caller can simply try its next
// source.
std::optional<std::string> trimmed_text(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string_view text = trim_unicode_white_space(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Tries the highlight's title and name, then those of its editing_segment. The first non-blank one
// is final: if cleaning leaves nothing of it, the numbered name is used, "highlight_001" for index
// 0.
std::string clip_base_name(const ClipEntry& entry) {
  const Json& highlight = *entry.highlight;
  std::optional<std::string> name = trimmed_text(highlight, "title");
  if (!name) name = trimmed_text(highlight, "name");
  if (!name && highlight.is_object() && highlight.contains("editing_segment")) {
    name = trimmed_text(highlight["editing_segment"], "title");
    if (!name) name = trimmed_text(highlight["editing_segment"], "name");
  }
  std::string cleaned = name ? render::clean_file_name(*name) : std::string();
  if (cleaned.empty()) {
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "highlight_%03zu", entry.index + 1);
    cleaned = fallback;
  }
  return cleaned;
}

// "<name>.mp4", then "<name>_002.mp4" … "<name>_999.mp4"; past that, the
// clip's position keeps the name free of everything this export wrote.
fs::path free_clip_path(const fs::path& folder, const std::string& name, std::size_t index) {
  fs::path candidate = folder / (name + ".mp4");
  // Looks at the disk, so each clip must be in place before the next name is chosen. Two clips
  // titled "Ace" then become "Ace.mp4" and "Ace_002.mp4".
  for (int n = 2; exists_at(candidate); ++n) {
    char suffix[32];
    if (n > 999) {
      std::snprintf(suffix, sizeof suffix, "_clip%zu", index + 1);
      return folder / (name + suffix + ".mp4");
    }
    std::snprintf(suffix, sizeof suffix, "_%03d", n);
    candidate = folder / (name + suffix + ".mp4");
  }
  return candidate;
}

// A removal error is dropped so that the caller can report the failure that led here.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

// Finds a name but creates nothing; the caller makes the folder. An error comes back once the
// plain name and all 999 numbered ones are taken.
Result<fs::path> unique_export_dir(const fs::path& folder, const std::string& name) {
  for (int n = 0; n <= 999; ++n) {
    const fs::path candidate = folder / (n == 0 ? name : name + "_" + std::to_string(n));
    if (!exists_at(candidate)) return candidate;
  }
  return std::unexpected(std::string("Could not create a unique batch export directory"));
}

std::vector<std::string> batch_clip_ffmpeg_args(const fs::path& source, double start_sec, double end_sec,
                                                const fs::path& output) {
  // -ss stands before -i and so seeks in the input, and -t takes a length, not an end time: 12.5
  // to 20 gives "12.500000" and "7.500000". The "?" in "0:a:0?" lets a source without sound
  // through. The output path has to come last, after the options that apply to it.
  return {"-hide_banner", "-loglevel", "error",   "-y",       "-ss",      six_decimals(start_sec),
          "-i",           source.string(), "-t",  six_decimals(end_sec - start_sec), "-map", "0:v:0",
          "-map",         "0:a:0?",        "-c:v", "libx264",  "-preset",  "slow",
          "-crf",         "16",            "-bf",  "0",        "-pix_fmt", "yuv420p",
          "-af",          "asetpts=PTS-STARTPTS",
          "-c:a",         "aac",           "-b:a", "320k",     "-movflags", "+faststart",
          output.string()};
}

Result<std::string> batch_export_highlights(const BatchExportHighlightsRequest& request) {
  std::error_code ec;
  // The error_code overload answers false on a filesystem error instead of throwing.
  if (!fs::is_regular_file(request.sourceVideoPath, ec)) {
    return std::unexpected(std::string("Original video not found; cannot batch export"));
  }
  if (!fs::is_directory(request.outputDir, ec)) return std::unexpected(std::string("Invalid export directory"));
  // ffmpeg reads an absolute, canonical path: a name starting with "-" or
  // holding "proto:" is never taken for an option or a protocol.
  const fs::path source = fs::canonical(request.sourceVideoPath, ec);
  if (ec) return std::unexpected(std::string("Original video not found; cannot batch export"));
  const Json analysis = export_analysis_object(request.artifacts, request.sourceFilename);
  const auto highlights = analysis.find("highlights");
  // The highlight script's list is the newer one: when the script holds one,
  // even an empty one, the manifest's older list is not exported instead.
  const auto& script = request.artifacts.highlightScript;
  const bool script_list_empty = script && script->is_object() && script->contains("highlights") &&
                                 script->at("highlights").is_array() && script->at("highlights").empty();
  if (script_list_empty || highlights == analysis.end() || !highlights->is_array() || highlights->empty()) {
    return std::unexpected(std::string("No highlight clips to export"));
  }
  std::vector<ClipEntry> entries;
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < highlights->size(); ++i) {
    const Json& h = (*highlights)[i];
    const auto number = [&](const char* key) -> std::optional<double> {
      if (!h.is_object()) return std::nullopt;
      const auto it = h.find(key);
      return it != h.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
    };
    // A missing end takes the value of start, which makes the range empty and thus invalid. An
    // entry that is not an object ends up as 0 to 0 and is refused too.
    const double start = number("start_sec").value_or(0.0);
    const double end = number("end_sec").value_or(start);
    if (!std::isfinite(start) || !std::isfinite(end) || start >= end) {
      // Counts on instead of stopping, so that the message can give the total. One bad range
      // refuses the whole batch.
      ++invalid;
    } else {
      entries.push_back({&h, i, start, end});
    }
  }
  if (invalid > 0) {
    return std::unexpected(std::to_string(invalid) +
                           " highlight time range(s) invalid; refresh analysis results and retry");
  }
  // With job "job42" and source "match.mp4" this is "job42_match_highlights"; the next export of
  // the same analysis gets "_1" added.
  const std::string folder_name = job_and_stem_name(analysis, request.sourceFilename, "video", "_highlights");
  QV_TRY_ASSIGN(const fs::path folder, unique_export_dir(fs::absolute(request.outputDir), folder_name));
  // Created after all the checks on the request, so a refused one leaves no empty folder behind.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(app::io_error_text(ec));
  // Each clip is encoded into a hidden partial and renamed once whole, so a
  // clip under its own name is always playable.
  for (const auto& entry : entries) {
    const fs::path output = free_clip_path(folder, clip_base_name(entry), entry.index);
    const fs::path partial = partial_beside(output);
    // The program comes first, since batch_clip_ffmpeg_args leaves it out.
    std::vector<std::string> argv{render::locate_ffmpeg().string()};
    for (auto& arg : batch_clip_ffmpeg_args(source, entry.start_sec, entry.end_sec, partial)) {
      argv.push_back(std::move(arg));
    }
    auto run = platform::run_process({.argv = std::move(argv)});
    if (!run) {
      remove_folder(folder);
      return std::unexpected("Failed to start FFmpeg for exact clip export: " + run.error());
    }
    // A successful exit is not enough: the partial must also exist before it is renamed.
    if (!run->status.success() || !fs::is_regular_file(partial, ec)) {
      remove_folder(folder);
      // ffmpeg runs with "-loglevel error", so its stderr text is short enough to serve as the
      // message.
      return std::unexpected("Exact clip export failed: " +
                             std::string(trim_unicode_white_space(utf8_lossy(run->stderr_text))));
    }
    // Must happen before the next turn of the loop, because free_clip_path sees finished names on
    // disk.
    if (auto placed = platform::replace_file_with(partial, output); !placed) {
      remove_folder(folder);
      return std::unexpected(placed.error());
    }
  }
  std::string analysis_text;
  // All clips are complete by now, so a failure from here on returns an error and leaves the
  // folder in place.
  try {
    analysis_text = json::to_pretty(analysis);
  } catch (const Json::exception& e) {
    return std::unexpected(app::json_error_text(e));
  }
  QV_TRY(platform::write_file_atomically(folder / "analysis.json", analysis_text));
  QV_TRY(platform::write_file_atomically(folder / "highlights.txt", format_highlights_text(*highlights)));
  return utf8_lossy(folder.string());
}

}  // namespace qv::clip_export

namespace qv::clip_export {

Result<std::string> export_rendered_clip(const ExportRenderedClipRequest& request) {
  const std::string local_id(trim_unicode_white_space(request.localId));
  // The id is validated before it is used to look up the master's path and, for a blank file name,
  // to name the copy.
  QV_TRY_ASSIGN(const auto clip_id, app::validate_clip_id(std::string_view(request.clipId)));
  if (!clip_id) return std::unexpected(std::string("Clip ID is required"));
  QV_TRY_ASSIGN(const fs::path master, app::rendered_master_path(local_id, *clip_id));
  std::error_code ec;
  if (!fs::is_regular_file(master, ec)) {
    return std::unexpected(std::string("Rendered master not found; render the clip first"));
  }
  if (!fs::is_directory(request.outputDir, ec)) return std::unexpected(std::string("Invalid export directory"));
  const std::string_view file_name = trim_unicode_white_space(request.fileName);
  const fs::path destination = render::unique_final_video_path(
      fs::absolute(request.outputDir), fs::path(file_name.empty() ? *clip_id : std::string(file_name)));
  // With copy_options::none the copy fails if the destination exists, so a file that appeared
  // after the name was chosen is not overwritten.
  fs::copy_file(master, destination, fs::copy_options::none, ec);
  if (ec) return std::unexpected(app::io_error_text(ec));
  return utf8_lossy(destination.string());
}

}  // namespace qv::clip_export
