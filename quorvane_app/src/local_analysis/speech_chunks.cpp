/*
 * Transcribes audio in pieces: detected speech ranges become numbered chunks, each cut to a WAV
 * slice, sent for transcription and stored as JSON, then the answers are merged with their times
 * shifted by each chunk's start. The stored files let a later run skip finished work. Chunks run
 * one after another or in batches of threads, and answers keep chunk order either way, which the
 * merge needs because it pairs chunks and answers by position.
 */
#include "local_analysis/speech_chunks.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "local_analysis/analysis_json.h"
#include "local_analysis/transcript.h"
#include "quorvane/platform/crash.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;

// The buffer fits the largest index: 7 characters, 20 digits, the dot and the terminator make 29
// of 32 bytes. The extension is passed without its dot.
std::string speech_chunk_file_name(std::uint64_t index, std::string_view extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "speech-%03llu.", static_cast<unsigned long long>(index));
  return buf + std::string(extension);
}

namespace {

// Overwrites four bytes in place, lowest byte first as WAV headers require; the string must
// already reach at + 4.
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Sample index of a time: rounded to the nearest sample, negative as 0,
// limited to the audio's sample count.
std::uint64_t sample_at(double sec, std::uint64_t samples) {
  const double s = std::round(sec * 16000.0);
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(s > 0.0)) return 0;
  // Compared as doubles before the cast, since converting a double too large for the integer type
  // is undefined.
  if (s >= static_cast<double>(samples)) return samples;
  return static_cast<std::uint64_t>(s);
}

}  // namespace

Result<void> write_wav_slice(std::string_view wav, const fs::path& out, double start_sec, double duration_sec) {
  // Samples are two bytes each; an odd last byte is dropped by the division.
  const std::uint64_t samples = wav.size() > kWavHeaderBytes ? (wav.size() - kWavHeaderBytes) / 2 : 0;
  const std::uint64_t first = sample_at(start_sec, samples);
  // A window that ends before it starts (past the end of the audio) is empty.
  const std::uint64_t last = std::max(first, sample_at(start_sec + duration_sec, samples));
  // For 10 s of audio (160000 samples) and a window of 1 s from 9.5 s, first is 152000 and last is
  // limited to 160000, giving 16000 bytes.
  const std::uint64_t bytes = (last - first) * 2;
  std::string slice(wav.substr(0, std::min<std::size_t>(wav.size(), kWavHeaderBytes)));
  slice.resize(kWavHeaderBytes, '\0');
  // The RIFF size leaves out its own first 8 bytes, so the 44-byte header adds 36: 16000 data
  // bytes give 16036. The remaining header fields come unchanged from the source.
  put_u32(slice, 4, static_cast<std::uint32_t>(bytes + 36));
  put_u32(slice, 40, static_cast<std::uint32_t>(bytes));
  slice.append(wav.substr(kWavHeaderBytes + first * 2, bytes));
  return platform::write_file_atomically(out, slice);
}

// Stored files are found by index alone, so a chunk folder must stay with one audio and one set of
// ranges.
Result<json::Value> transcribe_speech_chunk(const ChunkContext& c, const SpeechChunk& chunk) {
  const fs::path wav = c.chunk_dir / speech_chunk_file_name(chunk.index, "wav");
  const fs::path answer_path = c.chunk_dir / speech_chunk_file_name(chunk.index, "json");
  std::error_code ec;
  if (!fs::is_regular_file(wav, ec)) QV_TRY(write_wav_slice(c.audio, wav, chunk.start_sec, chunk.duration_sec));
  std::optional<json::Value> answer = read_json_file(answer_path);
  if (!answer) {
    QV_TRY_ASSIGN(answer, request_transcription(c.request, wav, *c.hooks));
    // Stored before cleaning, so the answer of a finished request is already on disk for a later
    // run.
    QV_TRY(write_pretty_json_file(answer_path, *answer));
  }
  // Reused answers are cleaned too, so a change in the cleaner also reaches chunks stored earlier.
  json::Value cleaned = c.tools->sanitize(*answer);
  if (!json_equal_exact(cleaned, *answer)) QV_TRY(write_pretty_json_file(answer_path, cleaned));
  return cleaned;
}

namespace {

// Adds `offset` to a numeric "start" and "end" of `object`.
void shift_times(json::Value& object, double offset) {
  if (!object.is_object()) return;
  for (const char* key : {"start", "end"}) {
    const auto it = object.find(key);
    // Integers become doubles here; a start of 2 with offset 30.5 gives 32.5. A missing or
    // non-numeric time is left alone.
    if (it != object.end() && it->is_number()) *it = it->get<double>() + offset;
  }
}

// The finite number, or null (JSON has no other non-finite form).
json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

}  // namespace

json::Value merge_chunk_answers(const std::vector<SpeechChunk>& chunks, const std::vector<json::Value>& answers,
                                double duration_sec) {
  std::string text;
  json::Value segments = json::Value::array();
  json::Value entries = json::Value::array();
  for (std::size_t k = 0; k < chunks.size() && k < answers.size(); ++k) {
    const SpeechChunk& chunk = chunks[k];
    const json::Value& answer = answers[k];
    // The end iterator stands for "no text", so an answer that is not an object passes the same
    // test as one lacking the member.
    const auto text_it = answer.is_object() ? answer.find("text") : answer.end();
    const bool has_text = text_it != answer.end() && text_it->is_string();
    const std::string chunk_text = has_text ? text_it->get<std::string>() : std::string();
    // A view into chunk_text, which must outlive it. The trimmed form goes into the joined text,
    // the untrimmed one into the chunk entry.
    const std::string_view trimmed = trim_unicode_white_space(chunk_text);
    if (!trimmed.empty()) {
      if (!text.empty()) text += '\n';
      text += trimmed;
    }
    json::Value chunk_segments = json::Value::array();
    const auto segs_it = answer.is_object() ? answer.find("segments") : answer.end();
    if (segs_it != answer.end() && segs_it->is_array()) {
      chunk_segments = *segs_it;
    } else if (!trimmed.empty()) {
      // Times are relative to the chunk because the loop below shifts them: a 4 s chunk starting
      // at 12 s goes in as 0 to 4 and comes out as 12 to 16.
      chunk_segments.push_back({{"start", 0.0}, {"end", chunk.duration_sec}, {"text", chunk_text}});
    }
    for (json::Value& seg : chunk_segments) {
      shift_times(seg, chunk.start_sec);
      if (seg.is_object()) {
        const auto words = seg.find("words");
        if (words != seg.end() && words->is_array()) {
          for (json::Value& w : *words) shift_times(w, chunk.start_sec);
        }
        // Records the shift applied, so the time within the chunk can be recovered: 31.5 with
        // offset 30 was 1.5.
        seg["offset_sec"] = number(chunk.start_sec);
      }
      segments.push_back(std::move(seg));
    }
    entries.push_back({{"duration_sec", number(chunk.duration_sec)},
                       {"index", chunk.index},
                       {"start_sec", number(chunk.start_sec)},
                       {"text", chunk_text}});
  }
  json::Value merged = json::Value::object();
  merged["chunks"] = std::move(entries);
  merged["duration"] = number(duration_sec);
  merged["segments"] = std::move(segments);
  merged["text"] = std::move(text);
  return merged;
}

namespace {

// Runs the chunks `workers` at a time; every worker of a batch finishes
// (storing its answer) before the batch's first error in index order ends the run.
Result<std::vector<json::Value>> run_chunks(const ChunkContext& c, const std::vector<SpeechChunk>& chunks,
                                            std::uint64_t workers) {
  std::vector<json::Value> answers;
  // Also keeps a worker count of 0 away from the batch loop, whose step would then be 0 and never
  // advance.
  if (workers <= 1) {
    for (const auto& chunk : chunks) {
      QV_TRY_ASSIGN(json::Value answer, transcribe_speech_chunk(c, chunk));
      answers.push_back(std::move(answer));
    }
    return answers;
  }
  for (std::size_t begin = 0; begin < chunks.size(); begin += workers) {
    const std::size_t end = std::min<std::size_t>(chunks.size(), begin + workers);
    // One slot per chunk, sized up front, so threads write to separate elements without a lock. A
    // slot left empty marks a worker that threw.
    std::vector<std::optional<Result<json::Value>>> results(end - begin);
    std::vector<std::thread> threads;
    threads.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      // The index is captured by value because the loop changes it; the references stay valid
      // because the threads are joined within this iteration.
      threads.emplace_back([&, k] {
        platform::install_thread_signal_stack();
        // An exception leaving a thread function would end the process, so it is turned into an
        // empty slot.
        try {
          results[k - begin] = transcribe_speech_chunk(c, chunks[k]);
        } catch (...) {
          results[k - begin].reset();
        }
      });
    }
    for (auto& t : threads) t.join();
    std::vector<json::Value> batch;
    for (auto& r : results) {
      if (!r) return fail("Parallel ASR worker panicked");
      if (!*r) return fail(std::move(r->error()));
      batch.push_back(std::move(**r));
    }
    for (auto& a : batch) answers.push_back(std::move(a));
  }
  return answers;
}

}  // namespace

Result<json::Value> transcribe_in_speech_chunks(const SpeechRequest& request, const fs::path& audio,
                                                const fs::path& work_dir, std::uint64_t workers,
                                                const SpeechTools& tools, const SpeechClientHooks& hooks) {
  const double duration = wav_duration_seconds(audio).value_or(0.0);
  QV_TRY_ASSIGN(const std::vector<SpeechRange> ranges, tools.detect_speech(audio));
  if (ranges.empty()) return transcript_without_speech(duration);
  const fs::path chunk_dir = work_dir / "asr-chunks";
  QV_TRY(platform::create_dirs(chunk_dir));
  QV_TRY_ASSIGN(const std::string bytes, platform::read_file(audio));
  if (bytes.size() <= kWavHeaderBytes) return fail("Extracted audio is empty");
  std::vector<SpeechChunk> chunks;
  // The index is the range's position, which fixes both the file names and the merge order.
  for (std::size_t i = 0; i < ranges.size(); ++i) chunks.push_back({i, ranges[i].start_sec, ranges[i].duration_sec});
  // Holds a view of the bytes and pointers to the tools and hooks, so these must outlive the run;
  // the workers are joined before run_chunks returns.
  const ChunkContext context{chunk_dir, bytes, request, &tools, &hooks};
  QV_TRY_ASSIGN(const std::vector<json::Value> answers, run_chunks(context, chunks, workers));
  // Cleaned again as a whole, since the chunk answers were cleaned separately, before their times
  // were shifted.
  return tools.sanitize(merge_chunk_answers(chunks, answers, duration));
}

}  // namespace qv::app
