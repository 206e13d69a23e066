/*
 * Cuts a WAV clip for each candidate window out of one audio file and records the clip's path in
 * the candidate. extract_candidate_audio_evidence reads the source header once, turns each window
 * into byte offsets, lets clip_bytes build the clip in memory and writes it atomically. The source
 * stays open across the loop, and clip_bytes seeks before each read, so candidates may come in any
 * order.
 */
#include "local_smart_clip/evidence/candidate_audio_evidence.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "local_smart_clip/base/window_audio_energy.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

double not_nan_or(double v, double fallback) { return std::isnan(v) ? fallback : v; }

// Converting a double outside the target's range is undefined, so the limits are tested first. NaN
// and negatives fail the `f > 0.0` test and give 0; the upper constant is the largest double below
// 2^64.
std::uint64_t saturating_floor(double v) {
  const double f = std::floor(v);
  if (!(f > 0.0)) return 0;
  if (f >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(f);
}

// Writes the low 32 bits in little-endian order, as WAV needs: 1036 becomes 0C 04 00 00. The
// string must already reach at least `at` + 4 bytes.
void put_u32(std::string& bytes, std::size_t at, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The clip: the source's first 40 header bytes with the RIFF size patched,
// the data size, then data bytes [from, to).
Result<std::string> clip_bytes(std::FILE* file, const std::string& header, std::uint64_t from, std::uint64_t to) {
  std::string bytes = header.substr(0, 40);
  bytes.resize(kWavHeaderBytes + (to - from));
  // The RIFF size leaves out its own field and the four bytes before it, hence 44 - 8 = 36 on top
  // of the data: 32000 data bytes give 32036.
  put_u32(bytes, 4, (to - from) + 36);
  put_u32(bytes, 40, to - from);
  // An empty range skips the read and yields a header-only clip with data size 0.
  if (to > from) {
    if (std::fseek(file, static_cast<long>(kWavHeaderBytes + from), SEEK_SET) != 0) return fail(last_os_error_text());
    if (std::fread(bytes.data() + kWavHeaderBytes, 1, to - from, file) != to - from) {
      // A short read without a stream error means the file ended early, for which there is no OS
      // error text to report.
      return fail(std::ferror(file) ? last_os_error_text() : "unexpected end of file");
    }
  }
  return bytes;
}

}  // namespace

std::string candidate_audio_file_name(std::uint64_t start_ms, std::uint64_t end_ms) {
  char name[64];
  std::snprintf(name, sizeof name, "candidate-%09llu-%09llu.wav", static_cast<unsigned long long>(start_ms),
                static_cast<unsigned long long>(end_ms));
  return name;
}

Result<void> extract_candidate_audio_evidence(const fs::path& work_dir, const fs::path& audio_path,
                                              std::vector<HighlightCandidate>& candidates) {
  File file(std::fopen(audio_path.c_str(), "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return fail(last_os_error_text());
  const long size = std::ftell(file.get());
  if (size < 0) return fail(last_os_error_text());
  // Success without any samples: the candidates keep whatever path they had, and no folder is
  // created.
  if (static_cast<std::uint64_t>(size) <= kWavHeaderBytes) return {};
  std::string header(kWavHeaderBytes, '\0');
  std::rewind(file.get());
  if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) return fail(last_os_error_text());
  // The data length comes from the file size, so everything after the first 44 bytes is treated as
  // samples.
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(size) - kWavHeaderBytes;
  const fs::path folder = work_dir / kCandidateAudioFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  for (auto& candidate : candidates) {
    // A NaN start becomes 0, and a NaN or earlier end becomes the start, so the offsets below
    // never run backwards.
    const double start = std::max(not_nan_or(candidate.start_sec, 0.0), 0.0);
    const double end = std::max(not_nan_or(candidate.end_sec, start), start);
    const fs::path path =
        folder / candidate_audio_file_name(saturating_floor(start * 1000.0), saturating_floor(end * 1000.0));
    // The name holds only the window in milliseconds, so an existing clip is reused without
    // comparing its content. If the status cannot be read, the file counts as absent and is cut
    // again.
    if (!fs::exists(fs::symlink_status(path, ec))) {
      const auto offset = [&](double seconds) {  // whole samples, lowered to the data length
        const std::uint64_t sample = saturating_floor(seconds * kAnalysisSampleRate);
        // Samples are two bytes wide. Comparing with half the data length before doubling also
        // keeps a saturated sample number from overflowing.
        return sample > data_bytes / 2 ? data_bytes : 2 * sample;
      };
      const std::uint64_t from = offset(start);
      const std::uint64_t to = offset(end);
      QV_TRY_ASSIGN(const std::string bytes, clip_bytes(file.get(), header, from, std::max(from, to)));
      QV_TRY(platform::write_file_atomically(path, bytes));
    }
    if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
    // Set only once the clip is in place, so a failure above leaves this candidate's path as it
    // was.
    candidate.evidence_audio_path = path.string();
  }
  return {};
}

}  // namespace qv::smart_clip
