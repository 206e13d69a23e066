// One media core operation in a process of its own, so the benchmark can
// measure its wall time and peak memory exactly as it measures the ffmpeg CLI:
//   core_bench_runner clip <in> <out.mp4> <start s> <end s>
//   core_bench_runner wav <in> <out.wav> <rate>
//   core_bench_runner thumb <in> <out.jpg> <seconds>
//   core_bench_runner frames <in> <out-dir> <interval>
//   core_bench_runner frames-derived <in> <out-dir> <interval>   (derived images in <out-dir>/derived)
//   core_bench_runner transcode <in> <out.mp4> <temp-dir or -> <fps> <short-side>
// Exit code 0 on success, 1 with the library's text on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvane_core.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // The library's log goes beside the benchmark's fixtures, never to the user's folder.
  if (const char* dir = std::getenv("QV_BENCH_DIR"); dir != nullptr && *dir != '\0') {
    qv_set_session_log_path((std::string(dir) + "/bench.log").c_str());
  }
  std::string op = argv[1];
  int rc = -1;
  if (op == "clip" && argc >= 6) {
    rc = qv_export_highlight_clip(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]));
  } else if (op == "wav") {
    rc = qv_extract_audio_wav(argv[2], argv[3], std::atoi(argv[4]), nullptr);
  } else if (op == "thumb") {
    rc = qv_extract_thumbnail(argv[2], argv[3], std::atof(argv[4]), 1280);
  } else if (op == "frames") {
    int count = 0;
    rc = qv_extract_analysis_frames(argv[2], argv[3], std::atof(argv[4]), 360, 0, nullptr, nullptr, nullptr, &count);
  } else if (op == "frames-derived") {
    int count = 0;
    const std::string derived = std::string(argv[3]) + "/derived";
    rc = qv_extract_analysis_frames_with_derived(argv[2], argv[3], std::atof(argv[4]), 360, 0, nullptr, nullptr,
                                                 nullptr, derived.c_str(), &count);
  } else if (op == "transcode" && argc >= 7) {
    TranscodeOptions options{};
    options.fps = std::atof(argv[5]);
    options.short_side = std::atoi(argv[6]);
    options.temp_dir = std::strcmp(argv[4], "-") == 0 ? nullptr : argv[4];
    options.hardware_decode = 0;
    rc = qv_transcode(argv[2], argv[3], &options, nullptr, nullptr);
  }
  if (rc != 0) std::fprintf(stderr, "rc=%d %s\n", rc, qv_last_error());
  return rc == 0 ? 0 : 1;
}
