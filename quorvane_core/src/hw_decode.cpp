/*
 * Gives a decoder a VAAPI device and brings its frames back to system memory.
 * attach_hardware_decoder must run before the codec is opened: it leaves a device reference, the
 * state and the negotiate callback on the context, and libavcodec calls negotiate when it settles
 * the pixel format. With the test seam on, no device is attached and the frames stay ordinary
 * software ones.
 */
#include "hw_decode.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core_base.h"
#include "sys.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace qvcore {

namespace {

// The offered list ends with AV_PIX_FMT_NONE; its first entry is the answer when the device's
// format is not in it.
AVPixelFormat negotiate(AVCodecContext* ctx, const AVPixelFormat* offered) {
  auto* state = static_cast<HwDecodeState*>(ctx->opaque);
  if (offered == nullptr || *offered == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
  if (state != nullptr) {
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
      if (*p == state->hw_format) return *p;
    }
  }
  return offered[0];
}

}  // namespace

int simulated_hw_fail_after() {
  static const int value = [] {
    auto text = sys::env("QUORVANE_CORE_TEST_HW_FAIL_AFTER");
    if (!text || text->empty()) return -1;
    // Negative numbers become 0, since -1 means off: "3" gives 3, while "-5" or text without a
    // number gives 0, a failure before the first frame.
    return std::max(0, std::atoi(text->c_str()));
  }();
  return value;
}

bool attach_hardware_decoder(AVCodecContext* ctx, const AVCodec* decoder, HwDecodeState& state,
                             const char* log_operation) {
  if (simulated_hw_fail_after() >= 0) {
    state.simulated = true;
    native_log(log_operation, "vaapi (test seam)");
    return true;
  }
  const AVHWDeviceType type = AV_HWDEVICE_TYPE_VAAPI;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
    if (config == nullptr) return false;
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 || config->device_type != type) continue;
    // The render nodes in the order the driver library would try them; the
    // node is kept so the device's memory can be looked up later.
    for (int node = 128; node < 136; ++node) {
      std::string path = "/dev/dri/renderD" + std::to_string(node);
      if (!sys::char_device_numbers(path.c_str())) continue;
      AVBufferRef* device = nullptr;
      if (av_hwdevice_ctx_create(&device, type, path.c_str(), nullptr, 0) < 0) continue;
      state.device = device;
      state.hw_format = config->pix_fmt;
      state.render_node = path;
      // The context gets a reference of its own, so context and state each drop theirs separately.
      // The state's address goes into opaque, so it must not move or end before the decoder does.
      ctx->hw_device_ctx = av_buffer_ref(device);
      ctx->opaque = &state;
      ctx->get_format = negotiate;
      native_log(log_operation, av_hwdevice_get_type_name(type));
      return true;
    }
  }
}

void release_hardware_decoder(HwDecodeState& state) {
  // This also sets the pointer to null, so the destructor's later unref does nothing.
  av_buffer_unref(&state.device);
  state.hw_format = AV_PIX_FMT_NONE;
  state.simulated = false;
  state.render_node.clear();
}

bool is_hardware_frame(const AVFrame* frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0;
}

int transfer_hardware_frame(const AVFrame* frame, AVFrame* into) {
  // With its buffers dropped, the target gets new ones from the transfer, so a picture still
  // queued for writing through a cloned reference is not overwritten.
  av_frame_unref(into);
  int rc = av_hwframe_transfer_data(into, frame, 0);
  // The transfer copies only picture data; timestamps and other properties need this second step.
  if (rc >= 0) rc = av_frame_copy_props(into, frame);
  return rc;
}

}  // namespace qvcore
