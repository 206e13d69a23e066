#include "hw_decode.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core_base.h"
#include "sys.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace qvcore {

namespace {

constexpr const char* kLogOp = "analysis_frames_hw_decode";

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
    return std::max(0, std::atoi(text->c_str()));
  }();
  return value;
}

bool attach_hardware_decoder(AVCodecContext* ctx, const AVCodec* decoder, HwDecodeState& state) {
  if (simulated_hw_fail_after() >= 0) {
    state.simulated = true;
    native_log(kLogOp, "vaapi (test seam)");
    return true;
  }
  const AVHWDeviceType type = AV_HWDEVICE_TYPE_VAAPI;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
    if (config == nullptr) return false;
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 || config->device_type != type) continue;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) < 0) continue;
    state.device = device;
    state.hw_format = config->pix_fmt;
    ctx->hw_device_ctx = av_buffer_ref(device);
    ctx->opaque = &state;
    ctx->get_format = negotiate;
    native_log(kLogOp, av_hwdevice_get_type_name(type));
    return true;
  }
}

}  // namespace qvcore
