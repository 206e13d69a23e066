/*
 * Extracts one 360-pixel-high frame per second from the source video, as a checkpointed step, and
 * records the result in a JSON document. The library writes the images; list_frames then finds
 * them again by file name, which is the only source of their times. The sorted list and a
 * repeatable sample of about one sixth of it go into the document, and read_preprocessed_frames
 * later rebuilds the list from there. Progress errors travel through FrameProgressContext, which
 * the callback fills and extract_frames checks once the library has returned.
 */
#include "local_analysis/frame_step.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>
#include <numeric>
#include <system_error>

#include "local_analysis/core_binding.h"
#include "quorvane/os_error.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;

namespace {

// ChaCha with 12 rounds as a stream of 32-bit words; the key holds the seed.
class ChaCha12 {
 public:
  // The seed fills the first two key words, low half first, and the remaining words are zero, so
  // equal seeds give equal streams.
  explicit ChaCha12(std::uint64_t seed) {
    state_ = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    state_[4] = static_cast<std::uint32_t>(seed);
    state_[5] = static_cast<std::uint32_t>(seed >> 32);
  }
  std::uint32_t next_u32() {
    if (used_ == block_.size()) refill();
    return block_[used_++];
  }
  std::uint64_t next_u64() {
    // The low word is drawn in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated; two draws in one expression could swap the halves.
    const std::uint64_t low = next_u32();
    return low | static_cast<std::uint64_t>(next_u32()) << 32;
  }
  // Uniform in [0, bound) by rejection, bound > 0.
  std::uint64_t below(std::uint64_t bound) {
    // This is 2^64 modulo bound. Redrawing values below it leaves a count of values that bound
    // divides evenly, so no remainder is favoured. For bound 10 it is 6, and draws of 0 to 5 are
    // rejected.
    const std::uint64_t reject_under = (0 - bound) % bound;
    for (;;) {
      const std::uint64_t x = next_u64();
      if (x >= reject_under) return x % bound;
    }
  }

 private:
  // n has to be 1 to 31, since a shift by 32 is undefined; quarter uses 16, 12, 8 and 7.
  static std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }
  static void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  }
  void refill() {
    std::array<std::uint32_t, 16> x = state_;
    // Each pass does two rounds, first the columns and then the diagonals, so six passes make the
    // twelve.
    for (int round = 0; round < 12; round += 2) {
      quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12); quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) block_[i] = x[i] + state_[i];
    // Words 12 and 13 form one 64-bit block counter with the carry done by hand. Without the step
    // every block would repeat the first.
    if (++state_[12] == 0) ++state_[13];
    used_ = 0;
  }

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  // 16 marks the block as used up, so the first draw fills it.
  std::size_t used_ = 16;
};

// Refuses invalid UTF-8 instead of replacing it as path_to_c_string does: a path with replaced
// characters would name a different file when read back from the document.
Result<std::string> path_text(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return path.native();
}

// The rate and height repeat the 1.0 and 360 that extract_frames passes to the library; change
// them together, or the document misstates its frames.
json::Value frame_sampling() {
  json::Value v = json::Value::object();
  v["deduplicated"] = false;
  v["fps"] = 1;
  v["height"] = 360;
  v["source"] = "original_video";
  v["width"] = "auto_even";
  return v;
}

Result<std::vector<AnalysisFrame>> list_frames(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::vector<AnalysisFrame> frames;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto frame = parse_frame_file_name(it->path())) frames.push_back(std::move(*frame));
  }
  // Directory order is unspecified, and the sample is chosen by index, so without this sort the
  // same frames could give another sample.
  std::stable_sort(frames.begin(), frames.end(), [](const AnalysisFrame& a, const AnalysisFrame& b) {
    return std::strong_order(a.time_sec, b.time_sec) < 0;
  });
  return frames;
}

// The document is complete before it is written, so a path that cannot be stored fails the step
// without touching the file.
Result<void> write_preprocess(const FrameExtractInputs& in, const std::vector<AnalysisFrame>& frames,
                              const std::vector<AnalysisFrame>& sampled) {
  json::Value doc = json::Value::object();
  QV_TRY_ASSIGN(doc["asr_path"], path_text(in.asr_path));
  QV_TRY_ASSIGN(doc["audio_path"], path_text(in.audio_path));
  doc["duration_sec"] = in.duration_sec;
  QV_TRY_ASSIGN(doc["frame_paths"], frame_entries_json(frames));
  doc["frame_sampling"] = frame_sampling();
  QV_TRY_ASSIGN(doc["sampled_frames"], frame_entries_json(sampled));
  doc["schema_version"] = kPreprocessSchemaVersion;
  return write_pretty_json_file(in.preprocess_path, doc);
}

Result<std::vector<AnalysisFrame>> extract_frames(const FrameExtractInputs& in) {
  FrameProgressContext context{.report = &in.report};
  auto extracted = core_extract_analysis_frames(in.source_video, in.frames_dir, 1.0, 360, in.hardware_decode,
                                                in.cancel, frame_extract_progress, &context,
                                                in.frames_dir / kDerivedFramesFolder);
  if (!extracted) return fail(extracted.error());
  // The callback returns nothing, so a failed report can surface only here. An extraction error
  // takes precedence over it.
  if (context.error) return fail(*context.error);
  QV_TRY_ASSIGN(std::vector<AnalysisFrame> frames, list_frames(in.frames_dir));
  // An empty list is an error before anything is recorded; read_preprocessed_frames would not
  // accept such a document either.
  if (frames.empty()) return fail(std::string(kNoFramesExtracted));
  QV_TRY(write_preprocess(in, frames, sample_analysis_frames(frames)));
  return frames;
}

}  // namespace

// Takes the time from the name: frame-1500ms.png gives 1.5 seconds. Other names give nullopt,
// which lets list_frames pass over unrelated entries.
std::optional<AnalysisFrame> parse_frame_file_name(const fs::path& entry) {
  const std::string name = entry.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  constexpr std::string_view kPrefix = "frame-";
  constexpr std::string_view kSuffix = "ms.png";
  // The length test demands at least one character between prefix and suffix, which also keeps the
  // substr length below from wrapping around.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t ms = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. 18446744073709551615 still fits, while the same
    // number ending in 6 is refused.
    if (ms > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    ms = ms * 10 + d;
  }
  return AnalysisFrame{static_cast<double>(ms) / 1000.0, entry};
}

std::vector<AnalysisFrame> sample_analysis_frames(const std::vector<AnalysisFrame>& frames) {
  const std::size_t n = frames.size();
  if (n == 0) return {};
  // Rounds down but keeps at least one: 100 frames give 16, 3 frames give 1.
  const std::size_t k = std::max<std::size_t>(n / 6, 1);
  // A partial Fisher-Yates shuffle: the first k places are a uniform sample.
  std::vector<std::size_t> indices(n);
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  // The fixed seed makes the choice depend on the number of frames alone, so a repeated run
  // samples the same positions.
  ChaCha12 rng(42);
  // i stays below k, and k is at most n, so the bound n - i is at least 1 as below() requires.
  for (std::size_t i = 0; i < k; ++i) std::swap(indices[i], indices[i + rng.below(n - i)]);
  indices.resize(k);
  // The shuffle leaves the indices in random order; sorting them puts the sample back in the order
  // of frames.
  std::sort(indices.begin(), indices.end());
  std::vector<AnalysisFrame> sample;
  sample.reserve(k);
  for (std::size_t i : indices) sample.push_back(frames[i]);
  return sample;
}

// An unusable document or another schema version gives nullopt. A malformed entry, or one whose
// image is gone, is only skipped, so the list may be shorter than the one written; if nothing
// remains, the answer is nullopt too.
std::optional<std::vector<AnalysisFrame>> read_preprocessed_frames(const fs::path& path) {
  const std::optional<json::Value> doc = read_json_file(path);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto version = doc->find("schema_version");
  if (version == doc->end() || !version->is_string() || version->get<std::string>() != kPreprocessSchemaVersion) {
    return std::nullopt;
  }
  const auto entries = doc->find("frame_paths");
  if (entries == doc->end() || !entries->is_array()) return std::nullopt;
  std::vector<AnalysisFrame> frames;
  for (const json::Value& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto time = entry.find("time_sec");
    const auto file = entry.find("path");
    if (time == entry.end() || !time->is_number() || file == entry.end() || !file->is_string()) continue;
    const fs::path frame_path = file->get<std::string>();
    std::error_code ec;
    // The error_code form makes a failed file check count as a missing image instead of throwing.
    if (!fs::is_regular_file(frame_path, ec)) continue;
    frames.push_back({time->get<double>(), frame_path});
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

Result<json::Value> frame_entries_json(const std::vector<AnalysisFrame>& frames) {
  json::Value list = json::Value::array();
  for (const AnalysisFrame& frame : frames) {
    json::Value entry = json::Value::object();
    QV_TRY_ASSIGN(entry["path"], path_text(frame.path));
    entry["time_sec"] = frame.time_sec;
    list.push_back(std::move(entry));
  }
  return list;
}

// Being noexcept, it would end the program if an exception escaped, so failures are stored in the
// context. After the first one, later calls return at once.
void frame_extract_progress(double fraction, const char* /*stage*/, void* user) noexcept {
  auto* context = static_cast<FrameProgressContext*>(user);
  if (context == nullptr || context->error || context->report == nullptr) return;
  try {
    // clamp would let NaN through, so it is turned into 0 first.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f", 100.0 * f);
    // Extraction fills the range 0.18 to 0.32 of the overall progress: a fraction of 0.5 reports
    // 0.25 with the text 50%.
    auto sent = (*context->report)(0.18 + 0.14 * f, "Extracting 1 FPS 360p frames (" + std::string(percent) + "%)");
    if (!sent) context->error = sent.error();
  } catch (const std::exception& e) {
    context->error = e.what();
  } catch (...) {
    context->error = "frame progress update failed";
  }
}

Result<std::vector<AnalysisFrame>> run_frame_extract_step(const LocalProgressStore& store,
                                                          std::string_view fingerprint,
                                                          const FrameExtractInputs& inputs) {
  // The lambda holds inputs by reference, so it must not be kept beyond this call.
  return run_checkpointed_step(store, "frame_extract", fingerprint, {inputs.preprocess_path, inputs.frames_dir},
                               [&] { return extract_frames(inputs); });
}

}  // namespace qv::app
