/*
 * Turns loosely typed transcript JSON and UTF-8 text into plain values. The JSON readers answer a
 * missing or wrongly typed member with nullopt, nullptr or an empty string, so one malformed
 * segment does not stop a scan. Durations come either from the transcript itself or from the size
 * of the WAV file, and text passes through one byte-level white-space splitter before it is joined
 * again. No state is kept between calls.
 */
#include "local_analysis/transcript.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace qv::app {
namespace {

// Length of the Unicode white-space character starting at `p`, or 0.
std::size_t white_space_length(std::string_view s, std::size_t p) {
  // A read past the end yields 0, which matches none of the bytes tested below, so a sequence cut
  // off at the end of the text does not count as white space.
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(p);
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
  if (c == 0xc2 && (b(p + 1) == 0x85 || b(p + 1) == 0xa0)) return 2;
  if (c == 0xe1 && b(p + 1) == 0x9a && b(p + 2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(p + 1) == 0x80) {
    const unsigned d = b(p + 2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xe2 && b(p + 1) == 0x81 && b(p + 2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(p + 1) == 0x80 && b(p + 2) == 0x80) return 3;  // U+3000
  return 0;
}

bool joins_previous(std::string_view piece) {
  constexpr std::string_view kPunct = ",.:;!?";
  return !piece.empty() && kPunct.find(piece.front()) != std::string_view::npos;
}

}  // namespace

// The pieces are views into `text`, so the caller's buffer must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ws = white_space_length(text, i);
    if (ws == 0) {
      // Moving by one byte may land inside a multi-byte character. That is harmless: continuation
      // bytes lie in 0x80..0xbf, and no white-space sequence starts with one.
      ++i;
      continue;
    }
    // For "a", two blanks, "b", the first blank pushes "a" and sets start to 2; at the second, i
    // equals start, so no empty piece arises.
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += ws;
    start = i;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string normalize_transcript_text(std::string_view text) {
  const std::vector<std::string_view> pieces = split_white_space(text);
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // "Hello , world" splits into three pieces, and the comma is attached without a blank, giving
    // "Hello, world".
    if (k > 0 && !joins_previous(pieces[k])) out += ' ';
    out += pieces[k];
  }
  return out;
}

json::Value transcript_without_audio() {
  json::Value t = json::Value::object();
  t["segments"] = json::Value::array();
  t["text"] = "";
  return t;
}

json::Value transcript_without_speech(double duration_sec) {
  json::Value t = transcript_without_audio();
  t["chunks"] = json::Value::array();
  t["duration"] = duration_sec;
  return t;
}

double analysis_audio_duration_sec(std::uint64_t size) {
  // The subtraction below is unsigned and would wrap to a huge value for a file shorter than the
  // header. A file of 320044 bytes gives 320000 / 32000 = 10 seconds.
  if (size <= kWavHeaderBytes) return 0.0;
  return static_cast<double>(size - kWavHeaderBytes) / static_cast<double>(kAnalysisAudioBytesPerSec);
}

std::optional<double> wav_duration_seconds(const std::filesystem::path& wav) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wav, ec);
  if (ec) return std::nullopt;
  // Only the size is looked at, so the result holds only for files in the analysis audio format.
  return analysis_audio_duration_sec(size);
}

const json::Value* json_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer leads into `object` and is valid only while that value lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> json_number(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> transcript_duration_seconds(const json::Value& transcript) {
  // A numeric "duration" wins even when it is zero or negative; callers that need a positive
  // length must test for it.
  if (auto d = json_number(transcript, "duration")) return d;
  if (!transcript.is_object()) return std::nullopt;
  const auto segs = transcript.find("segments");
  if (segs == transcript.end() || !segs->is_array()) return std::nullopt;
  std::optional<double> best;
  for (const auto& s : *segs) {
    // Segments need not be in time order: ends of 4.0, 9.5 and 7.0 give 9.5.
    const auto end = json_number(s, "end");
    if (!end) continue;
    // Total order: NaN sorts above every number, like the reader expects.
    if (!best || std::isnan(*end) || (!std::isnan(*best) && *end > *best)) best = end;
  }
  return best;
}

std::string segment_text(const json::Value& segment) {
  if (!segment.is_object()) return {};
  const auto it = segment.find("text");
  return it != segment.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string word_text(const json::Value& word) {
  if (!word.is_object()) return {};
  for (const char* key : {"word", "text"}) {
    const auto it = word.find(key);
    // A "word" member that is not a string does not end the search; "text" is still tried.
    if (it != word.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::optional<double> segment_confidence(const json::Value& segment) {
  const auto c = json_number(segment, "confidence");
  // NaN has to go first because std::clamp would hand it back unchanged.
  if (!c || std::isnan(*c)) return std::nullopt;
  return std::clamp(*c, 0.0, 1.0);
}

std::uint64_t seconds_to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negation so that NaN, for which every comparison is false, also ends here.
  if (!(ms > 0.0)) return 0;
  // The bound is 2^64, since the largest 64-bit integer has no exact double; casting a value at or
  // above it would be undefined.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> json_unsigned(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so the others mark starts. The cut falls on
    // the start of character count + 1: for "éa" and count 1 that is byte 2, which keeps both
    // bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace qv::app
