/*
 * Turns a source video into mono analysis audio plus a small record that says whether it has
 * sound. Extraction runs as one checkpointed step: decode to a partial file, rename it when it is
 * large enough, write the record, and put a header-only WAV in place when there is no sound. The
 * reading helpers let a caller judge later whether those outputs can serve again.
 */
#include "local_analysis/audio_step.h"

#include <cstring>
#include <system_error>

#include "local_analysis/core_binding.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"

namespace qv::app {
namespace fs = std::filesystem;

std::array<unsigned char, 44> empty_analysis_wav() {
  std::array<unsigned char, 44> h{};
  auto put = [&](std::size_t at, const char* four) { std::memcpy(h.data() + at, four, 4); };
  // Writes the low byte first, as WAV requires: 16000 is 0x3E80 and becomes 80 3E 00 00.
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto u16 = [&](std::size_t at, std::uint16_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  put(0, "RIFF");
  // The RIFF size counts what follows this field: 44 header bytes minus the first 8, with no
  // samples.
  u32(4, 36);
  put(8, "WAVE");
  put(12, "fmt ");
  u32(16, 16);
  u16(20, 1);
  u16(22, 1);
  u32(24, 16000);
  // Bytes per second: 16000 samples of one channel at 2 bytes each.
  u32(28, 32000);
  u16(32, 2);
  u16(34, 16);
  put(36, "data");
  u32(40, 0);
  return h;
}

json::Value audio_availability(bool has_audio) {
  json::Value v = json::Value::object();
  v["channels"] = 1;
  v["has_audio"] = has_audio;
  v["sample_rate"] = 16000;
  return v;
}

// The status is read without following links, so a link is refused even when its target is a good
// file. The 44-byte placeholder also fails, being under the minimum size.
bool is_usable_audio_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory ||
      st.type() == fs::file_type::symlink) {
    return false;
  }
  const auto size = fs::file_size(path, ec);
  return !ec && size >= kMinUsableAudioBytes;
}

std::optional<bool> read_has_audio(const json::Value& availability) {
  if (!availability.is_object()) return std::nullopt;
  const auto it = availability.find("has_audio");
  if (it == availability.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

namespace {

// A regular file (not a folder) of at least 1024 bytes.
bool holds_audio(const fs::path& wav) {
  std::error_code ec;
  if (!fs::is_regular_file(wav, ec)) return false;
  const auto size = fs::file_size(wav, ec);
  return !ec && size >= kMinUsableAudioBytes;
}

Result<void> rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<bool> extract_audio(const AudioExtractInputs& in) {
  QV_TRY(in.report(0.03, "Extracting 16 kHz mono audio from source video"));
  // Decoded into a temporary sibling: an interrupted extraction never leaves
  // a file at the final name that a rerun would take as finished.
  fs::path partial = in.wav_path;
  // The suffix is added to the whole name, so the partial file lies in the same folder and the
  // rename need not cross file systems.
  partial += ".partial";
  auto written = core_extract_audio_wav(in.source_video, partial, 16000, in.cancel);
  if (!written) {
    std::error_code ec;
    fs::remove(partial, ec);
    return fail(written.error());
  }
  // Stays false both when the core reports no audio and when the decoded file is under 1024 bytes.
  bool has_audio = false;
  if (*written) {
    if (holds_audio(partial)) {
      QV_TRY(rename_over(partial, in.wav_path));
      has_audio = true;
    }
  }
  std::error_code ec;
  // After a successful rename nothing is left here; otherwise this clears the undersized file. An
  // error is ignored because the result does not depend on it.
  fs::remove(partial, ec);
  QV_TRY(write_pretty_json_file(in.availability_path, audio_availability(has_audio)));
  if (!has_audio) {
    const auto header = empty_analysis_wav();
    QV_TRY(platform::write_file_atomically(
        in.wav_path, std::string_view(reinterpret_cast<const char*>(header.data()), header.size())));
  }
  return has_audio;
}

}  // namespace

Result<bool> run_audio_extract_step(const LocalProgressStore& store, std::string_view fingerprint,
                                    const AudioExtractInputs& inputs) {
  return run_checkpointed_step(store, "audio_extract", fingerprint, {inputs.wav_path, inputs.availability_path},
                               [&] { return extract_audio(inputs); });
}

}  // namespace qv::app
