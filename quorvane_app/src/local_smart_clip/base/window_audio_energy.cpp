/*
 * Turns stretches of 16-bit audio into loudness values, and the language model's context size into
 * a window length. The window bounds become sample indices, which are sorted into one list of
 * marks, and the file is read once, front to back, to get the sum of squares up to each mark. A
 * window's mean square is then the difference of two of those sums, so overlapping or unordered
 * windows need no second read. The spike measure works on a plain list of values and does not
 * touch the file.
 */
#include "local_smart_clip/base/window_audio_energy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/llm_settings.h"

namespace qv::smart_clip {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// floor(seconds * 16000) as a sample index; negative (and NaN) gives 0.
std::uint64_t sample_index(double seconds) {
  const double v = std::floor(seconds * kAnalysisSampleRate);
  if (!(v > 0.0)) return 0;
  // The bound is 2^64 - 2048, the largest double below 2^64. Casting 2^64 or more to uint64_t is
  // undefined, so the index saturates here and the caller caps it at the sample count.
  if (v >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// Sum of the squares of `count` 16-bit little-endian samples at `bytes`.
std::uint64_t sum_of_squares(const unsigned char* bytes, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < count; ++j) {
    std::int16_t s;
    std::memcpy(&s, bytes + 2 * j, 2);  // the analysis audio is little-endian, as is the host
    // The largest product, 32768 * 32768 = 2^30, still fits a 32-bit int.
    sum += static_cast<std::uint64_t>(static_cast<std::int32_t>(s) * s);
  }
  return sum;
}

// The running sums of squared samples at the sorted, distinct sample indices
// `marks` (each at most the sample count): sums[k] = sum of s(j)^2, j < marks[k].
// Integer sums are exact; a double running sum would round past 2^53.
std::vector<std::uint64_t> prefix_sums_at(std::FILE* file, const std::vector<std::uint64_t>& marks) {
  std::vector<std::uint64_t> sums(marks.size(), 0);
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t index = 0;  // samples consumed so far
  std::uint64_t running = 0;
  std::size_t mark = 0;
  while (mark < marks.size() && marks[mark] == 0) sums[mark++] = 0;
  std::size_t carry = 0;  // an odd byte left from the previous read
  while (mark < marks.size()) {
    const std::size_t got = std::fread(buffer.data() + carry, 1, buffer.size() - carry, file);
    const std::size_t bytes = carry + got;
    const std::size_t samples = bytes / 2;
    std::size_t at = 0;
    while (at < samples && mark < marks.size()) {
      // Stops at the next mark or at the end of the buffer, whichever comes first. With marks 3
      // and 10 and 8 samples per read, the steps are 3 and 5 samples, then 2 from the next read.
      const std::uint64_t until = std::min<std::uint64_t>(samples, at + (marks[mark] - index));
      running += sum_of_squares(buffer.data() + 2 * at, static_cast<std::size_t>(until) - at);
      index += until - at;
      at = static_cast<std::size_t>(until);
      while (mark < marks.size() && marks[mark] == index) sums[mark++] = running;
    }
    carry = bytes % 2;
    // A read may end in the middle of a sample. Its first byte moves to the front and the next
    // fread writes right behind it, which keeps the byte pairs aligned.
    if (carry != 0) buffer[0] = buffer[bytes - 1];
    if (got == 0) break;
  }
  while (mark < marks.size()) sums[mark++] = running;  // the file shrank while read
  // Marks that were not reached hold the last total, so the sums never decrease and the caller's
  // unsigned subtraction cannot wrap.
  return sums;
}

}  // namespace

std::uint64_t llm_context_tokens() {
  const LlmRequestSettings settings = snapshot_llm_settings();
  if (settings.context_tokens) return *settings.context_tokens;
  return default_llm_request_services().model_profile(settings.model_id.value_or(kDefaultLlmModelId)).context_tokens;
}

double llm_window_seconds() {
  const std::uint64_t c = std::clamp<std::uint64_t>(llm_context_tokens(), 32768, 65536);
  // Clearing the lowest bit rounds down to an even number: c = 34000 gives 510000 >> 14 = 31, then
  // 30.
  return static_cast<double>(((15 * c) >> 14) & ~std::uint64_t{1});
}

std::vector<double> window_audio_energy(const std::filesystem::path& audio_path,
                                        const std::vector<TimeRange>& windows) {
  std::vector<double> energy(windows.size(), 0.0);
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(audio_path.c_str(), "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return energy;
  const long size = std::ftell(file.get());
  // The header size is cast to long so that the comparison is signed; ftell's -1 on failure then
  // counts as too short.
  if (size <= static_cast<long>(kWavHeaderBytes) || std::fseek(file.get(), kWavHeaderBytes, SEEK_SET) != 0) {
    return energy;
  }
  const std::uint64_t sample_count = (static_cast<std::uint64_t>(size) - kWavHeaderBytes) / 2;
  std::vector<std::uint64_t> marks;
  for (const auto& w : windows) {
    marks.push_back(std::min(sample_index(w.start_sec), sample_count));
    marks.push_back(std::min(sample_index(w.end_sec), sample_count));
  }
  std::ranges::sort(marks);
  // Every window bound is in the list, so the lower_bound in sum_at lands exactly on its mark.
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  const std::vector<std::uint64_t> sums = prefix_sums_at(file.get(), marks);
  const auto sum_at = [&](std::uint64_t index) {
    return sums[static_cast<std::size_t>(std::ranges::lower_bound(marks, index) - marks.begin())];
  };
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::uint64_t a = sample_index(windows[i].start_sec);
    const std::uint64_t lo = std::min(a, sample_count);
    const std::uint64_t hi = std::min(sample_index(windows[i].end_sec), sample_count);
    // The start is compared before capping. Passing the test means it lies inside the audio, so lo
    // equals a and the divisor hi - lo is at least 1.
    if (!(a < hi)) continue;
    const double mean = static_cast<double>(sum_at(hi) - sum_at(lo)) / static_cast<double>(hi - lo);
    energy[i] = std::min(1.0, std::sqrt(mean) / 12000.0);
  }
  return energy;
}

std::vector<double> energy_spikes(const std::vector<double>& e) {
  std::vector<double> spikes(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double left = i > 0 ? e[i - 1] : 0.0;
    const double right = i + 1 < e.size() ? e[i + 1] : 0.0;
    // For 0.2, 0.7, 0.4 the middle value gives 0.5 + 0.3 = 0.8. The ends are measured against 0 on
    // their open side, so the first gives 0.2 and the last 0.4.
    spikes[i] = std::min(1.0, std::max(e[i] - left, 0.0) + std::max(e[i] - right, 0.0));
  }
  return spikes;
}

}  // namespace qv::smart_clip
