/*
 * Turns analysis frames into the image parts of a model request, each a base64 JPEG data URL. The
 * frame list is first thinned to the image cap of the calling thread's model; then each URL is
 * taken from those already kept or built through the memo. Building uses a file's own bytes, the
 * JPEG stored for a PNG, or a fresh decode and encode, in that order of preference. The prefetch
 * runs the same steps earlier in a background job and discards the URLs, so its benefit rests on
 * the memo that the later request shares.
 */
#include "local_smart_clip/base/frame_images.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "local_smart_clip/base/frame_memo.h"
#include "local_smart_clip/base/frame_threads.h"
#include "local_smart_clip/base/llm_settings.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;  // RGB, 8 bits each
};

Result<RgbImage> decode_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and libpng
  // converts palette and 16-bit sources to it, giving four bytes per pixel whatever the file
  // holds.
  image.format = PNG_FORMAT_RGBA;  // grey expanded; the alpha is dropped below, not composited
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  RgbImage out{image.width, image.height, {}};
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 3);
  // Pixel 2, for example, is read from bytes 8 to 10 and written to bytes 6 to 8.
  for (std::size_t i = 0; i < count; ++i) std::copy_n(&rgba[i * 4], 3, &out.pixels[i * 3]);
  return out;
}

// libjpeg reports errors by longjmp; nothing with a destructor lives between
// the setjmp and the calls that may jump.
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to the manager, which
  // jump_on_jpeg_error casts to the whole JpegError.
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump because
// compress_jpeg destroys the compressor on landing.
void jump_on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  longjmp(error->jump, 1);
}

// Compresses `image` into a malloc'ed buffer; false with `error.message` set
// on failure.
bool compress_jpeg(const RgbImage& image, int quality, JpegError& error, unsigned char** buffer,
                   unsigned long* size) {
  jpeg_compress_struct info;
  // Zeroed so that jpeg_destroy_compress finds a null memory manager, and does nothing with it, if
  // jpeg_create_compress itself jumps.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_on_jpeg_error;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // Starting from a null buffer, libjpeg allocates one and replaces it as the output grows;
  // jpeg_finish_compress stores the final pointer and length.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    // The library's signature takes mutable rows, but compression only reads them.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    auto* row = const_cast<unsigned char*>(&image.pixels[info.next_scanline * stride]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  JpegError error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compress_jpeg(image, quality, error, &buffer, &size);
  std::string bytes = ok ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
  free(buffer);
  if (!ok) return std::unexpected(std::string(error.message));
  return bytes;
}

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes: 5 bytes need 8. EVP_EncodeBlock also writes
  // a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The frame step's JPEG of a PNG frame, when it can belong to the PNG (made
// with it or after it).
std::optional<std::string> stored_model_jpeg(const std::filesystem::path& png) {
  const std::filesystem::path file = app::model_jpeg_file(png);
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto frame_written = std::filesystem::last_write_time(png, ec);
  // A JPEG older than the PNG was made from an earlier frame of that name; equal times are
  // accepted. Each failure here returns nullopt, which sends the caller to decoding the PNG.
  if (ec || written < frame_written) return std::nullopt;
  auto bytes = platform::read_file(file);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> make_frame_data_url(const AnalysisFrame& frame) {
  std::string bytes;
  // A file with another extension is sent byte for byte, so it must already be a JPEG: the URL's
  // media type is fixed.
  if (ascii_lower(frame.path.extension().string()) != ".png") {
    auto read = platform::read_file(frame.path);
    if (!read) return std::unexpected(read.error());
    bytes = std::move(*read);
  } else if (auto stored = stored_model_jpeg(frame.path)) {
    bytes = std::move(*stored);
  } else {
    auto image = decode_png(frame.path);
    if (!image) return std::unexpected("Cannot decode analysis frame " + frame.path.string() + ": " + image.error());
    auto jpeg = encode_jpeg(*image, 85);
    if (!jpeg) return std::unexpected("Cannot encode LLM frame " + frame.path.string() + ": " + jpeg.error());
    bytes = std::move(*jpeg);
  }
  return "data:image/jpeg;base64," + base64(bytes);
}

}  // namespace

// Returns the most images one request may carry, 0 meaning no limit. The order of the tests
// matters: "replicate/llava-13b" stops at its prefix and gets 0, while plain "llava-13b" gets 16.
std::size_t model_image_cap(std::string_view model_id) {
  const std::string id = ascii_lower(trim_unicode_white_space(model_id));
  if (id == "chat-default") return 30;
  if (id.starts_with("cloud/") || id.starts_with("replicate/")) return 0;
  for (std::string_view open : {"gpt-4o", "gpt-5", "gpt-4.1", "o1", "o3"}) {
    if (contains(id, open)) return 0;
  }
  if (contains(id, "gemini") && (contains(id, "pro") || contains(id, "flash"))) return 0;
  if (contains(id, "qwen")) return 30;
  for (std::string_view small : {"llava", "minicpm-v", "internvl", "cogvlm"}) {
    if (contains(id, small)) return 16;
  }
  return 0;
}

std::vector<AnalysisFrame> subsample_frames(const std::vector<AnalysisFrame>& frames, std::size_t max_count) {
  if (max_count >= frames.size()) return frames;
  std::vector<AnalysisFrame> out;
  if (max_count == 0) return out;
  // Handled apart because the spread below divides by max_count - 1.
  if (max_count == 1) {
    out.push_back(frames[frames.size() / 2]);
    return out;
  }
  out.reserve(max_count);
  // 100 frames cut to 30 keep 0, 3, 6 and so on up to 99, so the first and last frames survive.
  for (std::size_t i = 0; i < max_count; ++i) out.push_back(frames[i * (frames.size() - 1) / (max_count - 1)]);
  return out;
}

Result<std::string> frame_data_url(const AnalysisFrame& frame) {
  // The memo is given the path alone, so the URL must not come to depend on other fields of the
  // frame.
  return memo_data_url(frame.path, [&] { return make_frame_data_url(frame); });
}

namespace {

// The calling thread's model's image cap (0: no limit).
std::size_t thread_model_image_cap() {
  const auto settings = snapshot_llm_settings();
  return model_image_cap(settings.model_id.value_or(kDefaultLlmModelId));
}

// Translates the cap's 0, no limit, before it reaches subsample_frames, where 0 would mean no
// frames.
std::vector<AnalysisFrame> capped(const std::vector<AnalysisFrame>& frames, std::size_t cap) {
  return cap > 0 ? subsample_frames(frames, cap) : frames;
}

}  // namespace

FrameImagePrefetch::FrameImagePrefetch(std::function<std::vector<AnalysisFrame>()> choose) {
  // The cap is read in the capture, on the constructing thread, because the model settings belong
  // to that thread and the job runs on another. `choose` runs inside the job, so whatever it
  // refers to must live until the job ends.
  job_.emplace(Runtime::global().spawn_blocking([choose = std::move(choose), cap = thread_model_image_cap()] {
    const std::vector<AnalysisFrame> chosen = capped(choose(), cap);
    for_each_untaken_frame_index(
        chosen.size(), 0, [&](std::size_t i) { return kept_data_url(chosen[i].path).has_value(); },
        [&](std::size_t i) { (void)frame_data_url(chosen[i]); });
  }));
}

FrameImagePrefetch::~FrameImagePrefetch() {
  // Blocks until the job is done, so it does not outlive this object or what `choose` borrows from
  // the owner's scope.
  if (job_) (void)job_->wait();
}

Result<void> build_frame_image_parts(Json& content, const std::vector<AnalysisFrame>& frames) {
  const std::vector<AnalysisFrame> chosen = capped(frames, thread_model_image_cap());
  // One slot per frame, filled by index, keeps the parts in frame order whichever URL is ready
  // first.
  std::vector<Result<std::string>> urls(chosen.size(), Result<std::string>(std::string()));
  for_each_untaken_frame_index(
      chosen.size(), 0,
      [&](std::size_t i) {
        auto kept = kept_data_url(chosen[i].path);
        if (kept) urls[i] = std::move(*kept);
        return kept.has_value();
      },
      [&](std::size_t i) { urls[i] = frame_data_url(chosen[i]); });
  for (auto& url : urls) {
    // The first error in frame order is returned; parts appended before it stay in `content`.
    if (!url) return std::unexpected(url.error());
    content.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(*url)}}}});
  }
  return {};
}

}  // namespace qv::smart_clip
