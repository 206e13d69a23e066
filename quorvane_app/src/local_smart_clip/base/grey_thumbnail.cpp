#include "local_smart_clip/base/grey_thumbnail.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "image_decode.h"
#include "local_smart_clip/base/frame_memo.h"
#include "local_smart_clip/base/frame_threads.h"

namespace qv::smart_clip {
namespace {

struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The scaler of this thread, kept while the frames keep their size and
// format (a task's analysis frames all share them).
SwsContext* thumbnail_scaler(const AVFrame& frame) {
  thread_local std::unique_ptr<SwsContext, SwsFree> cached;
  // Bicubic with B = 0, C = 0.5 is the Catmull-Rom filter; swscale widens it
  // by the shrink factor, so every source pixel contributes.
  double catmull_rom[2] = {0.0, 0.5};
  constexpr int side = static_cast<int>(kThumbnailSide);
  SwsContext* before = cached.release();
  SwsContext* scaler = sws_getCachedContext(before, frame.width, frame.height,
                                            static_cast<AVPixelFormat>(frame.format), side, side, AV_PIX_FMT_GRAY8,
                                            SWS_BICUBIC, nullptr, nullptr, catmull_rom);
  cached.reset(scaler);
  if (scaler != nullptr && scaler != before) {
    // Grey as full-range BT.709 luma: 0.2126 R + 0.7152 G + 0.0722 B.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
  }
  return scaler;
}

// The frame step's thumbnail of a PNG frame: the same pixels made from the
// same picture, so only a file that may belong to another picture is passed
// over (the wrong size, or older than the PNG).
std::optional<GreyThumbnail> stored_grey_thumbnail(const std::filesystem::path& path) {
  if (path.extension() != ".png") return std::nullopt;
  const std::filesystem::path file = app::grey_thumbnail_file(path);
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) != kThumbnailSide * kThumbnailSide || ec) return std::nullopt;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto frame_written = std::filesystem::last_write_time(path, ec);
  if (ec || written < frame_written) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  GreyThumbnail grey{};
  if (!in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()))) return std::nullopt;
  return grey;
}

std::optional<GreyThumbnail> make_grey_thumbnail(const std::filesystem::path& path) {
  if (auto stored = stored_grey_thumbnail(path)) return stored;
  const auto frame = media::decode_image_file(path);
  if (!frame || (*frame)->width <= 0 || (*frame)->height <= 0) return std::nullopt;
  SwsContext* scaler = thumbnail_scaler(**frame);
  if (scaler == nullptr) return std::nullopt;
  GreyThumbnail grey{};
  std::uint8_t* destination[] = {grey.data()};
  const int stride[] = {static_cast<int>(kThumbnailSide)};
  if (sws_scale(scaler, (*frame)->data, (*frame)->linesize, 0, (*frame)->height, destination, stride) !=
      static_cast<int>(kThumbnailSide)) {
    return std::nullopt;
  }
  return grey;
}

}  // namespace

std::optional<GreyThumbnail> grey_thumbnail(const std::filesystem::path& path) {
  return memo_thumbnail(path, [&] { return make_grey_thumbnail(path); });
}

std::vector<std::optional<GreyThumbnail>> grey_thumbnails(const std::vector<AnalysisFrame>& frames,
                                                          unsigned threads) {
  std::vector<std::optional<GreyThumbnail>> out(frames.size());
  for_each_untaken_frame_index(
      frames.size(), threads,
      [&](std::size_t i) {
        out[i] = kept_thumbnail(frames[i].path);
        return out[i].has_value();
      },
      [&](std::size_t i) { out[i] = grey_thumbnail(frames[i].path); });
  return out;
}

namespace {

// Threads of a warm-up: few, as the stage at work decodes its own frames too.
constexpr unsigned kWarmUpThreads = 3;

bool thumbnails_fit(const std::vector<AnalysisFrame>& frames) {
  std::size_t bytes = 0;
  // The memo's own estimate of an entry, with room to spare for the stage's.
  for (const auto& frame : frames) bytes += sizeof(GreyThumbnail) + 2 * frame.path.native().size() + 128;
  return bytes <= kThumbnailMemoBytes / 2;
}

}  // namespace

ThumbnailWarmUp::ThumbnailWarmUp(const std::vector<AnalysisFrame>& frames)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  if (frames.empty() || !thumbnails_fit(frames)) return;
  job_.emplace(Runtime::global().spawn_blocking([&frames, stop = stop_] {
    for_each_frame_index(frames.size(), kWarmUpThreads, [&](std::size_t k) {
      if (!stop->load()) (void)grey_thumbnail(frames[frames.size() - 1 - k].path);
    });
  }));
}

ThumbnailWarmUp::~ThumbnailWarmUp() {
  stop_->store(true);
  if (job_) (void)job_->wait();
}

std::uint32_t grey_difference(const GreyThumbnail& a, const GreyThumbnail& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<std::uint32_t>(std::abs(a[i] - b[i]));
  return sum;
}

}  // namespace qv::smart_clip
