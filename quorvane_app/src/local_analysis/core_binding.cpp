/*
 * The wrappers turn paths or an adapter name into NUL-checked strings, make one synchronous
 * library call with pointers into those strings, and map the returned status to a value or an
 * error text. A string that fails its check ends the wrapper before the library is called. Status
 * numbers have a meaning per operation only, so frame extraction, audio extraction and clip export
 * each have their own table. The exceptions are -100 and -101, for which core_error_text uses the
 * library's last error text instead of the number.
 */
#include "local_analysis/core_binding.h"

#include <algorithm>
#include <climits>

#include "quorvane/platform/disk_space.h"
#include "quorvane/text.h"

namespace qv::app {

namespace {

// The position is the byte offset of the first NUL, so a NUL after two bytes gives 2. Callers
// check that there is one first; without it find returns npos and the message would end in a
// meaningless huge number.
std::string nul_error(std::string_view text) {
  return "nul byte found in provided data at position: " + std::to_string(text.find('\0'));
}

// Owns the converted strings for one call. The c_str() pointers handed to the library point into
// this object, so it has to stay alive until the call returns.
struct CPaths {
  std::string input;
  std::string output;
};

// The input is converted first, so when both paths hold a NUL the error is about the input.
Result<CPaths> two_paths(const std::filesystem::path& input, const std::filesystem::path& output) {
  CPaths paths;
  QV_TRY_ASSIGN(paths.input, path_to_c_string(input));
  QV_TRY_ASSIGN(paths.output, path_to_c_string(output));
  return paths;
}

// The analysis's two source reads end the task with their status; the user
// also reads, in words, what the status says about the source file.
const char* audio_status_reason(int status) {
  switch (status) {
    case -3: return "the file was not found";
    case -4: return "the file is not a readable video";
    case -6: return "its audio cannot be decoded";
    case -7: return "its audio cannot be converted";
    case -8: return "the audio file cannot be written";
    case -9: return "decoding or writing the audio failed";
    case -10: return "no audio could be decoded from it";
    // Null means no words, and the message keeps the bare status. -5 has no entry because
    // core_extract_audio_wav answers it with false before it asks for a reason.
    default: return nullptr;
  }
}

const char* frames_status_reason(int status) {
  switch (status) {
    case -3: return "the file was not found";
    case -4: return "the file is not a readable video";
    case -5: return "the file has no video stream";
    case -6: return "its video cannot be decoded";
    case -7: return "no video frame could be decoded from it";
    case -8: return "a frame image cannot be encoded";
    case -9: return "the frame folder cannot be written";
    // A new status without an entry still gives a usable message, since with_reason leaves the
    // text unchanged on null.
    default: return nullptr;
  }
}

std::string with_reason(std::string text, const char* reason) {
  if (reason != nullptr) text.append(" (").append(reason).append(")");
  return text;
}

// A write failure on a disk with no room left says so: the code alone does
// not, and the free space measured later may have come back.
std::string with_write_reason(std::string_view operation, int status, const char* reason) {
  // The last error is checked for a full disk whether or not the table has words. With both, they
  // are joined by a colon; with a full disk alone, the brackets hold only the system's text; with
  // neither, there are no brackets.
  const std::optional<std::string> full = platform::disk_full_error_text(utf8_lossy(qv_last_error()));
  std::string words = reason != nullptr ? reason : "";
  if (full) words += (words.empty() ? "" : ": ") + *full;
  return with_reason(core_error_text(operation, status), words.empty() ? nullptr : words.c_str());
}

}  // namespace

Result<std::string> path_to_c_string(const std::filesystem::path& path) {
  std::string text = utf8_lossy(path.native());
  // The check runs on the converted text, so the position counts bytes of the UTF-8 form. Without
  // it, a reader of c_str() would stop at the NUL and use a shorter path.
  if (text.find('\0') != std::string::npos) return fail(nul_error(text));
  return text;
}

std::string core_error_text(std::string_view operation, int status, const char* last_error) {
  std::string op(operation);
  // Only these two statuses look at the library's text. A status of -5 gives "thumbnail extraction
  // failed: -5" even when a last error is set.
  if (status != -100 && status != -101) return op + " failed: " + std::to_string(status);
  std::string text = last_error != nullptr ? utf8_lossy(last_error) : std::string();
  if (text.empty()) return op + " internal error (native exception)";
  return op + " failed: " + text;
}

std::string core_error_text(std::string_view operation, int status) {
  return core_error_text(operation, status, qv_last_error());
}

// These meanings hold for clip export alone: -5 here is an export file that cannot be created,
// while for audio extraction it is a missing stream. A code without an entry shows its number, as
// in "Export failed: -10".
std::string clip_export_error_text(int status, const char* last_error) {
  switch (status) {
    case -2: return "Original video file not found";
    case -3: return "Cannot open original video";
    case -4: return "Original video has no exportable audio/video streams";
    case -5: return "Cannot create export file";
    case -6: return "Failed to write export file header";
    case -7: return "Invalid highlight time range";
    case -8: return "Could not trim a valid clip from the original video; check the time range";
    case -9: return "Failed to write export video";
    case -100:
    case -101: return core_error_text("export", status, last_error);
    default: return "Export failed: " + std::to_string(status);
  }
}

Result<void> core_extract_thumbnail(const std::filesystem::path& input, const std::filesystem::path& output,
                                    double time_sec, std::uint32_t size) {
  QV_TRY_ASSIGN(CPaths paths, two_paths(input, output));
  // The library takes a signed int. A size of 3000000000 becomes 2147483647 here, where a plain
  // cast would turn it negative.
  int side = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
  int status = qv_extract_thumbnail(paths.input.c_str(), paths.output.c_str(), time_sec, side);
  if (status != 0) return fail(core_error_text("thumbnail extraction", status));
  return {};
}

std::vector<Result<void>> core_extract_thumbnails(const std::filesystem::path& input,
                                                  const std::vector<ThumbnailShot>& shots, std::uint32_t size,
                                                  int threads) {
  // Sized up front so that every way out returns exactly one answer per shot; a default answer
  // counts as success until it is overwritten.
  std::vector<Result<void>> answers(shots.size());
  const auto all_fail = [&](const std::string& text) {
    for (Result<void>& a : answers) a = fail(text);
    return answers;
  };
  auto input_text = path_to_c_string(input);
  if (!input_text) return all_fail(input_text.error());
  std::vector<std::string> outputs;
  std::vector<double> times;
  for (const ThumbnailShot& shot : shots) {
    auto output = path_to_c_string(shot.output);
    // The batch is one library call, so a single bad output path fails all shots, before anything
    // has been decoded.
    if (!output) return all_fail(output.error());
    outputs.push_back(std::move(*output));
    times.push_back(shot.time_sec);
  }
  if (shots.empty()) return answers;
  // The count is passed as an int, so a larger batch is refused before the cast below could change
  // its value.
  if (shots.size() > static_cast<std::size_t>(INT_MAX)) return all_fail("thumbnail extraction failed: -1");
  // The pointers are taken only once outputs is complete. Taken inside the loop above, they could
  // dangle, because a growing vector moves its strings and short strings keep their characters
  // inside the object.
  std::vector<const char*> output_texts;
  for (const std::string& o : outputs) output_texts.push_back(o.c_str());
  std::vector<int> statuses(shots.size(), 0);
  const int side = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
  const int status = qv_extract_thumbnails(input_text->c_str(), output_texts.data(), times.data(),
                                           static_cast<int>(shots.size()), side, threads, nullptr, statuses.data());
  // These two describe the call as a whole, so every shot gets the same text and the statuses
  // array is not read.
  if (status == -100 || status == -101) return all_fail(core_error_text("thumbnail extraction", status));
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // One failed shot changes only its own answer; the others stay successful.
    if (statuses[i] != 0) answers[i] = fail(core_error_text("thumbnail extraction", statuses[i]));
  }
  return answers;
}

Result<void> core_export_highlight_clip(const std::filesystem::path& input, const std::filesystem::path& output,
                                        double start_sec, double end_sec) {
  QV_TRY_ASSIGN(CPaths paths, two_paths(input, output));
  int status = qv_export_highlight_clip(paths.input.c_str(), paths.output.c_str(), start_sec, end_sec);
  if (status != 0) return fail(clip_export_error_text(status, qv_last_error()));
  return {};
}

Result<std::uint32_t> core_extract_analysis_frames(const std::filesystem::path& input,
                                                   const std::filesystem::path& output_dir, double interval_sec,
                                                   std::int32_t size, bool hardware_decode, const int* cancel,
                                                   qv_progress_callback progress, void* user,
                                                   const std::optional<std::filesystem::path>& derived_dir) {
  QV_TRY_ASSIGN(CPaths paths, two_paths(input, output_dir));
  int count = 0;
  int status = 0;
  if (derived_dir) {
    // This string lives to the end of the block, which covers the whole library call that uses its
    // pointer.
    QV_TRY_ASSIGN(const std::string derived, path_to_c_string(*derived_dir));
    status = qv_extract_analysis_frames_with_derived(paths.input.c_str(), paths.output.c_str(), interval_sec,
                                                        size, hardware_decode ? 1 : 0, cancel, progress, user,
                                                        derived.c_str(), &count);
  } else {
    status = qv_extract_analysis_frames(paths.input.c_str(), paths.output.c_str(), interval_sec, size,
                                        hardware_decode ? 1 : 0, cancel, progress, user, &count);
  }
  // Tested before the general failure, so that a cancelled run gives this one word instead of a
  // status number.
  if (status == -203) return fail("cancelled");
  if (status != 0) {
    // Only -9 is a write failure that a full disk can explain; the other codes use the table
    // alone.
    if (status == -9) return fail(with_write_reason("analysis frame extraction", status, frames_status_reason(status)));
    return fail(with_reason(core_error_text("analysis frame extraction", status), frames_status_reason(status)));
  }
  // A negative count would become a huge unsigned number in the cast, so it is raised to 0 first.
  return static_cast<std::uint32_t>(std::max(count, 0));
}

Result<bool> core_extract_audio_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                    std::int32_t sample_rate_hz, const int* cancel) {
  QV_TRY_ASSIGN(CPaths paths, two_paths(input, output));
  int status = qv_extract_audio_wav(paths.input.c_str(), paths.output.c_str(), sample_rate_hz, cancel);
  if (status == 0) return true;
  // A source without audio is an ordinary result. This line has to come before the failures below,
  // which would report it as an error.
  if (status == -5) return false;
  if (status == -9) return fail(with_write_reason("audio extraction", status, audio_status_reason(status)));
  return fail(with_reason(core_error_text("audio extraction", status), audio_status_reason(status)));
}

Result<SystemResources> core_query_system_resources(std::optional<std::string_view> adapter_name) {
  SystemResources resources{};
  int status = 0;
  if (!adapter_name) {
    status = qv_query_system_resources(&resources);
  } else {
    // A string_view need not end in a NUL, so the name is copied to get a terminated string for
    // the C call.
    std::string name(*adapter_name);
    if (name.find('\0') != std::string::npos) return fail("Invalid GPU adapter name: " + nul_error(name));
    status = qv_query_system_resources_for_gpu(name.c_str(), &resources);
  }
  if (status != 0) return fail(core_error_text("system resource probe", status));
  return resources;
}

}  // namespace qv::app
