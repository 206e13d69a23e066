// The task transcript ("asr.json") and the window transcripts of caption
// refinement: their forms, how readers take times, texts and confidences
// from them, and the caption text normaliser.
//
// The record: {"chunks", "duration", "segments", "text"}; segments are the
// speech server's own objects moved onto the audio's time line with
// "offset_sec" added; the form without audio is {"segments": [], "text": ""}.
// Does not own: producing or cleaning transcripts (speech step, sanitizer).
//
// Thread rules: pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::app {

// Bytes of analysis audio per second (16 kHz mono 16-bit) and its header.
inline constexpr std::uint64_t kAnalysisAudioBytesPerSec = 32000;
inline constexpr std::uint64_t kWavHeaderBytes = 44;

// The pieces of `text` between runs of Unicode white space (none empty).
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// Whitespace runs become one blank, none before , . : ; ! ?, trimmed.
[[nodiscard]] std::string normalize_transcript_text(std::string_view text);

// {"segments": [], "text": ""}: a task without audio.
[[nodiscard]] json::Value transcript_without_audio();
// {"chunks": [], "duration": d, "segments": [], "text": ""}: audio without speech.
[[nodiscard]] json::Value transcript_without_speech(double duration_sec);

// (size - 44) / 32000 for a file of at least 45 bytes, else 0.
[[nodiscard]] double analysis_audio_duration_sec(std::uint64_t file_size_bytes);
// The same for a file on disk; nothing when its size cannot be read.
[[nodiscard]] std::optional<double> wav_duration_seconds(const std::filesystem::path& wav);

// "duration" when it is a number, else the largest numeric "end" of the
// segments; nothing when neither is there.
[[nodiscard]] std::optional<double> transcript_duration_seconds(const json::Value& transcript);

// Reader rules of one segment or word: numeric times, the text ("word" before
// "text" for words), the confidence limited to 0..1.
// The member of an object, or nullptr (also when `object` is no object).
[[nodiscard]] const json::Value* json_member(const json::Value& object, std::string_view key);
[[nodiscard]] std::optional<double> json_number(const json::Value& object, std::string_view key);
[[nodiscard]] std::string segment_text(const json::Value& segment);
[[nodiscard]] std::string word_text(const json::Value& word);
[[nodiscard]] std::optional<double> segment_confidence(const json::Value& segment);

// Milliseconds of a time in seconds: × 1000, rounded half away from zero,
// below 0 or NaN as 0, saturated at the largest unsigned 64-bit value.
[[nodiscard]] std::uint64_t seconds_to_ms(double seconds);
// The member as a non-negative JSON integer; anything else (missing, a
// float even when whole, negative, text) gives nothing.
[[nodiscard]] std::optional<std::uint64_t> json_unsigned(const json::Value& object, std::string_view key);
// The first `count` Unicode scalar values of UTF-8 `text`.
[[nodiscard]] std::string utf8_prefix(std::string_view text, std::size_t count);
// Number of Unicode scalar values of UTF-8 `text`.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

}  // namespace qv::app
