// Hardware decoding through VAAPI for analysis frames, with a test seam.
//
// Test seam: when the environment variable QUORVANE_CORE_TEST_HW_FAIL_AFTER
// holds a number N (read once per process), attaching a hardware decoder
// "succeeds" without a device and a job with hardware in use fails with a
// hardware frame error after writing N frames, so the software fallback can be
// exercised on machines without a GPU. Never set it outside tests.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qvcore {

// The device of one decoder and the pixel format of its chosen configuration.
struct HwDecodeState {
  AVBufferRef* device = nullptr;
  AVPixelFormat hw_format = AV_PIX_FMT_NONE;
  bool simulated = false;  // attached by the test seam
  std::string render_node;  // the DRM node the device was opened on

  HwDecodeState() = default;
  HwDecodeState(const HwDecodeState&) = delete;
  HwDecodeState& operator=(const HwDecodeState&) = delete;
  ~HwDecodeState() { av_buffer_unref(&device); }
};

// Gives `ctx` (not yet opened) a VAAPI device on the first render node that
// takes one; true on success, logged under `log_operation` with the device
// type's name. `state` must outlive the decoder's use.
bool attach_hardware_decoder(AVCodecContext* ctx, const AVCodec* decoder, HwDecodeState& state,
                             const char* log_operation);

// Drops the device again (before a software reopen).
void release_hardware_decoder(HwDecodeState& state);

// A frame in a hardware pixel format.
bool is_hardware_frame(const AVFrame* frame);
// Copies a hardware frame into `into` (system memory) with its properties.
int transfer_hardware_frame(const AVFrame* frame, AVFrame* into);

// Frames a simulated hardware decoder writes before it fails; -1 when the
// test seam is off.
int simulated_hw_fail_after();

}  // namespace qvcore
