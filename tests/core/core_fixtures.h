// Test helpers for the media core: temp folders, running the ffmpeg/ffprobe
// programs by argv, cached fixture videos made with lavfi sources, log reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_test/temp_env.h"

namespace qvtest {

namespace fs = std::filesystem;

// Runs argv[0] from PATH (no shell); its exit code, or -1. Standard output is
// returned through `out` when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

// A temporary home for one test (HOME, the XDG folders and TMPDIR inside it,
// the earlier environment back at the end); the core's log goes to
// <dir>/session.log.
struct TempDir {
  qv::test::TempEnv env{"core"};
  const fs::path& dir = env.root();
  TempDir();
  fs::path log() const { return dir / "session.log"; }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Fixture videos, generated once per build tree and shared by tests.
enum class Fixture {
  av_10s,          // 320x240 H.264 25 fps, key frame every 2 s, 48 kHz stereo AAC, 10 s
  video_only_5s,   // 320x240 H.264, no audio, 5 s
  hd_1080p,        // 1920x1080 H.264, 1 s
  sd_360p,         // 640x360 H.264, 1 s
  dark_full_range, // flat dark grey, full-range (yuvj420p) H.264
  dark_limited,    // the same grey, limited range
  long_lowres,     // 192x108 H.264 at 2 fps, 330 s, no audio
  subtitles_only,  // Matroska with one subtitle stream
  luma_ramp,       // 64x64 flat frames, luma 16 + 3 x frame number, 25 fps, 2.56 s, B-frames
  luma_ramp_open_gop,  // the ramp with white key frames at 26 and 52, each followed by a B-frame shown before it
  raw_h264,        // 320x240 25 fps H.264 elementary stream, 3 s: no timestamps, no duration
  long_av,         // 160x90 H.264 at 2 fps + mono AAC, 620 s
  pcm_audio_mkv,   // 160x90 H.264 + PCM audio (which MP4 cannot hold) in Matroska, 3 s
};
std::string fixture(Fixture which);

// One ffprobe entry, e.g. probe(file, {"-show_entries", "format=duration"}).
std::string probe(const std::string& file, const std::vector<std::string>& args);

using qv::test::read_file;
// Red value of the centre pixel of an image file, decoded by the ffmpeg CLI; -1 on failure.
int centre_red(const std::string& image);
// The luma-ramp frame number an image shows (its red is about 3.49 x n - 2
// after the limited-to-full range expansion); -1 on failure.
int ramp_frame(const std::string& image);
std::vector<std::string> lines_of(const fs::path& file);
// Log lines with the timestamp and level tags stripped.
std::vector<std::string> log_texts(const fs::path& file);

}  // namespace qvtest
