// Voice activity detection over one minute of audio (the network runs once per
// 32 ms window on one intra-op thread), reported as times real time against
// the 200x target (an hour of audio in under 18 s); and the game-scene
// classifier's preprocessing of a 640 x 360 frame (resize, crop, normalise),
// reported in ms per frame against the 5 ms target (PNG decoding, which
// depends on the file, is not part of it).
// Run: local_models_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "local_game_scene/frame_input.h"
#include "local_vad.h"

namespace {

constexpr double kVadTargetRealtime = 200.0;
constexpr double kPreprocessTargetMs = 5.0;

// A minute of 16 kHz audio: bursts of voiced-like harmonics over low noise,
// so the network sees both speech-like and quiet stretches.
std::vector<float> minute_of_audio() {
  std::vector<float> samples(60 * 16000);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const bool voiced = std::fmod(t, 3.0) < 1.8;
    double v = 0.0;
    if (voiced) {
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
      v *= 0.2 * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t));
    }
    samples[i] = static_cast<float>(v) + noise(rng);
  }
  return samples;
}

void BM_VadRealtime(benchmark::State& state) {
  const auto samples = minute_of_audio();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto probabilities = qv::vad::window_probabilities(samples);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!probabilities) {
      state.SkipWithError(probabilities.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(probabilities->data());
  }
  const double realtime = 60.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["x_realtime"] = realtime;
  state.counters["ratio_to_200x"] = realtime / kVadTargetRealtime;
  state.counters["s_per_hour"] = 3600.0 / realtime;
}

qv::game_scene::RgbImage test_frame() {
  qv::game_scene::RgbImage image{640, 360, std::vector<std::uint8_t>(640 * 360 * 3)};
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>((i / 3 % 640) / 3 + (rng() & 63));
  }
  return image;
}

void BM_ClassifierPreprocess(benchmark::State& state) {
  const auto image = test_frame();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto values = qv::game_scene::preprocess_frame(image);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(values.data());
  }
  const double ms = 1000.0 * seconds / static_cast<double>(state.iterations());
  state.counters["ms_per_frame"] = ms;
  state.counters["ratio_to_5ms"] = ms / kPreprocessTargetMs;
}

}  // namespace

BENCHMARK(BM_VadRealtime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifierPreprocess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
