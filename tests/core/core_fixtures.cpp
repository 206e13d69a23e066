/*
 * Makes the test videos with ffmpeg and reads back what the core wrote. A request for a fixture is
 * turned into a file name and an argument list, and ffmpeg runs only if no finished file of that
 * name is in the shared folder. The ffmpeg and ffprobe calls all go through run(), which passes
 * arguments without a shell. Image checks decode to raw pixels and work back from a red value to a
 * frame number. Trouble is reported as -1 or an empty string, not by a test assertion, so callers
 * have to look at the result.
 */
#include "core_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "quorvane/platform/process.h"
#include "quorvane_core.h"

namespace qvtest {

// The result is -1 if the program cannot be started or waited for, or ends without an exit code,
// and `out` is then left untouched. A non-zero exit still hands over the output.
int run(const std::vector<std::string>& argv, std::string* out) {
  qv::platform::SpawnOptions options;
  options.argv = argv;
  auto child = qv::platform::ChildProcess::spawn(std::move(options));
  if (!child) return -1;
  auto status = child->wait();
  if (!status || !status->code) return -1;
  if (out != nullptr) *out = child->take_stdout();
  return *status->code;
}

// The members env and dir are initialised before this body runs, so log() already names a file in
// the new folder.
TempDir::TempDir() { qv_set_session_log_path(log().c_str()); }

namespace {

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// The order matters: ffmpeg applies options to the next file named, so inputs come first, then the
// encoder options, and dst last.
std::vector<std::string> recipe(Fixture which, const std::string& dst) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  auto add = [&](std::initializer_list<std::string> more) { a.insert(a.end(), more); };
  auto h264 = [&] { a.insert(a.end(), kH264.begin(), kH264.end()); };
  switch (which) {
    case Fixture::av_10s:
      add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000:duration=10", "-ac", "2"});
      h264();
      // At 25 fps a fixed interval of 50 frames puts a key frame every 2 s, and a scene-cut
      // threshold of 0 keeps further ones from being inserted.
      add({"-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-c:a", "aac", "-shortest"});
      break;
    case Fixture::video_only_5s:
      add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=5"});
      h264();
      break;
    case Fixture::hd_1080p:
      add({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=1"});
      h264();
      break;
    case Fixture::sd_360p:
      add({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1"});
      h264();
      break;
    case Fixture::dark_full_range:
      // Grey 0x14 is 20. In full range its luma stays 20, while limited range would store 16 + 20
      // * 219 / 255, about 33. kH264 is not used because it would force yuv420p.
      add({"-f", "lavfi", "-i", "color=c=0x141414:size=320x240:rate=25:duration=1", "-vf",
           "scale=out_range=full,format=yuvj420p", "-c:v", "libx264", "-preset", "ultrafast", "-color_range", "pc"});
      break;
    case Fixture::dark_limited:
      add({"-f", "lavfi", "-i", "color=c=0x141414:size=320x240:rate=25:duration=1"});
      h264();
      break;
    case Fixture::long_lowres:
      add({"-f", "lavfi", "-i", "testsrc2=size=192x108:rate=2:duration=330"});
      h264();
      add({"-g", "10"});
      break;
    case Fixture::subtitles_only:
      // The .srt file must already lie beside dst; fixture() writes it before running this recipe.
      add({"-i", dst + ".srt", "-c:s", "srt"});
      break;
    case Fixture::long_av:
      add({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=2:duration=620", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=22050:duration=620", "-ac", "1", "-b:a", "32k"});
      h264();
      add({"-g", "10", "-c:a", "aac", "-shortest"});
      break;
    case Fixture::pcm_audio_mkv:
      add({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=3", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=8000:duration=3"});
      h264();
      add({"-c:a", "pcm_s16le", "-shortest"});
      break;
    case Fixture::raw_h264:
      // The source has no end of its own, so -t 3 stops it. Without B-frames, decoding order is
      // also display order.
      add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-bf", "0", "-f",
           "h264"});
      break;
    case Fixture::luma_ramp:
      // 2.56 s at 25 fps is 64 frames, so the last luma is 16 + 3 * 63 = 205, still inside the
      // limited range. The low -qp keeps neighbouring steps of 3 apart.
      add({"-f", "lavfi", "-i", "color=c=black:size=64x64:rate=25:duration=2.56", "-vf",
           "geq=lum='16+3*N':cb=128:cr=128", "-c:v", "libx264", "-preset", "veryfast", "-qp", "2", "-x264-params",
           "bframes=3:b-adapt=0:b-pyramid=none", "-g", "25", "-pix_fmt", "yuv420p"});
      break;
    case Fixture::luma_ramp_open_gop:
      // The key frames are white, so the B-frame before each is made from the picture before it.
      add({"-f", "lavfi", "-i", "color=c=black:size=64x64:rate=25:duration=2.56", "-vf",
           "geq=lum='if(eq(N,26)+eq(N,52),235,16+3*N)':cb=128:cr=128", "-c:v", "libx264", "-preset", "veryfast", "-qp", "2", "-x264-params",
           "bframes=3:b-adapt=0:b-pyramid=none:open-gop=1:keyint=26:min-keyint=26:scenecut=0", "-pix_fmt",
           "yuv420p"});
      break;
  }
  add({"-fflags", "+bitexact", dst});
  return a;
}

// The extension matters, since ffmpeg picks the container from it unless the recipe names one with
// -f.
const char* name_of(Fixture which) {
  switch (which) {
    case Fixture::av_10s: return "av_10s.mp4";
    case Fixture::video_only_5s: return "video_only_5s.mp4";
    case Fixture::hd_1080p: return "hd_1080p.mp4";
    case Fixture::sd_360p: return "sd_360p.mp4";
    case Fixture::dark_full_range: return "dark_full_range.mp4";
    case Fixture::dark_limited: return "dark_limited.mp4";
    case Fixture::long_lowres: return "long_lowres.mp4";
    case Fixture::subtitles_only: return "subtitles_only.mkv";
    case Fixture::luma_ramp: return "luma_ramp.mp4";
    case Fixture::luma_ramp_open_gop: return "luma_ramp_open_gop.mp4";
    case Fixture::raw_h264: return "raw.h264";
    case Fixture::long_av: return "long_av.mp4";
    case Fixture::pcm_audio_mkv: return "pcm_audio.mkv";
  }
  return "unknown";
}

}  // namespace

std::string fixture(Fixture which) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  fs::path folder = qv::test::scratch_base() / "core-fixtures";
  fs::create_directories(folder);
  fs::path target = folder / name_of(which);
  // A file under its final name is complete, because it only gets that name by the rename below.
  if (fs::exists(target)) return target.string();
  // Another test process may be making the same file: write aside, rename over.
  std::string temp = (folder / (std::to_string(getpid()) + "-" + name_of(which))).string();
  if (which == Fixture::subtitles_only) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // ffmpeg reads it.
    std::ofstream(temp + ".srt") << "1\n00:00:00,000 --> 00:00:02,000\nhello\n";
  }
  if (run(recipe(which, temp)) != 0) return "";
  fs::rename(temp, target);
  fs::remove(temp + ".srt");
  return target.string();
}

std::string probe(const std::string& file, const std::vector<std::string>& args) {
  // These writer options drop section marks and keys, leaving bare values one to a line, such as
  // "png", "212", "160".
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "default=nw=1:nk=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string out;
  run(argv, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int centre_red(const std::string& image) {
  std::string raw = image + ".rgb";
  if (run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", image, "-pix_fmt", "rgb24", "-f", "rawvideo", raw}) != 0) {
    return -1;
  }
  std::string pixels = read_file(raw);
  fs::remove(raw);
  if (pixels.size() < 3) return -1;
  // Picks the pixel halfway through the data in row order and lands on its red byte. A 160x160
  // image has 76800 bytes, so 25600 pixels, and pixel 12800 starts at byte 38400.
  size_t centre = (pixels.size() / 3 / 2) * 3;
  return static_cast<unsigned char>(pixels[centre]);
}

int ramp_frame(const std::string& image) {
  int red = centre_red(image);
  if (red < 0) return -1;
  // The formula below would give lround(2 / 3.49) = 1 for a red of 0, so black needs its own
  // branch.
  if (red <= 1) return 0;  // black is clipped at 0
  // Undoes red = 3.49 * n - 2. Frame 10 shows a red of about 33, and 35 / 3.49 rounds to 10.
  return static_cast<int>(std::lround((red + 2) / (3 * 255.0 / 219.0)));
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> log_texts(const fs::path& file) {
  std::vector<std::string> texts;
  const std::string tag = " [info] [native] ";
  for (const auto& line : lines_of(file)) {
    auto at = line.find(tag);
    // A line without the tag is kept whole, so the result has one entry for each log line.
    texts.push_back(at == std::string::npos ? line : line.substr(at + tag.size()));
  }
  return texts;
}

}  // namespace qvtest
