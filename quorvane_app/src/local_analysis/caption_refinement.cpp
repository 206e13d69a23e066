/*
 * Transcribes each clip's stretch of the analysis audio again and writes the timed result into the
 * clip record. For each clip, control runs from the bounds check through claiming its folder,
 * cutting the audio, obtaining and cleaning a transcript, to mapping the entries and storing
 * status and figures. Files in the clip's folder let a later run skip finished work. A failed
 * transcription is recorded on its clip and the loop goes on, whereas a file error or a cancel
 * ends the whole call. One transcriber serves all clips, so a switch to the CPU holds for the
 * rest.
 */
#include "local_analysis/caption_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "local_analysis/analysis_json.h"
#include "local_analysis/clip_captions.h"
#include "local_analysis/step_runner.h"
#include "local_analysis/transcript.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;
using Value = json::Value;

namespace {

// In seconds, on each side of the clip. The "padding_ms" value of 350 written by store_complete
// states the same width, so the two must change together.
constexpr double kPaddingSec = 0.35;

Value refinement(const std::string& model, const char* status) {
  return {{"model", model}, {"source", "selected_window_asr"}, {"status", status}};
}

// Without a text "clip_id" the name comes from the one-based position: the third clip gets
// "clip-003".
std::string clip_folder_name(const Value& clip, std::size_t position) {
  const auto it = clip.is_object() ? clip.find("clip_id") : clip.end();
  if (it != clip.end() && it->is_string()) return clip_step_slug(it->get_ref<const std::string&>());
  char buf[32];
  std::snprintf(buf, sizeof buf, "clip-%03zu", position);
  return buf;
}

// Returns a copy, so callers may move values out of it while the clip keeps its own list until
// they replace it.
std::vector<Value> diagnostics_of(const Value& clip) {
  const auto it = clip.find("diagnostics");
  return it != clip.end() && it->is_array() ? std::vector<Value>(it->begin(), it->end()) : std::vector<Value>{};
}

Result<void> remove_path(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

// Window files belong to the bounds they were cut for: other bounds start
// the window afresh (audio, transcript and chunk answers).
Result<void> claim_window(const fs::path& folder, std::uint64_t start_ms, std::uint64_t end_ms) {
  const Value bounds = {{"source_end_ms", end_ms}, {"source_start_ms", start_ms}};
  const auto stored = read_json_file(folder / "window.json");
  if (stored && json_equal_exact(*stored, bounds)) return {};
  // The new bounds are written only after the old files are gone. If a removal fails, window.json
  // still holds the old bounds, so the next run with the new ones clears the folder again.
  QV_TRY(remove_path(folder / "audio.wav"));
  QV_TRY(remove_path(folder / "asr.json"));
  QV_TRY(remove_path(folder / "asr-chunks"));
  return write_pretty_json_file(folder / "window.json", bounds);
}

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Keeps the endpoint between clips. It holds a reference to the input, which must outlive it.
struct Transcriber {
  const CaptionRefinementInput& in;
  std::string endpoint;
  SpeechClientHooks hooks = with_server_restart(*in.hooks, in.servers);

  static SpeechClientHooks with_server_restart(SpeechClientHooks hooks, const AnalysisModelServers& servers) {
    if (!hooks.restart_ended_server) hooks.restart_ended_server = servers.restart_ended_server;
    return hooks;
  }

  Result<Value> run(const std::string& base, const std::optional<std::string>& key, const fs::path& folder) const {
    return transcribe_in_speech_chunks({base, key, in.request_model, in.timeout_sec, in.retry_count},
                                       folder / "audio.wav", folder, 1, in.tools, hooks);
  }

  // The window's transcript, or the failure text of this clip.
  Result<Value> transcribe(const fs::path& folder) {
    auto first = run(endpoint, in.api_key, folder);
    if (first) return first;
    // An API key means the cloud service, which has no CPU fallback. An unset whisper_uses_vulkan
    // function also makes the first failure final.
    if (in.api_key || !in.servers.whisper_uses_vulkan || !in.servers.whisper_uses_vulkan()) return first;
    auto cpu = in.servers.restart_whisper_on_cpu(in.whisper_model);
    if (!cpu) return fail("Vulkan failed (" + first.error() + "); CPU fallback could not start (" + cpu.error() + ")");
    // Kept for the following clips, which then go straight to the CPU server instead of failing on
    // Vulkan first.
    endpoint = *cpu;
    auto second = run(endpoint, std::nullopt, folder);
    if (!second) return fail("Vulkan failed (" + first.error() + "); CPU fallback failed (" + second.error() + ")");
    return second;
  }
};

void store_complete(Value& clip, std::vector<Value> entries, const std::string& model) {
  std::uint64_t words = 0;
  for (const Value& e : entries) {
    const auto it = e.find("words");
    if (it != e.end() && it->is_array()) words += it->size();
  }
  // The average is taken over entries, not words, and entries without a numeric confidence are
  // left out. With none at all the stored average is null.
  const std::vector<double> confidences = collect_confidences(entries);
  std::optional<double> average;
  if (!confidences.empty()) {
    double sum = 0.0;
    for (double c : confidences) sum += c;
    average = round4(sum / static_cast<double>(confidences.size()));
  }
  Value status = refinement(model, "complete");
  status["average_confidence"] = average ? Value(*average) : Value(nullptr);
  status["padding_ms"] = 350;
  status["quality_score"] = caption_quality_score(average, words > 0);
  status["segment_count"] = entries.size();
  status["word_count"] = words;
  status["word_timestamps"] = words > 0;

  std::vector<Value> diagnostics;
  for (Value& d : diagnostics_of(clip)) {
    // Both marks may stem from an earlier state of the clip and no longer hold once it has a
    // transcript.
    if (d != "transcript_unavailable" && d != "caption_refinement_failed") diagnostics.push_back(std::move(d));
  }
  if (words == 0 && std::find(diagnostics.begin(), diagnostics.end(), Value("caption_word_timestamps_unavailable")) ==
                        diagnostics.end()) {
    diagnostics.emplace_back("caption_word_timestamps_unavailable");
  }
  // std::unique drops only neighbours that are equal, so equal texts must be brought together
  // first.
  sort_json_strings(diagnostics);
  diagnostics.erase(std::unique(diagnostics.begin(), diagnostics.end()), diagnostics.end());

  clip["transcript"] = std::move(entries);
  clip["caption_refinement"] = std::move(status);
  // A missing or null coverage becomes an object. A value of another type is left as it is and
  // gets no transcript mark.
  if (!clip.contains("evidence_coverage") || clip["evidence_coverage"].is_null()) clip["evidence_coverage"] = Value::object();
  if (clip["evidence_coverage"].is_object()) clip["evidence_coverage"]["transcript"] = true;
  clip["diagnostics"] = std::move(diagnostics);
}

}  // namespace

// An average of 0.9 with word timings gives 0.36 + 0.6 = 0.96; an unknown average without timings
// gives 0.28 + 0.21 = 0.49.
double caption_quality_score(std::optional<double> average_confidence, bool has_word_timings) {
  const double base = average_confidence ? *average_confidence * 0.4 : 0.28;
  return round4(base + (has_word_timings ? 0.6 : 0.21));
}

void sort_json_strings(std::vector<Value>& values) {
  auto text = [](const Value& v) -> std::string_view {
    return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
  };
  std::stable_sort(values.begin(), values.end(), [&](const Value& a, const Value& b) { return text(a) < text(b); });
}

Result<void> refine_single_clip_captions(const CaptionRefinementInput& in, Value& document) {
  // The whole recording is read once and each window is sliced from this buffer.
  QV_TRY_ASSIGN(const std::string audio, platform::read_file(in.analysis_audio));
  if (audio.size() <= kWavHeaderBytes) return fail("Extracted audio is empty");
  const fs::path root = in.work_dir / "single-clip-captions";
  QV_TRY(platform::create_dirs(root));
  // A document without a clip list counts as success, and no result file is written for it.
  if (!document.is_object() || !document.contains("clips") || !document["clips"].is_array()) return {};

  Transcriber transcriber{in, in.endpoint};
  const double audio_bound = analysis_audio_duration_sec(audio.size());
  std::size_t position = 0;
  for (Value& clip : document["clips"]) {
    // Counted before anything is skipped, so a clip's fallback folder name depends only on its
    // place in the list.
    ++position;
    // Clips refined before the cancel stay changed in the caller's document, but the result file
    // is written only after the loop.
    if (in.is_cancelled && in.is_cancelled()) return fail("cancelled");
    if (!clip.is_object()) continue;  // the stages always write objects; anything else is left alone
    const std::string folder_name = clip_folder_name(clip, position);
    // A missing bound reads as 0. Without an end the clip therefore falls under the range check
    // below and is marked "skipped".
    const std::uint64_t start_ms = json_unsigned(clip, "source_start_ms").value_or(0);
    const std::uint64_t end_ms = json_unsigned(clip, "source_end_ms").value_or(0);
    const double start_s = static_cast<double>(start_ms) / 1000.0;
    const double end_s = static_cast<double>(end_ms) / 1000.0;
    // A clip of exactly 180 seconds is still refined.
    if (start_s >= end_s || end_s - start_s > 180.0) {
      Value status = refinement(in.whisper_model, "skipped");
      status["reason"] = "clip duration is outside the refinement range";
      clip["caption_refinement"] = std::move(status);
      continue;
    }
    const fs::path folder = root / folder_name;
    QV_TRY(platform::create_dirs(folder));
    QV_TRY(claim_window(folder, start_ms, end_ms));
    // The padding stops at the recording's edges: a clip from 0.2 s to 5 s in a long recording
    // gives a window from 0 s to 5.35 s.
    const double window_start = std::max(start_s - kPaddingSec, 0.0);
    const fs::path wav = folder / "audio.wav";
    std::error_code ec;
    const auto wav_size = fs::file_size(wav, ec);
    // An existing slice is reused unless it holds no more than a WAV header.
    if (ec || wav_size <= kWavHeaderBytes) {
      const double bound = audio.size() > kWavHeaderBytes ? audio_bound : end_s;
      const double window_end = std::min(end_s + kPaddingSec, bound);
      QV_TRY(write_wav_slice(audio, wav, window_start, window_end - window_start));
    }
    // A stored transcript spares the call to the speech service. claim_window has already removed
    // it if the bounds changed.
    std::optional<Value> transcript = read_json_file(folder / "asr.json");
    if (!transcript) {
      auto fresh = transcriber.transcribe(folder);
      if (!fresh) {
        Value status = refinement(in.whisper_model, "failed");
        status["reason"] = fresh.error();
        std::vector<Value> diagnostics = diagnostics_of(clip);
        diagnostics.emplace_back("caption_refinement_failed");
        clip["caption_refinement"] = std::move(status);
        clip["diagnostics"] = std::move(diagnostics);
        continue;
      }
      QV_TRY(write_pretty_json_file(folder / "asr.json", *fresh));
      transcript = std::move(*fresh);
    }
    Value cleaned = in.tools.sanitize(*transcript);
    // Stored answers pass through the sanitizer too, and the file is rewritten only when that
    // changed something.
    if (!json_equal_exact(cleaned, *transcript)) QV_TRY(write_pretty_json_file(folder / "asr.json", cleaned));

    Value segments = Value::array();
    if (cleaned.is_object() && cleaned.contains("segments") && cleaned["segments"].is_array()) {
      // Plain text stands in as one segment without words only when there is no segment list; an
      // empty list stays empty.
      segments = cleaned["segments"];
    } else if (cleaned.is_object() && cleaned.contains("text") && cleaned["text"].is_string() &&
               !trim_unicode_white_space(cleaned["text"].get_ref<const std::string&>()).empty()) {
      segments.push_back({{"end", end_s - start_s}, {"start", 0.0}, {"text", cleaned["text"]}});
    }
    std::vector<Value> entries = collect_window_caption_entries(segments, {window_start, start_s, end_s});
    // Speech that lies only in the padding also ends here. The clip keeps the transcript it had
    // before.
    if (entries.empty()) {
      Value status = refinement(in.whisper_model, "empty");
      status["reason"] = "ASR returned no speech in clip window";
      clip["caption_refinement"] = std::move(status);
      continue;
    }
    store_complete(clip, std::move(entries), in.whisper_model);
  }
  return write_pretty_json_file(in.work_dir / "single-clip-caption-refinement.json", document);
}

}  // namespace qv::app
