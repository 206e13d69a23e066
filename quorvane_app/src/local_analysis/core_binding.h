// The application's only way into the media core library (quorvane_core,
// linked at load time): six wrappers that turn paths into NUL-terminated
// UTF-8, call one export synchronously on the caller's thread and turn its
// status into a value or the user-facing error text.
//
// Owns: path conversion with the NUL check, the status-to-text rules.
// Does not belong here: choosing sizes, intervals or rates (the callers'),
// stage updates (the pipeline steps), any media work of its own.
// Thread rules: no state, no locks; every wrapper may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.h"
#include "quorvane_core.h"

namespace qv::app {

// The path as UTF-8 (invalid sequences become U+FFFD); fails with
// "nul byte found in provided data at position: N" when it holds a NUL.
[[nodiscard]] Result<std::string> path_to_c_string(const std::filesystem::path& path);

// "<operation> failed: <status>"; for -100/-101 "<operation> failed: <text>"
// with the library's text, or "<operation> internal error (native exception)"
// when the text is null or empty. Pure; `last_error` may be null.
[[nodiscard]] std::string core_error_text(std::string_view operation, int status, const char* last_error);
// The same, reading qv_last_error() at once.
[[nodiscard]] std::string core_error_text(std::string_view operation, int status);

// The user message of a failed clip export status (never 0).
[[nodiscard]] std::string clip_export_error_text(int status, const char* last_error);

// JPEG of the frame at `time_sec`, longest side `size` (the library clamps it).
[[nodiscard]] Result<void> core_extract_thumbnail(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, double time_sec,
                                                  std::uint32_t size);

// One thumbnail of a batch: the time and the file it goes to.
struct ThumbnailShot {
  double time_sec = 0.0;
  std::filesystem::path output;
};

// The thumbnails of several times of `input` in one pass (each file as
// core_extract_thumbnail writes it), decoded on `threads` threads (0: the
// processors). One answer per shot, in the given order: empty, or the
// failure text core_extract_thumbnail would give.
[[nodiscard]] std::vector<Result<void>> core_extract_thumbnails(const std::filesystem::path& input,
                                                               const std::vector<ThumbnailShot>& shots,
                                                               std::uint32_t size, int threads);

// Exact clip [start_sec, end_sec) by stream copy.
[[nodiscard]] Result<void> core_export_highlight_clip(const std::filesystem::path& input,
                                                      const std::filesystem::path& output, double start_sec,
                                                      double end_sec);

// PNG frames every `interval_sec` at height `size` into `output_dir`; the
// number written. With `derived_dir` each frame's grey thumbnail and JPEG go
// there too (qv_extract_analysis_frames_with_derived). `cancel`
// (caller-owned, may be null) stops it with "cancelled"; `progress` runs on
// this thread. A status that tells what is wrong with the source adds that in
// words: "analysis frame extraction failed: -5 (the file has no video stream)";
// a -9 on a disk with no room left adds the OS's text: "… -9 (the frame
// folder cannot be written: No space left on device (os error 28))".
[[nodiscard]] Result<std::uint32_t> core_extract_analysis_frames(
    const std::filesystem::path& input, const std::filesystem::path& output_dir, double interval_sec,
    std::int32_t size, bool hardware_decode, const int* cancel, qv_progress_callback progress, void* user,
    const std::optional<std::filesystem::path>& derived_dir = std::nullopt);

// Mono 16-bit WAV at `sample_rate_hz`: true when written, false when the
// source has no audio stream. Failures read like "audio extraction failed:
// -4 (the file is not a readable video)"; -203 (cancelled) has no words.
[[nodiscard]] Result<bool> core_extract_audio_wav(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, std::int32_t sample_rate_hz,
                                                  const int* cancel);

// Processor, memory and adapter facts; `adapter_name` chooses the adapter
// (passed unchanged), none takes the first.
[[nodiscard]] Result<SystemResources> core_query_system_resources(
    std::optional<std::string_view> adapter_name = std::nullopt);

}  // namespace qv::app
