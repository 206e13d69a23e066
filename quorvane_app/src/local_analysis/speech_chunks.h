// Chunked transcription: voice activity splits the 16 kHz analysis audio into
// speech ranges, each range is cut into its own WAV file and transcribed
// (in batches of parallel workers), every answer is kept beside its WAV so a
// failed or interrupted run resumes with the chunks still missing, and the
// answers are merged onto the audio's time line in the transcript form of
// transcript.h.
//
// Owns: the folder "asr-chunks" ("speech-NNN.wav" and "speech-NNN.json"),
// the WAV slice writer, the batching and the merge. Does not own: the voice
// activity detector and the transcript cleaner (SpeechTools, backed by their
// own modules), the HTTP requests (speech_client.h).
//
// Thread rules: with a worker count of 2 or more, each batch starts one
// thread per chunk and joins them all before the next batch; each worker
// writes only its own chunk's files; the audio bytes are shared read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "local_analysis/speech_client.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

// One range of speech, in seconds from the start of the audio.
struct SpeechRange {
  double start_sec = 0.0;
  double duration_sec = 0.0;
};

// The services the transcription needs from the speech modules.
struct SpeechTools {
  // The speech ranges of a 16 kHz mono WAV file, ascending, not overlapping.
  std::function<Result<std::vector<SpeechRange>>(const std::filesystem::path& wav)> detect_speech;
  // A cleaned copy of a transcript or a chunk answer; never fails.
  std::function<json::Value(const json::Value& transcript)> sanitize;
};

// The voice-activity model and the transcript sanitizer of the application.
[[nodiscard]] SpeechTools default_speech_tools();

struct SpeechChunk {
  std::uint64_t index = 0;
  double start_sec = 0.0;
  double duration_sec = 0.0;
};

// "speech-007.wav" / "speech-1234.json": the index zero-padded to 3 digits.
[[nodiscard]] std::string speech_chunk_file_name(std::uint64_t index, std::string_view extension);

// Writes the 44-byte header of `wav` (sizes adjusted) and the samples from
// start_sec to start_sec + duration_sec, each bound rounded to the nearest
// sample and limited to the audio; a window past the end gives no samples.
// Written under a temporary name and renamed, so a slice at the final name
// is always whole.
[[nodiscard]] Result<void> write_wav_slice(std::string_view wav, const std::filesystem::path& out,
                                           double start_sec, double duration_sec);

// What the chunks share: the chunk folder, the audio bytes, the request.
struct ChunkContext {
  std::filesystem::path chunk_dir;
  std::string_view audio;
  SpeechRequest request;
  const SpeechTools* tools = nullptr;
  const SpeechClientHooks* hooks = nullptr;
};

// One chunk: cut its WAV unless present, reuse a readable stored answer, else
// request, store, clean (and store the cleaned answer when it changed).
[[nodiscard]] Result<json::Value> transcribe_speech_chunk(const ChunkContext& context, const SpeechChunk& chunk);

// Merges the chunk answers (in chunk order) into {"chunks", "duration",
// "segments", "text"}; not cleaned.
[[nodiscard]] json::Value merge_chunk_answers(const std::vector<SpeechChunk>& chunks,
                                              const std::vector<json::Value>& answers, double duration_sec);

// The whole transcription of `audio` with its chunk files under
// `work_dir`/asr-chunks. No speech: the empty form, no folder, no request.
[[nodiscard]] Result<json::Value> transcribe_in_speech_chunks(
    const SpeechRequest& request, const std::filesystem::path& audio, const std::filesystem::path& work_dir,
    std::uint64_t workers, const SpeechTools& tools,
    const SpeechClientHooks& hooks = default_speech_client_hooks());

}  // namespace qv::app
